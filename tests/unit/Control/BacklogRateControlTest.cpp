/*
 * Unit tests for BacklogRateControl, run against a fixture that shares one configuration, a fake
 * host, a RateWindowCounter and a FramePacing of 100 ms between frames and 5000 ms between key
 * frames. The test clock only moves when a test advances it, so every rate sample and quality step
 * falls on an exact millisecond. Backlog tests pass a block count to backlogControl and check it
 * against the limit of 100000. They then check dropping, stretched delays, the host's recording
 * calls, posted events, counted log messages and performance counters. Bandwidth tests feed bytes
 * and frames into the counter, then check the quality steps sent to the host and the inter-frame
 * delay computed from the measured rates.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Control/BacklogRateControl.h"
#include "Control/PerformanceCounters.h"
#include "Control/RateWindowCounter.h"
#include "ModesFakes.h"
#include "platform/testing.h"

namespace {

using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;
using Events = std::vector<std::pair<std::uint16_t, std::string>>;

class BacklogRateControlTest : public ModesFixture {
protected:
    BacklogRateControlTest() {
        // The host reports as sent whatever the configuration's third encoding holds, so a quality
        // step written into the configuration is what reaches sentQualities.
        m_host.sentQuality = [this] { return m_configuration.m_encodings[2]; };
    }

    // One closed sample of the rate counters: bytes and frames over 1001 ms.
    void sample(std::uint32_t bytes, int frames) {
        m_rates.addBytes(bytes);
        for (int i = 0; i < frames; ++i) m_rates.addFrame();
        // 1001 ms is the length of one sample, as msUntilBandwidthStep reports right after a
        // sample begins, so this advance lands exactly on the sample's end.
        TestClock::advance(1001);
        m_rates.update();
    }

    ScopedTestClock m_clock;
    FakeBacklogHost m_host;
    RateWindowCounter m_rates;
    // Declared after m_host and m_rates, so both exist when the control is built with references
    // to them; moving this member above them would hand it unconstructed objects.
    BacklogRateControl m_control{m_configuration, m_host, m_rates};
    // The first field is the inter-frame delay and the second the key-frame period, both in ms;
    // 100 and 5000 match 10 frames per second and 5 seconds per key frame.
    FramePacing m_pacing{100, 5000};
};

// Dropping uses two thresholds: it starts only when the backlog is strictly above the limit and
// ends only when it is strictly below three quarters of it, 75000. Entering it in mode On also
// stops the recording and posts SESSION_EVENT_DROPPING_DATA once.
TEST_F(BacklogRateControlTest, DroppingStartsAboveTheLimitAndEndsBelowThreeQuarters) {
    m_configuration.m_channel.m_detectType = ChannelConfiguration::kDetectOn;
    m_host.isRecording = true;

    m_control.backlogControl(100000, m_pacing);
    EXPECT_FALSE(m_control.droppingFrames()) << "at the limit";
    m_control.backlogControl(100001, m_pacing);
    EXPECT_TRUE(m_control.droppingFrames());
    EXPECT_TRUE(m_host.dropping);
    EXPECT_EQ(PerformanceCounters::instance().get("RTSC.DroppingFrames"), 1);
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_DROPPING_DATA, ""}}));
    EXPECT_EQ(count("Block buffer is full, dropping data"), 1u);
    EXPECT_EQ(count("Ending call due to full backlog buffer"), 1u);
    EXPECT_FALSE(m_host.isRecording);
    EXPECT_EQ(m_host.stops, 1);

    // A second call above the limit while already dropping posts no second event and does not stop
    // the recording again.
    m_control.backlogControl(100001, m_pacing);
    EXPECT_TRUE(m_host.events.take().empty()) << "entered once";

    // 75000 is exactly three quarters of the limit, which is not below it, so dropping goes on.
    m_control.backlogControl(75000, m_pacing);
    EXPECT_TRUE(m_control.droppingFrames());
    EXPECT_TRUE(m_host.events.take().empty());

    // The period is spoiled here to show that leaving dropping resets it from the configured 5000
    // ms, not from the value it held.
    m_pacing.keyFramePeriodMs = 1234;
    m_control.backlogControl(74999, m_pacing);
    EXPECT_FALSE(m_control.droppingFrames());
    EXPECT_FALSE(m_host.dropping);
    EXPECT_EQ(PerformanceCounters::instance().get("RTSC.DroppingFrames"), 0);
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_NO_DROP, ""}}));
    EXPECT_EQ(count("No longer dropping frames"), 1u);
    EXPECT_TRUE(m_host.isRecording) << "mode On records again";
    EXPECT_EQ(m_host.starts, 1);
    // 74999 is still above half the limit: the restored key-frame delay is stretched again.
    EXPECT_TRUE(m_control.throttled());
    // Room left is 100000 - 74999 = 25001, a fraction 0.25001 of the limit, so 5000 / 0.25001
    // truncates to 19999 ms.
    EXPECT_EQ(m_pacing.keyFramePeriodMs, static_cast<std::int32_t>(5000 / (25001.0 / 100000)));
}

// With the detect mode set to script, dropping changes neither the recording nor the key-frame
// period. The later backlog of 1000 is not above half the limit, so the period keeps 5000 ms.
TEST_F(BacklogRateControlTest, OutsideModeOnDroppingLeavesTheRecordingAlone) {
    m_configuration.m_channel.m_detectType = ChannelConfiguration::kDetectScript;
    m_host.isRecording = true;
    m_control.backlogControl(100001, m_pacing);
    m_control.backlogControl(1000, m_pacing);
    EXPECT_EQ(m_host.stops, 0);
    EXPECT_EQ(m_host.starts, 0);
    EXPECT_EQ(count("Ending call due to full backlog buffer"), 0u);
    EXPECT_EQ(m_pacing.keyFramePeriodMs, 5000);
}

// Above half the limit, each delay is divided by the fraction of the limit still free. For 60000
// the room is 40000, or 0.4, giving 100 / 0.4 = 250 and 5000 / 0.4 = 12500. For 50001 the fraction
// 0.49999 truncates to 200 and 10000, and for 85000 the fraction 0.15 gives 666 and 33333.
TEST_F(BacklogRateControlTest, DelaysStretchWithTheRemainingRoomAboveHalfTheLimit) {
    const struct {
        std::int32_t backlog;
        std::int32_t frameDelay;
        std::int32_t keyFrameDelay;
        bool throttled;
    } cases[] = {
        {50000, 100, 5000, false},  // not above half
        {50001, 200, 10000, true}, {60000, 250, 12500, true},
        {85000, 666, 33333, true}, {95000, 100, 5000, false},  // under 10 % room: left as it was
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backlog);
        // A fresh control and pacing per case, so no throttled or dropping state carries from one
        // backlog to the next.
        BacklogRateControl control(m_configuration, m_host, m_rates);
        FramePacing pacing{100, 5000};
        control.backlogControl(c.backlog, pacing);
        EXPECT_EQ(pacing.interFrameDelayMs, c.frameDelay);
        EXPECT_EQ(pacing.keyFramePeriodMs, c.keyFrameDelay);
        EXPECT_EQ(control.throttled(), c.throttled);
    }
    EXPECT_EQ(count("Backlog 60000 of 100000 blocks, interframe delay adjusted to 250ms, keyframe "
                    "delay 12500ms"),
              1u);
    // The counters still hold the 85000 case's values, because the last case, 95000, leaves the
    // delays and counters as they were.
    EXPECT_EQ(PerformanceCounters::instance().get("RTSC.InterframeMs"), 666);
    EXPECT_EQ(PerformanceCounters::instance().get("RTSC.KeyFramePeriodMs"), 33333);
}

// 60000 stretches the frame delay to 250 ms. A backlog of exactly half, 50000, is not above half
// and ends the throttled state.
TEST_F(BacklogRateControlTest, BacklogAtHalfEndsTheStretch) {
    m_control.backlogControl(60000, m_pacing);
    ASSERT_TRUE(m_control.throttled());
    m_control.backlogControl(50000, m_pacing);
    EXPECT_FALSE(m_control.throttled());
    EXPECT_EQ(m_pacing.interFrameDelayMs, 250) << "no measurement yet: the delay stays";
}

// Dropping begins at 100001. At 80000 the room is 0.2 of the limit, so the key-frame period
// becomes 5000 / 0.2 = 25000. Leaving at 40000, which is below half as well, restores the plain
// delays. The frame delay follows the frame rate configured at that moment: 1000 / 4 = 250 ms.
TEST_F(BacklogRateControlTest, LeavingDroppingWhileStretchedRestoresThePlainFrameDelay) {
    m_control.backlogControl(100001, m_pacing);
    m_control.backlogControl(80000, m_pacing);  // stretched while dropping
    ASSERT_TRUE(m_control.droppingFrames());
    ASSERT_TRUE(m_control.throttled());
    ASSERT_EQ(m_pacing.keyFramePeriodMs, 25000);
    m_configuration.m_framesPerSecond = 4;
    m_control.backlogControl(40000, m_pacing);
    EXPECT_FALSE(m_control.droppingFrames());
    EXPECT_EQ(m_pacing.interFrameDelayMs, 250);
    EXPECT_EQ(m_pacing.keyFramePeriodMs, 5000);
}

TEST_F(BacklogRateControlTest, LimitBeyondTheSignedRangeCountsAsItsLargestValue) {
    m_configuration.m_channel.m_maxBlocksInMemory = 0xFFFFFFFFu;
    m_control.backlogControl(0, m_pacing);
    EXPECT_FALSE(m_control.droppingFrames());
    // With the limit clamped to the largest int32 value, a backlog of that value equals the limit
    // and is not above it.
    m_control.backlogControl(std::numeric_limits<std::int32_t>::max(), m_pacing);
    EXPECT_FALSE(m_control.droppingFrames());
}

TEST_F(BacklogRateControlTest, PendingBlocksComeFromTheMessageStream) {
    m_host.pending = 4321;
    EXPECT_EQ(m_control.dataBlocksPending(), 4321);
}

// Limit 500 against a first sample averaging 700 bytes per ms. Over-bandwidth time runs from the
// first call: at 2000 ms nothing is sent, at 2500 ms the quality falls from -25 to -31. Once under
// the limit, each further 2001 ms climbs 2.
TEST_F(BacklogRateControlTest, QualityFallsAfterTwoSecondsAboveTheLimitAndClimbsStepByStep) {
    m_configuration.m_bandwidthLimit = 500;
    // This update opens the first sample, so sample() below closes a full 1001 ms one.
    m_rates.update();
    sample(700 * 1001, 5);
    ASSERT_GT(m_rates.byteRateAverage(), 500);

    m_control.adjustQualityToBandwidth();
    EXPECT_TRUE(m_control.overBandwidth());
    TestClock::advance(1000);
    m_control.adjustQualityToBandwidth();
    TestClock::advance(1000);
    m_control.adjustQualityToBandwidth();
    EXPECT_TRUE(m_host.sentQualities.empty()) << "2000 ms is not more than 2000 ms";
    TestClock::advance(500);
    m_control.adjustQualityToBandwidth();
    EXPECT_EQ(m_host.sentQualities, (std::vector<std::int32_t>{-31}));

    // An empty second sample brings the average to (700 + 0) / 2 = 350.
    sample(0, 0);  // the average falls to 350
    ASSERT_LT(m_rates.byteRateAverage(), 500);
    m_control.adjustQualityToBandwidth();
    EXPECT_FALSE(m_control.overBandwidth());
    // In each round the call at 2000 ms is not late enough and the one at 2001 ms climbs. Four
    // rounds give only three climbs: -25 is the top step, so the fourth sends nothing.
    for (int i = 0; i < 4; ++i) {
        TestClock::advance(2000);
        m_control.adjustQualityToBandwidth();
        TestClock::advance(1);
        m_control.adjustQualityToBandwidth();
    }
    EXPECT_EQ(m_host.sentQualities, (std::vector<std::int32_t>{-31, -29, -27, -25}));
    EXPECT_EQ(m_configuration.m_encodings[2], -25);
}

// The next step is the sooner of the rate sample's end and the quality step; each run that
// falls on a due step takes it, so none is due right after a run.
TEST_F(BacklogRateControlTest, TheNextBandwidthStepIsTheSampleEndOrTheQualityStep) {
    // No sample or quality time base has been started yet, so no step is scheduled.
    EXPECT_EQ(m_control.msUntilBandwidthStep(), -1);
    m_control.adjustToBandwidth(m_pacing);  // begins a sample and the quality's time base
    EXPECT_EQ(m_control.msUntilBandwidthStep(), 1001);
    TestClock::advance(1001);
    EXPECT_EQ(m_control.msUntilBandwidthStep(), 0);
    m_control.adjustToBandwidth(m_pacing);
    EXPECT_EQ(m_rates.byteRates().size(), 1u);
    // The second sample started at 1001 ms and ends at 2002 ms. The quality step at 2001 ms is the
    // sooner of the two.
    EXPECT_EQ(m_control.msUntilBandwidthStep(), 1000) << "the quality step, 2001 ms on";
    TestClock::advance(1000);
    m_control.adjustToBandwidth(m_pacing);
    EXPECT_EQ(m_control.msUntilBandwidthStep(), 1) << "the second sample's end";
    TestClock::advance(1);
    m_control.adjustToBandwidth(m_pacing);
    EXPECT_EQ(m_rates.byteRates().size(), 2u);
    // The quality step was taken at 2001 ms and the third sample began at 2002 ms. Its end, 1001
    // ms away, is the next step.
    EXPECT_EQ(m_control.msUntilBandwidthStep(), 1001);
}

// Without an RFB connection, a stream over the default limit sends no quality to the host, and the
// configured third encoding keeps -25.
TEST_F(BacklogRateControlTest, QualityStepsAreTrackedButNotSentWithoutAnRfbConnection) {
    m_host.rfbConnection = false;
    m_rates.update();
    sample(700 * 1001, 5);
    m_control.adjustQualityToBandwidth();
    TestClock::advance(2001);
    m_control.adjustQualityToBandwidth();
    EXPECT_TRUE(m_host.sentQualities.empty());
    EXPECT_EQ(m_configuration.m_encodings[2], -25);
}

// -30 is not one of the steps the other cases walk (-31, -29, -27, -25). Although 100 bytes per ms
// is under the limit and would call for a climb, the value stays untouched.
TEST_F(BacklogRateControlTest, ConfiguredQualityOutsideTheStepsIsLeftAlone) {
    m_configuration.m_encodings[2] = -30;
    m_rates.update();
    sample(100 * 1001, 5);
    m_control.adjustQualityToBandwidth();
    TestClock::advance(2001);
    m_control.adjustQualityToBandwidth();
    EXPECT_TRUE(m_host.sentQualities.empty());
    EXPECT_EQ(m_configuration.m_encodings[2], -30);
}

// The first sample's 9 bytes per ms is under the effective limit of 10. The second sample lifts
// the average to (9 + 20) / 2 = 14.5, which is over it.
TEST_F(BacklogRateControlTest, BandwidthLimitOfZeroActsAsTen) {
    m_configuration.m_bandwidthLimit = 0;
    m_rates.update();
    sample(9 * 1001, 1);
    m_control.adjustQualityToBandwidth();
    EXPECT_FALSE(m_control.overBandwidth());
    sample(20 * 1001, 1);  // average 14.5
    m_control.adjustQualityToBandwidth();
    EXPECT_TRUE(m_control.overBandwidth());
}

TEST_F(BacklogRateControlTest, FrameDelayFollowsTheHeadroomOverTheBytesPerFrame) {
    // 10 bytes per ms, 10 frames per sample, limit 10: headroom (800 - 614.4) / 20 = 9.28 frames
    // of 1.001 kB; above the current 10 per second, so a sixth: 1000 / 1.5451 = 647 ms.
    m_configuration.m_bandwidthLimit = 10;
    m_rates.update();
    m_rates.addBytes(10 * 1001);
    for (int i = 0; i < 10; ++i) m_rates.addFrame();
    TestClock::advance(1001);
    // No update call comes first: adjustFrameRateToBandwidth closes the open sample itself before
    // computing the delay.
    m_control.adjustFrameRateToBandwidth(m_pacing);
    EXPECT_EQ(m_pacing.interFrameDelayMs, 647);
    EXPECT_EQ(m_rates.throttleStart(), 0u) << "the stream is within the limit";
}

// At 10 bytes per ms against a limit of 500 the headroom is far above 10 frames per second. The
// delay returns to the plain 1000 / 10 = 100 ms, not the 400 it held.
TEST_F(BacklogRateControlTest, AmpleHeadroomGivesThePlainFrameDelay) {
    m_configuration.m_bandwidthLimit = 500;
    m_pacing.interFrameDelayMs = 400;
    m_rates.update();
    sample(10 * 1001, 10);
    m_control.adjustFrameRateToBandwidth(m_pacing);
    EXPECT_EQ(m_pacing.interFrameDelayMs, 100);
}

// Each sample carries about 700 kB for one frame against a limit of 10, so the headroom is
// negative and every run doubles the delay from 100. 25600 is still under 30000 and doubles once
// more to 51200, after which it stays.
TEST_F(BacklogRateControlTest, NegativeHeadroomDoublesTheDelayUntilThirtySeconds) {
    m_configuration.m_bandwidthLimit = 10;
    m_rates.update();
    std::vector<std::int32_t> delays;
    for (int i = 0; i < 11; ++i) {
        m_rates.addBytes(700 * 1001);
        m_rates.addFrame();
        TestClock::advance(1001);
        m_control.adjustFrameRateToBandwidth(m_pacing);
        delays.push_back(m_pacing.interFrameDelayMs);
    }
    EXPECT_EQ(delays, (std::vector<std::int32_t>{200, 400, 800, 1600, 3200, 6400, 12800, 25600,
                                                 51200, 51200, 51200}));
    EXPECT_NE(m_rates.throttleStart(), 0u) << "above the limit: throttling has begun";
}

TEST_F(BacklogRateControlTest, TinyPositiveTargetGivesTheLongestDelayNotAnOverflow) {
    // 13.007 bytes per ms against the limit 10 leaves a headroom of 0.0425 frames of 13 kB.
    m_configuration.m_bandwidthLimit = 10;
    m_rates.update();
    sample(13020, 1);
    m_control.adjustFrameRateToBandwidth(m_pacing);
    // The division by the tiny headroom would exceed any sensible delay; the result is held at the
    // longest delay instead.
    EXPECT_EQ(m_pacing.interFrameDelayMs, BacklogRateControl::kLongestFrameDelayMs);
}

TEST_F(BacklogRateControlTest, NoMeasurementOrNoFrameSizeLeavesTheDelay) {
    m_control.adjustFrameRateToBandwidth(m_pacing);
    EXPECT_EQ(m_pacing.interFrameDelayMs, 100);
    // Frames were counted in samples without bytes only: no size per frame is known.
    m_rates.update();
    sample(0, 10);
    // The bytes land in a sample with no frames. The last sample, closed by the adjustment below,
    // has one frame and no bytes.
    m_rates.addBytes(5000);
    TestClock::advance(1001);
    m_rates.update();
    m_rates.addFrame();
    TestClock::advance(1001);
    m_control.adjustFrameRateToBandwidth(m_pacing);
    ASSERT_EQ(m_rates.ratioOfTotals(), 0.0);
    EXPECT_EQ(m_pacing.interFrameDelayMs, 100);
}

}  // namespace
