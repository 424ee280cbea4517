#include "Control/RecordingModeControl.h"

#include <utility>
#include <vector>

#include "Control/ConfigurationFile.h"
#include "Control/PerformanceCounters.h"
#include "Control/RecordingHost.h"
#include "Control/RuntimeStateControl.h"
#include "Control/SessionEvent.h"
#include "common/MsgHeader.h"
#include "common/MsgReader.h"
#include "logging/FileLog.h"
#include "platform/win32.h"

namespace {

constexpr std::int32_t kLogon = 1;
constexpr std::int32_t kLogoff = 2;
constexpr std::int32_t kLocked = 1;
constexpr std::int32_t kUnlocked = 2;
constexpr std::int32_t kConsoleConnect = 1;
constexpr std::int32_t kConsoleDisconnect = 2;

}  // namespace

RecordingModeControl::RecordingModeControl(ConfigurationFile& configuration, RecordingHost& host)
    : m_configuration(configuration), m_host(host) {}

void RecordingModeControl::startRecording() {
    if (m_recording) {
        LOG_ERROR("startRecording double call");
        return;
    }
    PerformanceCounters::instance().set(1, "RTSC.recording");
    m_host.recordingStarted();
    m_recording = true;
    m_callStartTick = GetTickCount64();
}

void RecordingModeControl::stopRecording() {
    if (!m_recording) {
        LOG_ERROR("stopRecording double call");
        return;
    }
    m_host.stopCurrentCall();
    PerformanceCounters::instance().set(0, "RTSC.recording");
    m_recording = false;
}

void RecordingModeControl::stopIfRecording() {
    if (m_recording) stopRecording();
}

void RecordingModeControl::startIfStopped() {
    if (!m_recording) startRecording();
}

void RecordingModeControl::applyModeChange() {
    const std::uint32_t detectType = m_configuration.m_channel.m_detectType;
    const int helperStatus = m_host.helperStatus();
    if (detectType != ChannelConfiguration::kDetectScreenActivity) {
        LOG_INFO(
            "applyModeChange detectType %d m_requestedRecordState %u m_recording %u vncStatus %d",
            static_cast<int>(detectType), static_cast<unsigned>(m_requestedRecordState.load()),
            static_cast<unsigned>(m_recording), helperStatus);
    }
    m_modeChangePending = false;
    switch (detectType) {
        case ChannelConfiguration::kDetectOn: {
            const std::int32_t request = m_requestedRecordState.exchange(REQUEST_NONE);
            // A stop request ends the call whatever the helper's state: a recording left running
            // while the helper restarts would go on with screen data the recorder asked not to get.
            if (request == REQUEST_STOP) stopIfRecording();
            if (request == REQUEST_START) {
                stopIfRecording();
                startRecording();
            }
            break;
        }
        case ChannelConfiguration::kDetectOff:
            stopIfRecording();
            break;
        case ChannelConfiguration::kDetectScript: {
            const std::int32_t request = m_requestedRecordState.exchange(REQUEST_NONE);
            // The script mode toggles: any application while recording ends the call.
            if (m_recording) {
                stopRecording();
            } else if (request == REQUEST_START) {
                startRecording();
            }
            break;
        }
        case ChannelConfiguration::kDetectScreenActivity: {
            const bool active =
                m_idleSeconds <= m_configuration.m_channel.m_inactivityTimeout && m_someoneLoggedIn;
            if (active) startIfStopped();
            if (!active) stopIfRecording();
            break;
        }
        default:
            break;
    }
}

void RecordingModeControl::onScreenDimensionChange() {
    PerformanceCounters::instance().add(1, "RTSC.ScreenDimChange");
    LOG_INFO("Received Screen Dimension Change. Restarting call");
    stopIfRecording();
    startRecording();
}

std::uint64_t RecordingModeControl::callLimitMs() const {
    return static_cast<std::uint64_t>(m_configuration.m_channel.m_maxCallDuration) * 1000;
}

void RecordingModeControl::splitCallWhenDue() {
    if (!m_recording) return;
    if (!RuntimeStateControl::intervalElapsed(m_callStartTick, callLimitMs())) return;
    stopRecording();
    startRecording();
}

std::int64_t RecordingModeControl::msUntilCallSplit() const {
    if (!m_recording) return -1;
    const std::uint64_t due = m_callStartTick + callLimitMs() + 1;
    const std::uint64_t now = GetTickCount64();
    return due > now ? static_cast<std::int64_t>(due - now) : 0;
}

void RecordingModeControl::requestStartWhenLoggedIn() {
    if (m_someoneLoggedIn) {
        m_requestedRecordState = REQUEST_START;
        m_modeChangePending = true;
    } else {
        LOG_INFO("requestRecordStart: denied, noone is logged in");
    }
}

void RecordingModeControl::requestRecordStart() {
    std::lock_guard lock(m_eventLock);
    requestStartWhenLoggedIn();
}

void RecordingModeControl::requestRecordStop() {
    std::lock_guard lock(m_eventLock);
    m_requestedRecordState = REQUEST_STOP;
    m_modeChangePending = true;
}

void RecordingModeControl::onRemoteCallStart() {
    m_requestedRecordState = REQUEST_START;
    if (m_someoneLoggedIn) applyModeChange();
}

void RecordingModeControl::onRemoteCallStop() {
    m_requestedRecordState = REQUEST_STOP;
    if (m_someoneLoggedIn) applyModeChange();
}

void RecordingModeControl::changeQualityConfig(std::span<const std::uint8_t> payload) {
    if (payload.size() < kConfigPayloadLength) {
        LOG_INFO("ChangeQualityConfig: configuration of %u bytes is too short, ignored",
                 static_cast<unsigned>(payload.size()));
        return;
    }
    // The reader takes whole messages: the fields keep their offsets behind an empty header.
    std::vector<std::uint8_t> message(kw::MSG_HEADER_SIZE);
    message.insert(message.end(), payload.begin(), payload.begin() + kConfigPayloadLength);
    ChangeQualityConfig(kw::MsgReader::config(message));
}

void RecordingModeControl::ChangeQualityConfig(const kw::RecorderConfig& config) {
    ConfigurationFile& settings = m_configuration;
    const std::uint16_t oldRemoveWallpaper = settings.m_removeWallpaper;
    const std::uint16_t oldBitsPerPixel = settings.m_bitsPerPixel;
    const std::uint16_t oldFramesPerSecond = settings.m_framesPerSecond;
    const std::uint32_t oldDetectType = settings.m_channel.m_detectType;

    LOG_INFO(
        "ChangeQualityConfig: bpp %u det %u enc %u fps %u ito %u mxd %u rwa %u spk %u ntp %u "
        "bwl %u",
        config.bpp, static_cast<unsigned>(config.det), config.enc, config.fps,
        static_cast<unsigned>(config.ito), config.mxd, static_cast<unsigned>(config.rwa),
        config.spk, static_cast<unsigned>(config.ntp), config.bwl);

    std::uint32_t maxCallDuration = config.mxd;
    if (static_cast<std::int32_t>(maxCallDuration) < kMinimumConfigSeconds) {
        LOG_INFO(
            "Requested max call duration %u is smaller than the minimum %u, clipping to minimum",
            maxCallDuration, static_cast<unsigned>(kMinimumConfigSeconds));
        maxCallDuration = kMinimumConfigSeconds;
    }
    std::uint32_t inactivityTimeout = config.ito;
    if (inactivityTimeout < static_cast<std::uint32_t>(kMinimumConfigSeconds)) {
        LOG_INFO(
            "Requested inactivity timeout %u is smaller than the minimum %u, clipping to minimum",
            inactivityTimeout, static_cast<unsigned>(kMinimumConfigSeconds));
        inactivityTimeout = kMinimumConfigSeconds;
    }

    settings.m_bitsPerPixel = static_cast<std::uint16_t>(config.bpp);
    // A frame rate of 0 would leave the frame pacing without a divisor.
    const auto framesPerSecond = static_cast<std::uint16_t>(config.fps);
    settings.m_framesPerSecond = framesPerSecond == 0 ? 1 : framesPerSecond;
    settings.m_secondsPerKeyFrame = static_cast<std::uint16_t>(config.spk);
    settings.m_removeWallpaper = config.rwa;
    settings.m_bandwidthLimit = static_cast<std::uint16_t>(config.bwl);
    settings.m_channel.set(config.det, maxCallDuration, inactivityTimeout, config.ntp);
    settings.save();

    const bool bitsPerPixelChanged = settings.m_bitsPerPixel != oldBitsPerPixel;
    if (bitsPerPixelChanged && m_host.hasRfbConnection()) {
        // Updates already requested arrive in the old format, and their lengths would be read with
        // the new pixel size: a new connection shakes hands with the new format instead.
        LOG_INFO("Bits per pixel changed to %u, reconnecting to orbexh",
                 static_cast<unsigned>(settings.m_bitsPerPixel));
        m_host.reconnectHelper(false);
    }
    if (settings.m_removeWallpaper == oldRemoveWallpaper && !bitsPerPixelChanged &&
        settings.m_framesPerSecond == oldFramesPerSecond && config.det == oldDetectType) {
        return;
    }
    switch (config.det) {
        case ChannelConfiguration::kDetectOn:
            requestRecordStart();
            break;
        case ChannelConfiguration::kDetectOff:
        case ChannelConfiguration::kDetectScreenActivity:
            requestRecordStop();
            break;
        case ChannelConfiguration::kDetectScript:
            m_requestedRecordState = REQUEST_STOP;
            break;
        default:
            break;
    }
    m_modeChangePending = true;
    PerformanceCounters::instance().set(config.det, "RTSC.Mode");
}

void RecordingModeControl::setSlot(Slot Slots::*slot, std::int32_t state, const std::string& text) {
    {
        std::lock_guard lock(m_eventLock);
        m_slots.*slot = Slot{state, text};
    }
    m_host.wakeLoop();
}

void RecordingModeControl::setLogonState(bool loggedOn, const std::string& user) {
    setSlot(&Slots::logon, loggedOn ? kLogon : kLogoff, user);
}

void RecordingModeControl::setLockState(bool locked, const std::string& user) {
    setSlot(&Slots::lock, locked ? kLocked : kUnlocked, user);
}

void RecordingModeControl::onConsoleConnect(const std::string& user) {
    setSlot(&Slots::console, kConsoleConnect, user);
}

void RecordingModeControl::onConsoleDisconnect(const std::string& user) {
    setSlot(&Slots::console, kConsoleDisconnect, user);
}

void RecordingModeControl::onSuspend() {
    {
        std::lock_guard lock(m_eventLock);
        m_slots.console.state = kConsoleSuspend;
    }
    m_host.wakeLoop();
}

void RecordingModeControl::onResume() {
    {
        std::lock_guard lock(m_eventLock);
        m_slots.console.state = kConsoleResume;
    }
    m_host.wakeLoop();
}

void RecordingModeControl::processSessionEvents() {
    // The slots are taken under the lock and acted on without it: the pause and the helper start
    // below would otherwise hold the service manager's control thread for many seconds.
    Slots slots;
    {
        std::lock_guard lock(m_eventLock);
        slots = std::exchange(m_slots, Slots{});
    }
    if (slots.console.state == kConsoleResume && m_userPresent) m_someoneLoggedIn = true;

    if (slots.logon.state == kLogon || slots.lock.state == kUnlocked ||
        slots.console.state == kConsoleConnect ||
        (slots.console.state == kConsoleResume && m_userPresent)) {
        runStartGroup(slots);
    }
    if (slots.logon.state == kLogoff || slots.lock.state == kLocked ||
        slots.console.state == kConsoleDisconnect || slots.console.state == kConsoleSuspend) {
        runStopGroup(slots);
    }
}

void RecordingModeControl::runStartGroup(const Slots& slots) {
    if (m_host.helperStatus() != 1) {
        // After an unlock, a console connect or a resume the desktop needs a moment before the
        // helper can read it; a logon does not.
        if (slots.lock.state == kUnlocked || slots.console.state == kConsoleConnect ||
            slots.console.state == kConsoleResume) {
            Sleep(kHelperStartPauseMs);
            m_host.expectPause();
        }
        m_host.reconnectHelper(true);
    }
    if (m_requestedRecordState != REQUEST_NONE) m_modeChangePending = true;
    if (slots.logon.state == kLogon) {
        m_host.postEvent(SESSION_EVENT_LOGON, slots.logon.text);
        m_someoneLoggedIn = true;
        m_userName = slots.logon.text;
        m_userPresent = true;
    }
    if (slots.lock.state == kUnlocked) {
        m_host.postEvent(SESSION_EVENT_UNLOCK, "");
        m_someoneLoggedIn = true;
        m_userPresent = true;
    }
    if (slots.console.state == kConsoleConnect) {
        m_host.postEvent(SESSION_EVENT_CONSOLE_CONNECT, slots.console.text);
        m_someoneLoggedIn = true;
        m_userName = slots.console.text;
        m_userPresent = true;
    }
    if (m_configuration.m_channel.m_detectType == ChannelConfiguration::kDetectOn) {
        requestStartWhenLoggedIn();
    }
    m_host.clearHelperFailures();
}

void RecordingModeControl::runStopGroup(const Slots& slots) {
    // The script's call starts again when the user is back.
    if (m_recording &&
        m_configuration.m_channel.m_detectType == ChannelConfiguration::kDetectScript) {
        m_requestedRecordState = REQUEST_START;
    }
    stopIfRecording();
    m_host.endHelper();
    m_host.clearHelperFailures();
    if (slots.logon.state == kLogoff) {
        m_host.postEvent(SESSION_EVENT_LOGOFF, slots.logon.text);
        m_someoneLoggedIn = false;
        m_userName.clear();
        m_userPresent = false;
    }
    if (slots.lock.state == kLocked) {
        m_host.postEvent(SESSION_EVENT_LOCK, "");
        m_someoneLoggedIn = false;
        m_userPresent = false;
    }
    if (slots.console.state == kConsoleDisconnect) {
        m_host.postEvent(SESSION_EVENT_CONSOLE_DISCONNECT, slots.console.text);
        m_someoneLoggedIn = false;
        m_userPresent = false;
    }
    if (slots.console.state == kConsoleSuspend) {
        // m_userPresent stays, so that the resume knows whether someone was there.
        m_someoneLoggedIn = false;
        m_host.expectPause();
    }
}
