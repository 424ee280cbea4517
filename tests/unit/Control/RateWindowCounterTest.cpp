/*
 * Tests a counter that gathers bytes and frames into samples lasting more than one second. It
 * keeps the 60 newest per-sample rates and counts, and averages them over the whole window or over
 * the newest 15. It also measures throttled time and update requests against an expected frame
 * rate. The test clock drives every case, so update() and the throttle figures see exact elapsed
 * milliseconds. update() must be called once to open the first sample.
 */
#include <gtest/gtest.h>

#include "Control/RateWindowCounter.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

// The clock is declared before the counter, so the counter is built while the test clock is in
// place.
class RateWindowCounterTest : public ::testing::Test {
protected:
    // Closes one sample of 1001 ms holding the given bytes and frames.
    void sample(std::uint32_t bytes, int frames) {
        m_counter.addBytes(bytes);
        for (int i = 0; i < frames; ++i) m_counter.addFrame();
        // 1001 ms is the shortest span that closes a sample; 1000 leaves it open.
        TestClock::advance(1001);
        m_counter.update();
    }

    ScopedTestClock m_clock{50'000};
    RateWindowCounter m_counter;
};

TEST_F(RateWindowCounterTest, SampleClosesOnlyAfterMoreThanOneSecond) {
    // -1 before the first update, while no sample is open.
    EXPECT_EQ(m_counter.msUntilSampleEnds(), -1);
    m_counter.update();  // begins the first sample
    EXPECT_EQ(m_counter.msUntilSampleEnds(), 1001);
    m_counter.addBytes(2002);
    m_counter.addFrame();
    m_counter.addFrame();
    TestClock::advance(1000);
    m_counter.update();
    EXPECT_TRUE(m_counter.byteRates().empty());
    EXPECT_EQ(m_counter.bytesThisSample(), 2002u);
    EXPECT_EQ(m_counter.msUntilSampleEnds(), 1);
    TestClock::advance(1);
    EXPECT_EQ(m_counter.msUntilSampleEnds(), 0);
    m_counter.update();
    ASSERT_EQ(m_counter.byteRates().size(), 1u);
    EXPECT_EQ(m_counter.msUntilSampleEnds(), 1001) << "the next sample";
    EXPECT_DOUBLE_EQ(m_counter.byteRates()[0], 2.0);  // 2002 bytes over 1001 ms
    // Byte rates are per millisecond and frame rates per second: 2 frames over 1001 ms.
    EXPECT_DOUBLE_EQ(m_counter.frameRates()[0], 2.0 / 1001.0 * 1000.0);
    EXPECT_DOUBLE_EQ(m_counter.byteRateAverage(), 2.0);
    EXPECT_EQ(m_counter.bytesThisSample(), 0u);
    EXPECT_EQ(m_counter.framesThisSample(), 0);
    // Unlike the per-sample totals, this keeps growing across samples.
    EXPECT_EQ(m_counter.bytesSinceStart(), 2002u);
}

TEST_F(RateWindowCounterTest, RatesOverTheRealElapsedTimeWhenLate) {
    m_counter.update();
    m_counter.addBytes(3000);
    TestClock::advance(3000);
    m_counter.update();
    // 3000 bytes over 3000 ms give 1.0, not 3000 / 1001: the rate uses the real elapsed time.
    EXPECT_DOUBLE_EQ(m_counter.byteRates().back(), 1.0);
}

TEST_F(RateWindowCounterTest, WindowKeepsTheSixtyNewestSamples) {
    m_counter.update();
    // Sample i holds i * 1001 bytes, a rate of i. After 70 samples, 1 to 10 have dropped out.
    for (std::uint32_t i = 1; i <= 70; ++i) sample(i * 1001, 1);
    ASSERT_EQ(m_counter.byteRates().size(), 60u);
    ASSERT_EQ(m_counter.frameRates().size(), 60u);
    ASSERT_EQ(m_counter.byteCounts().size(), 60u);
    ASSERT_EQ(m_counter.frameCounts().size(), 60u);
    EXPECT_DOUBLE_EQ(m_counter.byteRates().front(), 11.0);
    EXPECT_DOUBLE_EQ(m_counter.byteRates().back(), 70.0);
    // The mean of 11..70 is 40.5.
    EXPECT_DOUBLE_EQ(m_counter.byteRateAverage(), (11.0 + 70.0) / 2.0);  // mean of 11..70
    EXPECT_EQ(m_counter.byteCounts().front(), 11u * 1001u);
    // The newest 15: 56..70.
    EXPECT_DOUBLE_EQ(m_counter.recentAverage(), 63.0);
}

TEST_F(RateWindowCounterTest, RecentAverageWithFewSamples) {
    // With no samples it gives 0 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(m_counter.recentAverage(), 0.0);
    m_counter.update();
    for (std::uint32_t i = 1; i <= 5; ++i) sample(i * 1001, 0);
    // With fewer than 15 samples, the average covers those present: the mean of 1..5 is 3.
    EXPECT_DOUBLE_EQ(m_counter.recentAverage(), 3.0);
}

TEST_F(RateWindowCounterTest, SampleWithoutBytesAddsNoCounts) {
    m_counter.update();
    // A sample without bytes still adds a frame rate, but nothing to the count lists, which leaves
    // the ratio at 0.
    sample(0, 4);
    EXPECT_EQ(m_counter.frameRates().size(), 1u);
    EXPECT_TRUE(m_counter.byteCounts().empty());
    EXPECT_TRUE(m_counter.frameCounts().empty());
    EXPECT_DOUBLE_EQ(m_counter.ratioOfTotals(), 0.0);
}

TEST_F(RateWindowCounterTest, RatioOfTotalsIsKilobytesPerFrame) {
    m_counter.update();
    sample(3000, 2);
    sample(5000, 2);
    // 8000 bytes over 4 frames is 2000 bytes, that is 2 kilobytes, per frame.
    EXPECT_DOUBLE_EQ(m_counter.ratioOfTotals(), 2.0);
}

TEST_F(RateWindowCounterTest, PercentThrottledAfterAnExcess) {
    m_counter.reset();
    EXPECT_DOUBLE_EQ(m_counter.percentThrottled(10), 0.0);  // never throttled
    for (int i = 0; i < 80; ++i) m_counter.addUpdateRequest();
    m_counter.pause();
    TestClock::advance(10'000);
    // Expected frames are 10 s * 10 = 100 and 80 requests arrived, so 100 - 100 * 80 / 100 = 20
    // percent.
    EXPECT_DOUBLE_EQ(m_counter.percentThrottled(10), 20.0);
    // Only whole frames are expected: 10.05 s at 10 frames per second allow 100 (not 100.5).
    TestClock::advance(50);
    EXPECT_DOUBLE_EQ(m_counter.percentThrottled(10), 20.0);
    // 10.15 s at 7 frames per second: 71 whole frames (71.05).
    TestClock::advance(100);
    EXPECT_DOUBLE_EQ(m_counter.percentThrottled(7), 100.0 - 100.0 * 80 / 71);
}

TEST_F(RateWindowCounterTest, PercentThrottledNeverDividesByZero) {
    m_counter.reset();
    m_counter.pause();
    EXPECT_DOUBLE_EQ(m_counter.percentThrottled(10), 0.0);  // no time elapsed
    TestClock::advance(50);
    // 0.05 s * 10 = 0.5 frames, which has no whole frame, so the result is 0.
    EXPECT_DOUBLE_EQ(m_counter.percentThrottled(10), 0.0);  // half a frame expected
    TestClock::advance(1950);
    m_counter.addUpdateRequest();
    // 2 s at a rate counted as 1 give 2 frames; 1 request makes 100 - 50 = 50.
    EXPECT_DOUBLE_EQ(m_counter.percentThrottled(0), 50.0);  // 0 frames per second counts as 1
}

TEST_F(RateWindowCounterTest, ResetStartsTheRecordingOverAndKeepsSamples) {
    m_counter.update();
    sample(4000, 1);
    m_counter.addUpdateRequest();
    m_counter.pause();
    TestClock::advance(500);
    // resume adds the 500 ms paused to throttledMs and sets throttleStart back to 0.
    m_counter.resume();
    EXPECT_EQ(m_counter.throttledMs(), 500u);
    EXPECT_EQ(m_counter.throttleStart(), 0u);
    m_counter.pause();
    // reset clears the requests, the throttle figures and the bytes since start, and moves
    // recordingStart to now. The closed samples stay in the window.
    m_counter.reset();
    EXPECT_EQ(m_counter.recordingStart(), GetTickCount64());
    EXPECT_EQ(m_counter.updateRequests(), 0u);
    EXPECT_EQ(m_counter.throttleStart(), 0u);
    EXPECT_EQ(m_counter.throttledMs(), 0u);
    EXPECT_EQ(m_counter.bytesSinceStart(), 0u);
    EXPECT_EQ(m_counter.byteCounts().size(), 1u);
}

TEST_F(RateWindowCounterTest, PauseKeepsTheFirstExcess) {
    m_counter.reset();
    m_counter.pause();
    const auto first = m_counter.throttleStart();
    TestClock::advance(700);
    // A second pause while already paused keeps the first start, so the throttled time runs from
    // the first excess.
    m_counter.pause();
    EXPECT_EQ(m_counter.throttleStart(), first);
}

}  // namespace
