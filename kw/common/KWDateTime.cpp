/*
 * Converts both ways between the recorder's count of seconds and milliseconds since 1989-01-01 and
 * calendar fields. setFromSeconds walks years, months and days forward from the epoch; SetDateTime
 * sums them back into seconds. parse and nowLocal feed SetDateTime. nowUtc prefers TickClock's
 * base, and otherwise uses the system clock through a per-thread cache of the last converted
 * second. Day of week and day of year are computed only when asked for and then stored; both
 * converters reset them to -1.
 */
#include "common/KWDateTime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/LibraryOutput.h"
#include "common/TickClock.h"
#include "platform/win32.h"

namespace kw {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kYear = 365 * kDay;
constexpr std::int64_t kLeapYear = 366 * kDay;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int clampMillis(int ms) { return ms >= 1000 ? 999 : ms; }

// Milliseconds from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr std::int64_t kFileTimeUnixMs = 11'644'473'600'000;

}  // namespace

KWDateTime::KWDateTime(double milliseconds) {
    // The recorder's time has no value before its epoch nor past its 32-bit seconds: such a count
    // (or one that is no number) is held at the nearest end instead of being converted out of
    // range.
    constexpr double kLast = 4'294'967'295.0 * 1000.0 + 999.0;
    const double held = milliseconds > 0.0 ? std::min(milliseconds, kLast) : 0.0;
    // Fractions are cut off: 1500.7 gives 1 second and 500 ms. Both -5 and NaN fail the > 0 test
    // and give the epoch.
    const auto whole = static_cast<std::uint64_t>(held);
    setFromSeconds(static_cast<std::uint32_t>(whole / 1000),
                   static_cast<std::uint32_t>(whole % 1000));
}

void KWDateTime::clear() {
    m_year = m_month = m_day = m_hour = m_minute = m_second = m_millisecond = 0;
    m_dayOfWeek = m_dayOfYear = -1;
    m_seconds = 0;
}

KWDateTime::Stamp KWDateTime::moveByMillis(std::uint32_t seconds, std::uint32_t milliseconds,
                                           std::int64_t deltaMs) {
    const std::int64_t t = static_cast<std::int64_t>(seconds) * 1000 + milliseconds + deltaMs;
    // Rounded down, so the milliseconds stay 0 to 999 even before the epoch; for every time after
    // it this is the division toward zero.
    std::int64_t whole = t / 1000;
    // Example: 0 s 0 ms moved by -1 gives t = -1; whole goes from 0 to -1 and the milliseconds are
    // -1 + 1000 = 999. 10 s 200 ms moved by -700 gives 9 s 500 ms.
    if (t % 1000 < 0) --whole;
    return Stamp{static_cast<std::uint32_t>(whole), static_cast<std::uint32_t>(t - whole * 1000)};
}

bool KWDateTime::isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int KWDateTime::leapYearsUpTo(int year) {
    // Counted in closed form: every frame's time stamp goes through here.
    const auto upTo = [](int y) { return y / 4 - y / 100 + y / 400; };
    // Both ends count multiples of 4, minus multiples of 100, plus multiples of 400. For 2000 that
    // is 485 - 482 = 3 leap years: 1992, 1996 and 2000.
    return year < kFirstYear ? 0 : upTo(year) - upTo(kFirstYear - 1);
}

int KWDateTime::daysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kMonthDays[month - 1];
}

void KWDateTime::setFromSeconds(std::uint32_t seconds, std::uint32_t milliseconds) {
    m_seconds = seconds;
    m_dayOfWeek = m_dayOfYear = -1;
    std::int64_t rest = seconds;
    int year = kFirstYear;
    // Whole years, then months, then days are subtracted, and what remains is the time of day.
    // Seconds 31,536,000 (365 days) end in year 1990 with rest 0, so the result is month 1, day 1,
    // 00:00:00.
    while (rest >= (isLeapYear(year) ? kLeapYear : kYear)) {
        rest -= isLeapYear(year) ? kLeapYear : kYear;
        ++year;
    }
    int month = 1;
    while (month < 13 && rest >= daysInMonth(year, month) * kDay) {
        rest -= daysInMonth(year, month) * kDay;
        ++month;
    }
    int day = 1;
    while (rest >= kDay && day <= daysInMonth(year, month)) {
        rest -= kDay;
        ++day;
    }
    const auto hour = static_cast<int>(rest / 3600);
    rest -= hour * 3600;
    const auto minute = static_cast<int>(rest / 60);
    m_year = year;
    m_month = month;
    m_day = day;
    m_hour = hour;
    m_minute = minute;
    m_second = static_cast<int>(rest - minute * 60);
    m_millisecond = milliseconds >= 1000 ? 999 : static_cast<int>(milliseconds);
}

bool KWDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second,
                             int millisecond) {
    clear();
    // An out-of-range year is only reported: the fields are still set, true is returned, and
    // m_seconds keeps the 64-bit sum reduced to 32 bits.
    if (year < kFirstYear || year > kLastYear) {
        LibraryOutput::diagnostic("SetDateTime out of bounds.  year=%i", year);
    }
    // Whole years since 1989, split by their leap count. For 1993, leaps = leapYearsUpTo(1992) =
    // 1, giving 3 * 365 + 1 * 366 days, which is the start of 1993.
    const int leaps = leapYearsUpTo(year - 1);
    std::int64_t seconds = static_cast<std::int64_t>(year - leaps - kFirstYear) * kYear +
                           static_cast<std::int64_t>(leaps) * kLeapYear;
    // Only the months 1-12 have lengths; a month outside them adds the whole months it covers.
    for (int m = 1; m < month && m <= 12; ++m) seconds += daysInMonth(year, m) * kDay;
    // A day of 0 or less and negative hours or minutes add nothing, while second is added even
    // when negative.
    if (day > 1) seconds += static_cast<std::int64_t>(day - 1) * kDay;
    if (hour > 0) seconds += static_cast<std::int64_t>(hour) * 3600;
    if (minute > 0) seconds += static_cast<std::int64_t>(minute) * 60;
    seconds += second;
    m_year = year;
    m_month = month;
    m_day = day;
    m_hour = hour;
    m_minute = minute;
    m_second = second;
    m_millisecond = clampMillis(millisecond);
    m_seconds = static_cast<std::uint32_t>(seconds);
    return true;
}

bool KWDateTime::parse(const char* text) {
    if (!text || std::strlen(text) >= 32) return false;
    // First word with the blank that ends it, further blanks skipped, then the second word.
    char joined[20] = {};
    std::size_t n = 0;
    const char* p = text;
    while (*p && *p != ' ' && n < 19) joined[n++] = *p++;
    if (*p == ' ' && n < 19) joined[n++] = *p++;
    while (*p == ' ') ++p;
    while (*p && *p != ' ' && n < 19) joined[n++] = *p++;
    // atoi stops at the first non-digit, so a letter in a field turns it into 0 or a shorter
    // number instead of failing.
    auto number = [&](std::size_t at, std::size_t width) {
        char part[5] = {};
        std::memcpy(part, joined + at, width);
        return std::atoi(part);
    };
    // Fields are read at fixed offsets and the separators are not checked. 19 characters means
    // "YYYY-MM-DD HH:MM:SS"; 10 or 11 means a date alone, possibly followed by its blank. Several
    // blanks between the words collapse to one. Any other length, such as a one-digit hour,
    // returns false.
    if (n == 19) {
        return SetDateTime(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2),
                           number(17, 2), 0);
    }
    if (n == 10 || n == 11)
        return SetDateTime(number(0, 4), number(5, 2), number(8, 2), 0, 0, 0, 0);
    return false;
}

bool KWDateTime::nowLocal() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return SetDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

bool KWDateTime::nowUtc() {
    const std::uint64_t base = TickClock::timeBase();
    // A non-zero TickClock base wins: the base plus the elapsed whole seconds of ticks becomes the
    // recorder second, with milliseconds 0.
    if (base != 0) {
        setFromSeconds(static_cast<std::uint32_t>(base + TickClock::tickMillis() / 1000), 0);
        return true;
    }
    FILETIME file{};
    GetSystemTimeAsFileTime(&file);
    // FILETIME counts 100-nanosecond units; dividing by 10,000 gives milliseconds, and subtracting
    // the offset gives Unix milliseconds.
    const std::int64_t unixMs =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32 |
                                   file.dwLowDateTime) /
                                  10'000) -
        kFileTimeUnixMs;
    const std::int64_t seconds = unixMs / 1000 - kUnixOfEpoch;
    if (seconds >= 0 && seconds <= std::int64_t{UINT32_MAX}) {
        // Every frame takes a time stamp, and most fall into the second of the one before: the
        // calendar fields of that second are kept per thread.
        thread_local KWDateTime second;
        // m_year 0 marks a cache that was never filled, so the first call on each thread always
        // converts.
        if (second.m_seconds != static_cast<std::uint32_t>(seconds) || second.m_year == 0) {
            second.setFromSeconds(static_cast<std::uint32_t>(seconds), 0);
        }
        if (second.m_year <= kLastYear) {
            *this = second;
            // The cached second holds milliseconds 0; each call takes its own from the clock, and
            // they are non-negative because seconds passed the check.
            m_millisecond = static_cast<int>(unixMs % 1000);
            return true;
        }
    }
    // Out of the recorder's years: the calendar path reports it.
    SYSTEMTIME t{};
    GetSystemTime(&t);
    return SetDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

void KWDateTime::format(char* buffer, std::size_t size) const {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%04i-%02i-%02i %02i:%02i:%02i", m_year, m_month, m_day, m_hour,
                  m_minute, m_second);
}

int KWDateTime::dayOfWeek() {
    const int m = m_month;
    const int d = m_day;
    const int y = m_year;
    const bool early = m < 3;
    const int z = early ? y - 1 : y;
    const int c = early ? 0 : 2;
    // A closed form with 0 for Sunday: January and February count from the previous year (z), and
    // later months subtract 2. At the epoch, m 1, d 1, y 1989, z 1988: 2 + 1 + 4 + 1989 + 497 - 19
    // + 4 = 2478, a multiple of 7, so Sunday. The added 7 keeps a negative remainder within 0-6.
    m_dayOfWeek = ((23 * m / 9 + d + 4 + y + z / 4 - z / 100 + z / 400 - c) % 7 + 7) % 7;
    return m_dayOfWeek;
}

int KWDateTime::dayOfYear() {
    int days = 0;
    // Adds the whole months before the current one plus the day, so the first of January gives 1;
    // a month above 12 counts all twelve.
    for (int m = 1; m < m_month && m <= 12; ++m) days += daysInMonth(m_year, m);
    m_dayOfYear = days + m_day;
    return m_dayOfYear;
}

double KWDateTime::millisPlus(double x) const {
    return static_cast<double>(m_seconds) * 1000.0 + m_millisecond + x;
}

double KWDateTime::millisMinus(double x) const {
    return static_cast<double>(m_seconds) * 1000.0 + m_millisecond - x;
}

bool operator<=(const KWDateTime& a, const KWDateTime& b) {
    // Only the counted seconds and milliseconds are compared, so values with equal counts compare
    // equal whatever their calendar fields hold.
    return a.m_seconds < b.m_seconds ||
           (a.m_seconds == b.m_seconds && a.m_millisecond <= b.m_millisecond);
}

bool operator>=(const KWDateTime& a, const KWDateTime& b) { return b <= a; }

}  // namespace kw
