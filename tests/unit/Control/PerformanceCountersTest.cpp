/*
 * Tests a named table of 32-bit signed counters. add and set return the previous value, add wraps
 * on overflow, and a paired peak counter keeps the highest level reached. The table formats as
 * aligned hex lines split into elements below kTableElementLimit, or as name:value pairs. Adds
 * from several threads lose nothing, and instance() gives one shared table.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "Control/PerformanceCounters.h"
#include "platform/testing.h"

namespace {

// A name not yet in the table starts at 0 for both add and set.
TEST(PerformanceCounters, AddAndSetReturnTheOldValue) {
    PerformanceCounters table;
    EXPECT_EQ(table.add(5, "RfbSocket.Reads"), 0);
    EXPECT_EQ(table.get("RfbSocket.Reads"), 5);
    EXPECT_EQ(table.set(7, "RfbSocket.Reads"), 5);
    EXPECT_EQ(table.get("RfbSocket.Reads"), 7);
    EXPECT_EQ(table.set(3, "KWConn"), 0);
    EXPECT_EQ(table.add(-4, "KWConn"), 3);
    EXPECT_EQ(table.get("KWConn"), -1);
}

// Wraps as two's complement: max + 1 gives min and min - 2 gives max - 1. incrementWithPeak
// returns the wrapped new value.
TEST(PerformanceCounters, AddWrapsAroundOnOverflow) {
    PerformanceCounters table;
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    table.set(max, "up");
    EXPECT_EQ(table.add(1, "up"), max);
    EXPECT_EQ(table.get("up"), min);
    table.set(min, "down");
    table.add(-2, "down");
    EXPECT_EQ(table.get("down"), max - 1);
    table.set(max, "peak.value");
    EXPECT_EQ(table.incrementWithPeak("peak.value", "peak.max"), min);
}

// incrementWithPeak adds 1 and returns the new level. The levels go 1, 2, 3, then down to 1 and up
// to 2, while the peak stays at 3.
TEST(PerformanceCounters, IncrementWithPeakKeepsTheHighestLevel) {
    PerformanceCounters table;
    EXPECT_EQ(table.incrementWithPeak("MsgStream.DataBlocksPending", "MsgStream.Max"), 1);
    table.incrementWithPeak("MsgStream.DataBlocksPending", "MsgStream.Max");
    EXPECT_EQ(table.incrementWithPeak("MsgStream.DataBlocksPending", "MsgStream.Max"), 3);
    table.add(-2, "MsgStream.DataBlocksPending");
    EXPECT_EQ(table.incrementWithPeak("MsgStream.DataBlocksPending", "MsgStream.Max"), 2);
    EXPECT_EQ(table.get("MsgStream.Max"), 3);
}

TEST(PerformanceCounters, FormatTableAlignsNamesAndPrintsHex) {
    PerformanceCounters table;
    table.set(26, "ab");
    table.set(-1, "c");
    // The line feed comes first. Names are right-aligned to the longest name, so "c" gets one
    // space, followed by two spaces and eight lowercase hex digits; -1 prints as ffffffff.
    EXPECT_EQ(table.formatTable(), std::vector<std::string>{"\nab  0000001a\n c  ffffffff\n"});
    EXPECT_EQ(table.formatPairs(), (std::vector<std::string>{"ab:26", "c:-1"}));
}

TEST(PerformanceCounters, EmptyTableFormatsAsOneLineFeed) {
    PerformanceCounters table;
    // Even an empty table gives one element, the leading line feed, while the pairs list is empty.
    EXPECT_EQ(table.formatTable(), std::vector<std::string>{"\n"});
    EXPECT_TRUE(table.formatPairs().empty());
}

TEST(PerformanceCounters, LongTableSplitsBetweenLinesBelow900) {
    PerformanceCounters table;
    // Names "Counter.000" ... "Counter.199": every line is 11 + 2 + 8 + 1 = 22 characters.
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Counter.%03d", i);
        table.set(i, name);
    }
    const auto elements = table.formatTable();
    ASSERT_GT(elements.size(), 1u);
    EXPECT_EQ(elements[0].substr(0, 23), "\nCounter.000  00000000\n");
    std::string joined;
    for (const auto& element : elements) {
        // Each element ends in a line feed, so lines are never split across elements.
        EXPECT_LT(element.size(), PerformanceCounters::kTableElementLimit);
        EXPECT_EQ(element.back(), '\n');
        joined += element;
    }
    // The first element holds the line feed and 40 lines (1 + 40 * 22 = 881; one more is 903).
    EXPECT_EQ(elements[0].size(), 881u);
    EXPECT_EQ(elements[1].substr(0, 22), "Counter.040  00000028\n");
    // 1 + 200 * 22 = 4401, so no line is lost or repeated.
    EXPECT_EQ(joined.size(), 1u + 200u * 22u);
}

TEST(PerformanceCounters, LineLongerThanTheLimitStandsAlone) {
    PerformanceCounters table;
    // Its line is 1000 + 2 + 8 + 1 = 1011 characters, over the limit, so it gets an element of its
    // own. The leading line feed closes alone before it, and "short" is padded to the 1000-wide
    // name column.
    const std::string longName(1000, 'n');
    table.set(1, longName);
    table.set(2, "short");
    const auto elements = table.formatTable();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0], "\n");
    EXPECT_EQ(elements[1], longName + "  00000001\n");
    EXPECT_EQ(elements[2], std::string(1000 - 5, ' ') + "short  00000002\n");
}

TEST(PerformanceCounters, GetOfAMissingCounterIsTheCallersError) {
    PerformanceCounters table;
    table.set(1, "present");
    // The missing name fails an assertion in debug builds; in other builds the call just runs. The
    // regex escapes the parentheses.
    EXPECT_DEBUG_DEATH(table.get("missing"), "m_counters.find\\(name\\) != m_counters.end\\(\\)");
}

TEST(PerformanceCounters, ConcurrentAddsLoseNothing) {
    PerformanceCounters table;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&table] {
            for (int i = 0; i < 10'000; ++i) table.add(1, "RfbSocket.Writes");
        });
    for (auto& thread : threads) thread.join();
    // 4 threads of 10,000 adds each.
    EXPECT_EQ(table.get("RfbSocket.Writes"), 40'000);
}

TEST(PerformanceCounters, InstanceIsOneTable) {
    // The shared table outlives this case, so the name is used by no other case.
    PerformanceCounters::instance().add(2, "Test.instance");
    EXPECT_EQ(PerformanceCounters::instance().get("Test.instance"), 2);
}

TEST(SecondsSince1970, ComesFromTheSystemClock) {
    orbex::platform::ScopedTestClock clock(1'000, 1'433'149'964'987);
    // 1,433,149,964,987 ms truncates to 1,433,149,964 seconds.
    EXPECT_EQ(secondsSince1970(), 1'433'149'964u);
}

}  // namespace
