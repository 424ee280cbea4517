#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Control/RollingRing.h"
#include "Control/Stats.h"
#include "platform/testing.h"

namespace {

using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

TEST(RollingRingTest, AveragesOverEverySlotAndDropsTheOldestWhenItWraps) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    RollingRing<std::uint32_t> ring(3);
    ring.push(kMax);
    EXPECT_DOUBLE_EQ(ring.average(), kMax / 3.0);  // unfilled slots count as 0
    ring.push(kMax);
    ring.push(kMax);
    // Three of the largest samples: the sum is exact, not wrapped.
    EXPECT_EQ(ring.sum(), 3 * static_cast<std::int64_t>(kMax));
    EXPECT_DOUBLE_EQ(ring.average(), static_cast<double>(kMax));
    ring.push(6);  // overwrites the first sample
    EXPECT_EQ(ring.sum(), 2 * static_cast<std::int64_t>(kMax) + 6);
    ring.push(6);
    ring.push(6);
    EXPECT_EQ(ring.sum(), 18);
    EXPECT_DOUBLE_EQ(ring.average(), 6.0);
    EXPECT_EQ(ring.newest(), 6u);
}

TEST(StatsTest, IntervalsUseTheRefreshedTimeAndElapsedTimesRunFromTheMark) {
    ScopedTestClock clock(1'000'000, 1'700'000'000'000);
    Stats stats;
    EXPECT_EQ(stats.now(), stats.constructed());
    stats.sample(10);  // the first sample has no interval
    EXPECT_EQ(stats.intervalAverage(), 0.0);
    TestClock::advance(400);
    stats.sample(20);  // now was not refreshed: an interval of 0
    stats.refresh();
    stats.sample(30);  // 400 ms since the last sample
    EXPECT_DOUBLE_EQ(stats.intervalAverage(), 400.0 / 20);
    EXPECT_DOUBLE_EQ(stats.sampleAverage(), 60.0 / 10);
    EXPECT_DOUBLE_EQ(stats.longSampleAverage(), 60.0 / 50);

    stats.mark();
    TestClock::advance(250);
    stats.elapsedFirst();
    TestClock::advance(250);
    stats.elapsedSecond();
    EXPECT_DOUBLE_EQ(stats.elapsedFirstAverage(), 250.0 / 50);
    EXPECT_DOUBLE_EQ(stats.elapsedSecondAverage(), 500.0 / 50);
    EXPECT_DOUBLE_EQ(stats.now() - stats.constructed(), 900.0);
}

}  // namespace
