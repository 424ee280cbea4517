// The recorder's time value: a calendar date and time with milliseconds and the count of seconds
// since 1989-01-01 00:00:00 (the epoch of every time field of recorder messages). A plain value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kw {

class KWDateTime {
public:
    static constexpr std::int64_t kUnixOfEpoch = 599'616'000;  // Unix time of 1989-01-01 00:00:00
    static constexpr int kFirstYear = 1989;
    static constexpr int kLastYear = 2124;

    KWDateTime() { clear(); }
    KWDateTime(std::uint32_t seconds, std::uint32_t milliseconds) {
        setFromSeconds(seconds, milliseconds);
    }
    // Milliseconds since the epoch; a count before it is the epoch, one past the last second the
    // last millisecond.
    explicit KWDateTime(double milliseconds);

    void clear();
    void setFromSeconds(std::uint32_t seconds, std::uint32_t milliseconds);
    bool SetDateTime(int year, int month, int day, int hour, int minute, int second,
                     int millisecond);
    // "YYYY-MM-DD HH:MM:SS" or a date alone; see the implementation for the accepted shapes.
    bool parse(const char* text);
    bool nowLocal();
    bool nowUtc();

    std::uint32_t seconds() const { return m_seconds; }
    std::int64_t unixSeconds() const { return static_cast<std::int64_t>(m_seconds) + kUnixOfEpoch; }
    // "%04i-%02i-%02i %02i:%02i:%02i", cut to fit size (size 0 writes nothing).
    void format(char* buffer, std::size_t size) const;
    int dayOfWeek();
    int dayOfYear();
    double millisPlus(double x) const;
    double millisMinus(double x) const;

    int year() const { return m_year; }
    int month() const { return m_month; }
    int day() const { return m_day; }
    int hour() const { return m_hour; }
    int minute() const { return m_minute; }
    int second() const { return m_second; }
    int millisecond() const { return m_millisecond; }

    // A recorder time (seconds since 1989 and milliseconds) moved by a signed number of
    // milliseconds: t = seconds * 1000 + milliseconds + delta, then seconds = t / 1000 rounded
    // down and milliseconds = t - seconds * 1000, 0 to 999 (64-bit; seconds wrap to 32 bits).
    struct Stamp {
        std::uint32_t seconds;
        std::uint32_t milliseconds;
    };
    static Stamp moveByMillis(std::uint32_t seconds, std::uint32_t milliseconds,
                              std::int64_t deltaMs);

    static bool isLeapYear(int year);
    // Leap years from 1989 up to and including year (0 before 1989).
    static int leapYearsUpTo(int year);
    // Days of a month (1-12) of a year; 0 for a month outside 1-12.
    static int daysInMonth(int year, int month);

    friend bool operator<=(const KWDateTime& a, const KWDateTime& b);
    friend bool operator>=(const KWDateTime& a, const KWDateTime& b);

private:
    int m_year;
    int m_month;
    int m_day;
    int m_hour;
    int m_minute;
    int m_second;
    int m_millisecond;
    int m_dayOfWeek;
    int m_dayOfYear;
    std::uint32_t m_seconds;
};

}  // namespace kw
