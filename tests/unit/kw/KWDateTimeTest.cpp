/*
 * Tests KWDateTime, a calendar time held as unsigned 32-bit seconds from 1989-01-01 plus a
 * millisecond part, and also tests TickClock. Conversion is checked in both directions, from
 * SetDateTime to seconds and from the seconds constructor back to calendar text. Other tests cover
 * clamping of milliseconds and of double counts, leap-year counting, month clamping, parsing,
 * comparison, millisecond moves that wrap, and nowUtc against a scoped test platform clock.
 * Library diagnostics go through LibraryOutput's sink, which the fixture collects into lines so a
 * test can expect no message or an exact one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KWDateTime.h"
#include "common/LibraryOutput.h"
#include "common/TickClock.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using kw::KWDateTime;

// Every output checked here has the 19-character form YYYY-MM-DD hh:mm:ss, which fits the 32-byte
// buffer.
std::string text(const KWDateTime& t) {
    char buf[32];
    t.format(buf, sizeof(buf));
    return buf;
}

class KWDateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink lambda captures this, so TearDown replaces it with an empty function before the
        // fixture is destroyed.
        kw::LibraryOutput::setDiagnosticSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { kw::LibraryOutput::setDiagnosticSink({}); }
    std::vector<std::string> lines;
};

TEST_F(KWDateTimeTest, SecondsToCalendar) {
    const struct {
        std::uint32_t seconds;
        const char* expected;
    } cases[] = {
        {0, "1989-01-01 00:00:00"},           {4'294'967'295u, "2125-02-07 06:28:15"},
        {31'536'000, "1990-01-01 00:00:00"},  {31'535'999, "1989-12-31 23:59:59"},
        {352'252'800, "2000-03-01 00:00:00"}, {352'252'800 - 86'400, "2000-02-29 00:00:00"},
    };
    // Worked numbers: 31,536,000 is 365 × 86,400, so 1989 has no leap day. 352,252,800 is
    // 2000-03-01, and one day less lands on 29 February, which shows that 2000 counts as a leap
    // year. The largest uint32 value gives 2125-02-07 06:28:15.
    for (const auto& c : cases) {
        EXPECT_EQ(text(KWDateTime(c.seconds, 0)), c.expected) << c.seconds;
    }
}

TEST_F(KWDateTimeTest, LeapDaysExistOnlyInLeapYears) {
    for (int year : {1992, 2000}) {
        KWDateTime t;
        // The date goes through SetDateTime and then through the seconds constructor, and it must
        // come back as the same text.
        t.SetDateTime(year, 2, 29, 12, 0, 0, 0);
        EXPECT_EQ(text(KWDateTime(t.seconds(), 0)), std::to_string(year) + "-02-29 12:00:00");
    }
    KWDateTime t;
    t.SetDateTime(2100, 2, 29, 0, 0, 0, 0);  // not a leap year: it is 1 March
    EXPECT_EQ(text(KWDateTime(t.seconds(), 0)), "2100-03-01 00:00:00");
    EXPECT_TRUE(KWDateTime::isLeapYear(2000));
    EXPECT_FALSE(KWDateTime::isLeapYear(2100));
    // leapYearsUpTo counts leap years from 1989 up to and including the given year, so 1988, 1991
    // and a negative year all give 0. For 2400 there are 103 years divisible by four from 1992,
    // minus 2100, 2200 and 2300, which gives 100.
    EXPECT_EQ(KWDateTime::leapYearsUpTo(1988), 0);
    EXPECT_EQ(KWDateTime::leapYearsUpTo(2000), 3);  // 1992, 1996, 2000
    EXPECT_EQ(KWDateTime::leapYearsUpTo(1991), 0);
    EXPECT_EQ(KWDateTime::leapYearsUpTo(1992), 1);
    EXPECT_EQ(KWDateTime::leapYearsUpTo(2099), 27);   // 1992 to 2096
    EXPECT_EQ(KWDateTime::leapYearsUpTo(2100), 27);   // 2100 is none
    EXPECT_EQ(KWDateTime::leapYearsUpTo(2400), 100);  // 2100, 2200 and 2300 are none
    EXPECT_EQ(KWDateTime::leapYearsUpTo(-5), 0);
}

TEST_F(KWDateTimeTest, SetDateTimeRoundTrips) {
    KWDateTime t;
    EXPECT_TRUE(t.SetDateTime(2000, 3, 1, 0, 0, 0, 0));
    // From 1989 to 2000 there are 11 × 365 + 2 leap days = 4,017 days, and 31 + 29 more days reach
    // 1 March. That makes 4,077 × 86,400 = 352,252,800.
    EXPECT_EQ(t.seconds(), 352'252'800u);
    KWDateTime back(t.seconds(), 0);
    EXPECT_EQ(back.year(), 2000);
    EXPECT_EQ(back.month(), 3);
    EXPECT_EQ(back.day(), 1);
    // A date inside the range emits no diagnostic.
    EXPECT_TRUE(lines.empty());
}

TEST_F(KWDateTimeTest, MillisecondsAboveRangeBecome999) {
    // A millisecond value of 1000 is held at 999 instead of being carried into the seconds.
    EXPECT_EQ(KWDateTime(5, 1000).millisecond(), 999);
    KWDateTime t;
    t.SetDateTime(2000, 1, 1, 0, 0, 0, 4711);
    EXPECT_EQ(t.millisecond(), 999);
    // Counts outside the recorder's range are held at its ends.
    EXPECT_EQ(KWDateTime(-1500.0).seconds(), 0u);
    EXPECT_EQ(KWDateTime(-1500.0).millisecond(), 0);
    EXPECT_EQ(KWDateTime(1e20).seconds(), 4'294'967'295u);
    EXPECT_EQ(KWDateTime(1e20).millisecond(), 999);
    // The double constructor counts milliseconds, so 1,234,567 splits into 1234 s and 567 ms.
    EXPECT_EQ(KWDateTime(1234567.0).seconds(), 1234u);
    EXPECT_EQ(KWDateTime(1234567.0).millisecond(), 567);
}

TEST_F(KWDateTimeTest, UnixSecondsAndDayOfWeek) {
    KWDateTime t(0, 0);
    // 599,616,000 is 6,940 days × 86,400: 19 years from 1970 plus the 5 leap days 1972 to 1988.
    // dayOfWeek counts Sunday as 0.
    EXPECT_EQ(t.unixSeconds(), 599'616'000);
    EXPECT_EQ(t.dayOfWeek(), 0);  // Sunday
    KWDateTime y2k;
    y2k.SetDateTime(2000, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(y2k.dayOfWeek(), 6);  // Saturday
    // 946,684,800 − 599,616,000 = 347,068,800, which is 4,017 days, the same 11 years as above.
    EXPECT_EQ(y2k.unixSeconds(), 946'684'800);
    KWDateTime dec;
    dec.SetDateTime(2000, 12, 31, 0, 0, 0, 0);
    // Because 2000 is a leap year, 31 December is day 366; dayOfYear starts counting at 1.
    EXPECT_EQ(dec.dayOfYear(), 366);
}

TEST_F(KWDateTimeTest, YearOutOfRangeIsReportedNotRefused) {
    KWDateTime t;
    // 1988 lies before the epoch, yet the call still returns true and only emits the one
    // diagnostic line.
    EXPECT_TRUE(t.SetDateTime(1988, 6, 1, 0, 0, 0, 0));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SetDateTime out of bounds.  year=1988");
}

TEST_F(KWDateTimeTest, MonthOutsideTheTableStaysWithinIt) {
    KWDateTime a;
    a.SetDateTime(2001, 13, 1, 0, 0, 0, 0);
    KWDateTime b;
    b.SetDateTime(2002, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(a.seconds(), b.seconds());  // December counted once, nothing beyond
    KWDateTime c;
    c.SetDateTime(2001, 200, 1, 0, 0, 0, 0);
    EXPECT_EQ(c.seconds(), b.seconds());
    EXPECT_GT(c.dayOfYear(), 0);
    KWDateTime d;
    // A negative month adds no month days, so the result is 1 January.
    d.SetDateTime(2001, -4, 1, 0, 0, 0, 0);
    EXPECT_EQ(d.dayOfYear(), 1);
    // daysInMonth returns 0 for months outside 1-12 instead of reading past its table.
    EXPECT_EQ(KWDateTime::daysInMonth(2001, 0), 0);
    EXPECT_EQ(KWDateTime::daysInMonth(2001, 13), 0);
}

TEST_F(KWDateTimeTest, ParsesTheTwoShapes) {
    KWDateTime t;
    // A date followed by a time after one or two blanks is accepted, and so is a date alone (with
    // or without a trailing blank), which means midnight. Unpadded fields, null and overlong text
    // are refused.
    ASSERT_TRUE(t.parse("2015-06-01 09:12:44"));
    EXPECT_EQ(text(t), "2015-06-01 09:12:44");
    ASSERT_TRUE(t.parse("2015-06-01  09:12:44"));  // two blanks
    EXPECT_EQ(text(t), "2015-06-01 09:12:44");
    ASSERT_TRUE(t.parse("2015-06-01"));
    EXPECT_EQ(text(t), "2015-06-01 00:00:00");
    ASSERT_TRUE(t.parse("2015-06-01 "));
    EXPECT_EQ(text(t), "2015-06-01 00:00:00");
    EXPECT_FALSE(t.parse("2015-6-1"));
    EXPECT_FALSE(t.parse(nullptr));
    EXPECT_FALSE(t.parse("2015-06-01 09:12:44 and far too much text"));
}

TEST_F(KWDateTimeTest, ComparesSecondsThenMilliseconds) {
    // Seconds are compared first and milliseconds decide only when the seconds are equal; equal
    // values satisfy both <= and >=.
    EXPECT_TRUE(KWDateTime(10, 500) <= KWDateTime(10, 500));
    EXPECT_TRUE(KWDateTime(10, 499) <= KWDateTime(10, 500));
    EXPECT_FALSE(KWDateTime(10, 501) <= KWDateTime(10, 500));
    EXPECT_TRUE(KWDateTime(11, 0) >= KWDateTime(10, 999));
    // 2 s 5 ms is 2,005 ms, so adding 10 gives 2,015, and subtracting 2,010 gives −5 as a signed
    // double.
    EXPECT_DOUBLE_EQ(KWDateTime(2, 5).millisPlus(10), 2015.0);
    EXPECT_DOUBLE_EQ(KWDateTime(2, 5).millisMinus(2010), -5.0);  // negative deltas stay signed
}

TEST_F(KWDateTimeTest, MovingByNegativeAndPositiveDeltas) {
    const struct {
        std::uint32_t seconds, ms;
        std::int64_t delta;
        std::uint32_t wantSeconds;
        std::uint32_t wantMs;
    } cases[] = {
        {100, 800, 2500, 103, 300},
        {100, 800, -1500, 99, 300},
        {100, 800, -800, 100, 0},
        {100, 800, -799, 100, 1},
        {100, 800, -801, 99, 999},
        {100, 800, -100'801, 0xFFFFFFFFu, 999},  // before the epoch: rounded down, ms in range
        {0, 0, -2000, 0xFFFFFFFEu, 0},
        {4'294'967'295u, 999, 1, 0, 0},  // the 32-bit seconds wrap
    };
    // moveByMillis adds a signed delta and brings the milliseconds back into 0-999. For example,
    // 100.800 − 801 ms is 99.999. 100.800 − 100,801 ms is −0.001 s, which floors to −1 s, stored
    // as 0xFFFFFFFF with 999 ms. The top value plus 1 ms wraps to 0.000.
    for (const auto& c : cases) {
        const auto moved = KWDateTime::moveByMillis(c.seconds, c.ms, c.delta);
        EXPECT_EQ(moved.seconds, c.wantSeconds) << c.seconds << "+" << c.delta;
        EXPECT_EQ(moved.milliseconds, c.wantMs) << c.seconds << "+" << c.delta;
    }
}

TEST_F(KWDateTimeTest, NowUtcTakesThePlatformClock) {
    // 2023-11-14 22:13:20.123 UTC
    orbex::platform::ScopedTestClock clock(1'000, 1'700'000'000'123);
    KWDateTime t;
    ASSERT_TRUE(t.nowUtc());
    // 1,700,000,000,123 ms splits into whole Unix seconds and 123 ms.
    EXPECT_EQ(t.unixSeconds(), 1'700'000'000);
    EXPECT_EQ(t.millisecond(), 123);
    EXPECT_EQ(text(t), "2023-11-14 22:13:20");
}

// Taken one after the other on one thread, as frames take them: within a second, across
// midnight, a leap day and a new year, and outside the recorder's years. Each must read as the
// calendar time of the platform clock at that moment.
TEST_F(KWDateTimeTest, NowUtcFollowsTheClockAcrossSecondsDaysAndYears) {
    // Each pair sits on either side of a boundary, so a carry into the next second, day, month or
    // year would show as a mismatch.
    const std::int64_t moments[] = {
        1'700'000'000'123, 1'700'000'000'999, 1'700'000'001'000,  // a second ends
        1'709'164'799'999, 1'709'164'800'000,                    // 2024-02-29 begins
        1'735'689'599'500, 1'735'689'600'001,                    // 2025 begins
        599'615'999'000,   599'616'000'000,                      // 1988's last second, the epoch
        4'890'000'000'000, 4'900'000'000'000,                    // 2124, 2125
        1'700'000'000'500,                                       // and back again
    };
    // A fresh test clock is set for each moment, and nowUtc is compared with GetSystemTime read
    // under the same clock. The two paths must agree on seconds, on text, and on milliseconds
    // equal to unixMs mod 1000.
    for (const std::int64_t unixMs : moments) {
        orbex::platform::ScopedTestClock clock(1'000, unixMs);
        KWDateTime t;
        ASSERT_TRUE(t.nowUtc());
        SYSTEMTIME st{};
        GetSystemTime(&st);
        KWDateTime calendar;
        calendar.SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                             st.wMilliseconds);
        EXPECT_EQ(t.seconds(), calendar.seconds()) << unixMs;
        EXPECT_EQ(text(t), text(calendar)) << unixMs;
        EXPECT_EQ(t.millisecond(), unixMs % 1000) << unixMs;
    }
}

// With (0, 0), raw ticks pass straight through. Once a reading inside the arming window has been
// seen, the next smaller reading counts as a wrap and 2^32 is added from then on. A later drop
// adds no second 2^32 because the clock is not armed again.
TEST(TickClock, CountsWrapsAfterArming) {
    kw::TickClock clock(0, 0);
    EXPECT_EQ(clock.read(100), 100u);
    EXPECT_EQ(clock.read(3'000'000'000u), 3'000'000'000u);  // inside the arming window
    EXPECT_EQ(clock.read(100), (1ull << 32) + 100);
    EXPECT_EQ(clock.read(500'000'000u), (1ull << 32) + 500'000'000u);
    EXPECT_EQ(clock.read(100), (1ull << 32) + 100);  // not armed again: no second wrap
}

TEST(TickClock, TimewrapAndDrift) {
    // With a first argument of 10, a raw 12,345 reads as 2,345.
    kw::TickClock wrapped(10, 0);
    EXPECT_EQ(wrapped.read(12'345), 2'345u);
    // A drift of +7 builds up from read to read: the same raw 1000 reads 1,007 and then 1,014.
    kw::TickClock ahead(0, 7);
    EXPECT_EQ(ahead.read(1000), 1007u);
    EXPECT_EQ(ahead.read(1000), 1014u);
    // With a drift of −5, the readings shown are 1,000, then 1,005 twice for raw 1,010, then 1,020
    // for raw 1,030; no reading is lower than the one before.
    kw::TickClock behind(0, -5);
    EXPECT_EQ(behind.read(1000), 1000u);
    EXPECT_EQ(behind.read(1010), 1005u);
    EXPECT_EQ(behind.read(1010), 1005u);  // never backwards
    EXPECT_EQ(behind.read(1030), 1020u);
}

}  // namespace
