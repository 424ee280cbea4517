#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Control/PerformanceCounters.h"
#include "Control/RecordingModeControl.h"
#include "ModesFakes.h"
#include "common/MsgHeader.h"
#include "platform/testing.h"

namespace {

using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;
using Events = std::vector<std::pair<std::uint16_t, std::string>>;

class RecordingModeControlTest : public ModesFixture {
protected:
    void setMode(std::uint32_t detectType) { m_configuration.m_channel.m_detectType = detectType; }

    // A user logs on and the pass that consumes it has run; the host's counts start over.
    void logOn(const std::string& user = "LAB/ann") {
        m_modes.setLogonState(true, user);
        m_modes.processSessionEvents();
        m_host.events.take();
    }

    // Runs one pass on its own thread, which is expected to pause for the helper start.
    std::thread passWithPause() {
        std::thread pass([this] { m_modes.processSessionEvents(); });
        EXPECT_TRUE(TestClock::waitForWaiters(1));
        return pass;
    }

    FakeRecordingHost m_host;
    RecordingModeControl m_modes{m_configuration, m_host};
};

struct ModeCase {
    std::uint32_t mode;
    std::int32_t request;
    int helper;
    bool recording;
    bool recordingAfter;
    int callStops;
    int recordingStarts;
    std::int32_t requestAfter;
};

TEST_F(RecordingModeControlTest, ApplyModeChangeByModeRequestHelperAndRecording) {
    const ModeCase cases[] = {
        // "On": a start request always begins a new call; a stop request ends it.
        {3, 0, 1, false, false, 0, 0, 0},
        {3, 0, 1, true, true, 0, 0, 0},
        {3, 1, 1, false, true, 0, 1, 0},
        {3, 1, 1, true, true, 1, 1, 0},
        {3, 1, 0, false, true, 0, 1, 0},
        {3, 2, 1, true, false, 1, 0, 0},
        {3, 2, 0, true, false, 1, 0, 0},
        {3, 2, 1, false, false, 0, 0, 0},
        // "Off": stops whatever the helper does; the request waits for another mode.
        {4, 0, 1, true, false, 1, 0, 0},
        {4, 0, 0, true, false, 1, 0, 0},
        {4, 1, 1, false, false, 0, 0, 1},
        {4, 2, 0, false, false, 0, 0, 2},
        // "Script": toggles; any application while recording ends the call.
        {10, 1, 1, false, true, 0, 1, 0},
        {10, 1, 1, true, false, 1, 0, 0},
        {10, 0, 1, true, false, 1, 0, 0},
        {10, 2, 1, false, false, 0, 0, 0},
        {10, 0, 0, false, false, 0, 0, 0},
        // Other values do nothing.
        {7, 1, 1, true, true, 0, 0, 1},
        {5, 2, 1, false, false, 0, 0, 2},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " request " << c.request << " helper " << c.helper
                     << " recording " << c.recording);
        FakeRecordingHost host;
        RecordingModeControl modes(m_configuration, host);
        setMode(c.mode);
        if (c.recording) modes.startRecording();
        // Nobody is logged on, so the recorder's requests are only stored.
        if (c.request == RecordingModeControl::REQUEST_START) modes.onRemoteCallStart();
        if (c.request == RecordingModeControl::REQUEST_STOP) modes.onRemoteCallStop();
        host.helperRunning = c.helper;
        host.recordingStarts = 0;

        modes.applyModeChange();
        EXPECT_EQ(modes.recording(), c.recordingAfter);
        EXPECT_EQ(host.callStops, c.callStops);
        EXPECT_EQ(host.recordingStarts, c.recordingStarts);
        EXPECT_EQ(modes.requestedRecordState(), c.requestAfter);
        EXPECT_FALSE(modes.modeChangePending());
    }
    EXPECT_EQ(count("double call"), 0u);
    EXPECT_EQ(
        count("applyModeChange detectType 3 m_requestedRecordState 1 m_recording 1 vncStatus 1"),
        1u);
}

TEST_F(RecordingModeControlTest, ScreenActivityRecordsWhileTheUserIsWithinTheInactivityTimeout) {
    setMode(ChannelConfiguration::kDetectScreenActivity);
    m_configuration.m_channel.m_inactivityTimeout = 90;
    m_modes.setIdleSeconds(0);
    m_modes.applyModeChange();
    EXPECT_FALSE(m_modes.recording()) << "nobody is logged on";

    logOn();
    m_modes.setIdleSeconds(90);
    m_modes.applyModeChange();
    EXPECT_TRUE(m_modes.recording());
    m_modes.setIdleSeconds(91);
    m_modes.applyModeChange();
    EXPECT_FALSE(m_modes.recording());
    m_modes.setIdleSeconds(0);
    m_modes.applyModeChange();
    EXPECT_TRUE(m_modes.recording());
    EXPECT_EQ(count("applyModeChange"), 0u) << "mode 11 applies on every pass without a line";
}

TEST_F(RecordingModeControlTest, LogonInModeOnStartsTheHelperAtOnceAndTheCallOnTheNextPass) {
    ScopedTestClock clock;
    setMode(ChannelConfiguration::kDetectOn);
    m_modes.setLogonState(true, "LAB/ann");
    m_modes.processSessionEvents();

    EXPECT_EQ(m_host.helperStarts, 1);
    EXPECT_EQ(m_host.pauses, 0) << "no pause before the helper after a logon";
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_LOGON, "LAB/ann"}}));
    EXPECT_TRUE(m_modes.someoneLoggedIn());
    EXPECT_EQ(m_modes.userName(), "LAB/ann");
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_START);
    EXPECT_TRUE(m_modes.modeChangePending());
    EXPECT_FALSE(m_modes.recording());

    m_modes.applyModeChange();
    EXPECT_TRUE(m_modes.recording());
    EXPECT_EQ(m_host.recordingStarts, 1);
    EXPECT_EQ(count("double call"), 0u);

    // A start request while recording ends the call and begins a new one.
    m_modes.onRemoteCallStart();
    EXPECT_TRUE(m_modes.recording());
    EXPECT_EQ(m_host.callStops, 1);
    EXPECT_EQ(m_host.recordingStarts, 2);
}

TEST_F(RecordingModeControlTest, ScriptCallEndsOnLockAndStartsAgainAfterTheUnlockPause) {
    ScopedTestClock clock;
    setMode(ChannelConfiguration::kDetectScript);
    logOn();
    m_modes.onRemoteCallStart();
    ASSERT_TRUE(m_modes.recording());

    m_modes.setLockState(true, "LAB/ann");
    m_modes.processSessionEvents();
    EXPECT_FALSE(m_modes.recording());
    EXPECT_EQ(m_host.callStops, 1);
    EXPECT_EQ(m_host.helperEnds, 1);
    EXPECT_FALSE(m_modes.someoneLoggedIn());
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_LOCK, ""}}));
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_START);

    m_modes.setLockState(false, "LAB/ann");
    std::thread pass = passWithPause();
    EXPECT_EQ(m_host.helperStarts, 1) << "the helper waits for the pause";
    TestClock::advance(RecordingModeControl::kHelperStartPauseMs);
    pass.join();
    EXPECT_EQ(m_host.helperStarts, 2);
    EXPECT_GE(m_host.pauses, 1);
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_UNLOCK, ""}}));
    EXPECT_TRUE(m_modes.someoneLoggedIn());
    EXPECT_TRUE(m_modes.modeChangePending());

    m_modes.applyModeChange();
    EXPECT_TRUE(m_modes.recording());
}

TEST_F(RecordingModeControlTest, ScriptStartRequestWaitsForTheLogon) {
    setMode(ChannelConfiguration::kDetectScript);
    m_modes.onRemoteCallStart();
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_START);
    EXPECT_FALSE(m_modes.recording());
    EXPECT_FALSE(m_modes.modeChangePending());

    m_modes.setLogonState(true, "LAB/ann");
    m_modes.processSessionEvents();
    EXPECT_TRUE(m_modes.modeChangePending()) << "the stored request is applied after the logon";
    m_modes.applyModeChange();
    EXPECT_TRUE(m_modes.recording());
}

TEST_F(RecordingModeControlTest, SuspendEndsTheHelperAndResumeRestartsItAfterThePause) {
    ScopedTestClock clock;
    setMode(ChannelConfiguration::kDetectOn);
    logOn();
    m_modes.applyModeChange();
    ASSERT_TRUE(m_modes.recording());

    m_modes.onSuspend();
    m_modes.processSessionEvents();
    EXPECT_FALSE(m_modes.recording());
    EXPECT_EQ(m_host.helperEnds, 1);
    EXPECT_FALSE(m_modes.someoneLoggedIn());
    EXPECT_TRUE(m_modes.userPresent());
    EXPECT_EQ(m_host.pauses, 1);
    EXPECT_TRUE(m_host.events.take().empty()) << "the control handler posts 12 and 13 itself";

    m_modes.onResume();
    std::thread pass = passWithPause();
    EXPECT_EQ(m_host.helperStarts, 1);
    TestClock::advance(RecordingModeControl::kHelperStartPauseMs);
    pass.join();
    EXPECT_EQ(m_host.helperStarts, 2);
    EXPECT_TRUE(m_modes.someoneLoggedIn());
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_START);
    EXPECT_TRUE(m_host.events.take().empty());
    m_modes.applyModeChange();
    EXPECT_TRUE(m_modes.recording());
}

TEST_F(RecordingModeControlTest, ResumeWithoutAUserBeforeTheSuspendStartsNothing) {
    m_modes.setLogonState(false, "LAB/ann");
    m_modes.processSessionEvents();
    m_modes.onResume();
    m_modes.processSessionEvents();
    EXPECT_FALSE(m_modes.someoneLoggedIn());
    EXPECT_EQ(m_host.helperStarts, 0);
}

TEST_F(RecordingModeControlTest, UnlockAndConsoleDisconnectInOnePassRunStartThenStopGroup) {
    setMode(ChannelConfiguration::kDetectOn);
    logOn();
    m_host.helperRunning = 1;
    m_modes.setLockState(false, "LAB/ann");
    m_modes.onConsoleDisconnect("LAB/ann");
    m_modes.processSessionEvents();
    EXPECT_EQ(m_host.events.take(),
              (Events{{SESSION_EVENT_UNLOCK, ""}, {SESSION_EVENT_CONSOLE_DISCONNECT, "LAB/ann"}}));
    EXPECT_FALSE(m_modes.someoneLoggedIn());
    EXPECT_EQ(m_host.helperEnds, 1);
}

TEST_F(RecordingModeControlTest, LockAndUnlockBeforeOnePassLeaveOnlyTheUnlock) {
    logOn();
    m_host.helperRunning = 1;
    m_modes.setLockState(true, "LAB/ann");
    m_modes.setLockState(false, "LAB/ann");
    m_modes.processSessionEvents();
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_UNLOCK, ""}}));
    EXPECT_EQ(m_host.helperEnds, 0);

    m_modes.processSessionEvents();
    EXPECT_TRUE(m_host.events.take().empty()) << "the slots were cleared";
}

TEST_F(RecordingModeControlTest, LogoffAndConsoleConnectCarryTheirUserAndSetPresence) {
    logOn("LAB/ann");
    m_modes.setLogonState(false, "LAB/ann");
    m_modes.processSessionEvents();
    EXPECT_EQ(m_modes.userName(), "");
    EXPECT_FALSE(m_modes.userPresent());
    m_host.helperRunning = 1;
    m_modes.onConsoleConnect("LAB/bob");
    m_modes.processSessionEvents();
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_LOGOFF, "LAB/ann"},
                                            {SESSION_EVENT_CONSOLE_CONNECT, "LAB/bob"}}));
    EXPECT_EQ(m_modes.userName(), "LAB/bob");
    EXPECT_TRUE(m_modes.someoneLoggedIn());
}

TEST_F(RecordingModeControlTest, SlotsStayWritableWhileAPassPausesForTheHelper) {
    ScopedTestClock clock;
    m_modes.setLockState(false, "");
    std::thread pass = passWithPause();
    auto setter = std::async(std::launch::async, [this] { m_modes.setLockState(true, ""); });
    EXPECT_EQ(setter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    TestClock::advance(RecordingModeControl::kHelperStartPauseMs);
    pass.join();
    setter.get();
    m_modes.processSessionEvents();
    EXPECT_EQ(m_host.events.take(), (Events{{SESSION_EVENT_UNLOCK, ""}, {SESSION_EVENT_LOCK, ""}}));
}

TEST_F(RecordingModeControlTest, StartRequestIsDeniedWhileNobodyIsLoggedOn) {
    m_modes.requestRecordStart();
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_NONE);
    EXPECT_FALSE(m_modes.modeChangePending());
    EXPECT_EQ(count("requestRecordStart: denied, noone is logged in"), 1u);

    m_modes.requestRecordStop();
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_STOP);
    EXPECT_TRUE(m_modes.modeChangePending());
}

TEST_F(RecordingModeControlTest, CallIsSplitOnceItHasLastedMaxCallDuration) {
    ScopedTestClock clock;
    setMode(ChannelConfiguration::kDetectOn);
    m_configuration.m_channel.m_maxCallDuration = 300;
    logOn();
    EXPECT_EQ(m_modes.msUntilCallSplit(), -1) << "nothing recorded";
    m_modes.applyModeChange();
    EXPECT_EQ(m_modes.msUntilCallSplit(), 300'001);
    TestClock::advance(300'000);
    m_modes.splitCallWhenDue();
    EXPECT_EQ(m_host.callStops, 0);
    EXPECT_EQ(m_modes.msUntilCallSplit(), 1);
    TestClock::advance(1);
    EXPECT_EQ(m_modes.msUntilCallSplit(), 0);
    m_modes.splitCallWhenDue();
    EXPECT_EQ(m_host.callStops, 1);
    EXPECT_EQ(m_host.recordingStarts, 2);
    EXPECT_TRUE(m_modes.recording());
    EXPECT_EQ(m_modes.msUntilCallSplit(), 300'001);
    TestClock::advance(300'000);
    m_modes.splitCallWhenDue();
    EXPECT_EQ(m_host.callStops, 1) << "the new call counts from its own start";
}

TEST_F(RecordingModeControlTest, ScreenSizeChangeRestartsTheCall) {
    const std::int32_t before = PerformanceCounters::instance().add(0, "RTSC.ScreenDimChange");
    m_modes.startRecording();
    m_modes.onScreenDimensionChange();
    EXPECT_TRUE(m_modes.recording());
    EXPECT_EQ(m_host.callStops, 1);
    EXPECT_EQ(m_host.recordingStarts, 2);
    EXPECT_EQ(PerformanceCounters::instance().get("RTSC.ScreenDimChange"), before + 1);
    EXPECT_EQ(count("Received Screen Dimension Change. Restarting call"), 1u);
    EXPECT_EQ(count("double call"), 0u);
}

TEST_F(RecordingModeControlTest, DoubleStartOrStopIsAnErrorThatChangesNothing) {
    m_modes.stopRecording();
    EXPECT_EQ(m_host.callStops, 0);
    m_modes.startRecording();
    m_modes.startRecording();
    EXPECT_EQ(m_host.recordingStarts, 1);
    EXPECT_EQ(count(" error ["), 2u);
    EXPECT_EQ(count("stopRecording double call"), 1u);
    EXPECT_EQ(count("startRecording double call"), 1u);
    EXPECT_EQ(PerformanceCounters::instance().get("RTSC.recording"), 1);
}

kw::RecorderConfig config(std::uint16_t det, std::uint32_t mxd, std::uint16_t ito) {
    kw::RecorderConfig c;
    c.det = det;
    c.mxd = mxd;
    c.ito = ito;
    c.bpp = 16;
    c.fps = 10;
    c.spk = 5;
    c.rwa = 0;
    c.enc = 7;
    c.ntp = 1;
    c.bwl = 500;
    return c;
}

TEST_F(RecordingModeControlTest, ConfigurationClipsShortLimitsAndSavesThem) {
    m_modes.ChangeQualityConfig(config(ChannelConfiguration::kDetectOff, 5, 3));
    EXPECT_EQ(count("Requested max call duration 5 is smaller than the minimum 10, clipping to "
                    "minimum"),
              1u);
    EXPECT_EQ(count("Requested inactivity timeout 3 is smaller than the minimum 10, clipping to "
                    "minimum"),
              1u);
    EXPECT_EQ(m_configuration.m_channel.m_maxCallDuration, 10u);
    EXPECT_EQ(m_configuration.m_channel.m_inactivityTimeout, 10u);

    ConfigurationFile saved;
    ASSERT_TRUE(saved.loadChannelSettings());
    EXPECT_EQ(saved.m_channel.m_maxCallDuration, 10u);
    EXPECT_EQ(saved.m_channel.m_inactivityTimeout, 10u);

    // A negative duration is short too.
    m_modes.ChangeQualityConfig(config(ChannelConfiguration::kDetectOff, 0xFFFFFFF0u, 600));
    EXPECT_EQ(m_configuration.m_channel.m_maxCallDuration, 10u);
    EXPECT_EQ(m_configuration.m_channel.m_inactivityTimeout, 600u);
}

TEST_F(RecordingModeControlTest, ConfigurationChangingOnlyTheEncodingIsLoggedAndSavedOnly) {
    kw::RecorderConfig c = config(ChannelConfiguration::kDetectOff, 600, 90);
    c.enc = 99;
    m_modes.ChangeQualityConfig(c);
    EXPECT_EQ(count("ChangeQualityConfig: bpp 16 det 4 enc 99 fps 10 ito 90 mxd 600 rwa 0 spk 5 "
                    "ntp 1 bwl 500"),
              1u);
    EXPECT_FALSE(m_modes.modeChangePending());
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_NONE);
    EXPECT_EQ(m_host.rfbReconnects, 0);
    ConfigurationFile saved;
    ASSERT_TRUE(saved.loadChannelSettings());
    EXPECT_EQ(saved.m_channel.m_maxCallDuration, 600u);
}

TEST_F(RecordingModeControlTest, ConfigurationRequestsFollowTheNewMode) {
    const struct {
        std::uint16_t det;
        bool loggedOn;
        std::int32_t request;
    } cases[] = {
        {ChannelConfiguration::kDetectOn, true, RecordingModeControl::REQUEST_START},
        {ChannelConfiguration::kDetectOn, false, RecordingModeControl::REQUEST_NONE},
        {ChannelConfiguration::kDetectScript, false, RecordingModeControl::REQUEST_STOP},
        {ChannelConfiguration::kDetectScreenActivity, true, RecordingModeControl::REQUEST_STOP},
        // Refused by the channel settings, yet the mode is applied (with the old one).
        {7, true, RecordingModeControl::REQUEST_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.det);
        m_configuration.m_channel.m_detectType = ChannelConfiguration::kDetectOff;
        FakeRecordingHost host;
        RecordingModeControl modes(m_configuration, host);
        if (c.loggedOn) {
            modes.setLogonState(true, "LAB/ann");
            modes.processSessionEvents();
        }
        modes.ChangeQualityConfig(config(c.det, 600, 90));
        EXPECT_EQ(modes.requestedRecordState(), c.request);
        EXPECT_TRUE(modes.modeChangePending());
        EXPECT_EQ(PerformanceCounters::instance().get("RTSC.Mode"), c.det);
        EXPECT_EQ(m_configuration.m_channel.m_detectType,
                  c.det == 7 ? ChannelConfiguration::kDetectOff : c.det);
    }
}

TEST_F(RecordingModeControlTest, NewBitsPerPixelReconnectsInsteadOfResendingThePixelFormat) {
    kw::RecorderConfig c = config(ChannelConfiguration::kDetectOff, 600, 90);
    c.bpp = 32;
    m_modes.ChangeQualityConfig(c);
    EXPECT_EQ(m_host.rfbReconnects, 0) << "no RFB connection to change";
    EXPECT_TRUE(m_modes.modeChangePending());

    m_host.rfbConnection = true;
    c.bpp = 8;
    m_modes.ChangeQualityConfig(c);
    EXPECT_EQ(m_configuration.m_bitsPerPixel, 8u);
    EXPECT_EQ(m_host.rfbReconnects, 1);
    EXPECT_EQ(m_host.helperStarts, 0) << "the helper itself keeps running";
    m_modes.ChangeQualityConfig(c);
    EXPECT_EQ(m_host.rfbReconnects, 1);
}

TEST_F(RecordingModeControlTest, ConfigurationFrameRateOfZeroIsStoredAsOne) {
    kw::RecorderConfig c = config(ChannelConfiguration::kDetectOff, 600, 90);
    c.fps = 0;
    m_modes.ChangeQualityConfig(c);
    EXPECT_EQ(m_configuration.m_framesPerSecond, 1u);
    c.fps = 0x10000;  // 0 once cut to 16 bits
    m_modes.ChangeQualityConfig(c);
    EXPECT_EQ(m_configuration.m_framesPerSecond, 1u);
}

TEST_F(RecordingModeControlTest, ConfigurationMessagePayloadIsReadAndApplied) {
    kw::KwMsg builder;
    std::vector<std::uint8_t> message(59);
    kw::RecorderConfig sent = config(ChannelConfiguration::kDetectScreenActivity, 1200, 45);
    sent.bpp = 8;
    sent.fps = 4;
    sent.spk = 9;
    sent.rwa = 1;
    sent.bwl = 250;
    ASSERT_TRUE(builder.buildConfig(message, sent));
    const std::span<const std::uint8_t> payload = std::span(message).subspan(kw::MSG_HEADER_SIZE);

    m_modes.changeQualityConfig(payload.first(payload.size() - 1));
    EXPECT_EQ(count("too short, ignored"), 1u);
    EXPECT_EQ(m_configuration.m_channel.m_detectType, ChannelConfiguration::kDetectOff);

    m_modes.changeQualityConfig(payload);
    EXPECT_EQ(m_configuration.m_channel.m_detectType, ChannelConfiguration::kDetectScreenActivity);
    EXPECT_EQ(m_configuration.m_channel.m_maxCallDuration, 1200u);
    EXPECT_EQ(m_configuration.m_channel.m_inactivityTimeout, 45u);
    EXPECT_EQ(m_configuration.m_bitsPerPixel, 8u);
    EXPECT_EQ(m_configuration.m_framesPerSecond, 4u);
    EXPECT_EQ(m_configuration.m_secondsPerKeyFrame, 9u);
    EXPECT_EQ(m_configuration.m_removeWallpaper, 1u);
    EXPECT_EQ(m_configuration.m_bandwidthLimit, 250u);
    EXPECT_EQ(m_modes.requestedRecordState(), RecordingModeControl::REQUEST_STOP);
    EXPECT_TRUE(m_modes.modeChangePending());
}

}  // namespace
