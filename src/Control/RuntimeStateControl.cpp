#include "Control/RuntimeStateControl.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "Control/ConfigurationFile.h"
#include "Control/PerformanceCounters.h"
#include "VncAgent/RfbMsg.h"
#include "VncAgent/RfbSocket.h"
#include "common/KWDateTime.h"
#include "common/KwMsgResult.h"
#include "logging/FileLog.h"
#include "logging/winErrorText.h"
#include "platform/win32.h"

namespace {

// The longest wait of a pass while recording, and the soonest a pass that left work comes back.
constexpr std::uint32_t kRecordingWaitMs = 100;
constexpr std::uint32_t kSelectFailureSleepMs = 500;
constexpr std::uint32_t kUnexpectedErrorPauseMs = 500;
// Error values of a helper socket failure that mean the helper has gone.
constexpr int kBrokenPipe = 32;
constexpr int kNoSuchFile = 2;
constexpr std::int32_t kLongestSelectMs = 500;
// Without its wake socket the loop cannot be woken: its waits are this short then.
constexpr std::uint32_t kUnwokenWaitMs = 100;
constexpr std::uint64_t kHelperRestartDeferMs = 7000;
// Failed helper handshakes in a row before the recorder is told that screen data cannot come.
constexpr int kNoticeAfterFailures = 5;
constexpr std::uint64_t kBacklogPeriodMs = 10'000;
constexpr std::uint64_t kCounterDumpPeriodMs = 60'000;
constexpr std::uint64_t kIdleProbePeriodMs = 1000;
constexpr int kSendNoTokens = 1001;
// The counter dump's lines carry this tag wherever the statement stands.
constexpr const char* kCounterDumpTag = "RuntimeStateControl[196]";

// Recorder time of the present moment in milliseconds since 1 January 1989 UTC.
std::uint64_t recorderTimeMs() {
    kw::KWDateTime now;
    now.nowUtc();
    return static_cast<std::uint64_t>(now.seconds()) * 1000 +
           static_cast<std::uint64_t>(now.millisecond());
}

}  // namespace

// The loop's local timers and what one pass hands to the next.
class RuntimeStateControl::PassTimers {
public:
    explicit PassTimers(std::uint64_t now) : tenSeconds(now), sixtySeconds(now), oneSecond(now) {}

    std::uint64_t lastPassTick = 0;
    std::uint64_t tenSeconds;
    std::uint64_t sixtySeconds;
    std::uint64_t oneSecond;
    std::int32_t lastBacklog = 0;
    int lastSendResult = 0;
    bool restart = false;
};

RuntimeStateControl::RuntimeStateControl(ConfigurationFile& configuration,
                                         std::atomic<std::int32_t>& runState,
                                         Collaborators collaborators)
    : m_configuration(configuration),
      m_runState(runState),
      m_recorder(std::move(collaborators.recorder)),
      m_helper(std::move(collaborators.helper)),
      m_modes(std::move(collaborators.modes)),
      m_backlog(std::move(collaborators.backlog)) {
    m_recorder->attach(*this);
    m_helper->attach(*this);
}

void RuntimeStateControl::requestStop() {
    m_stopRequested = true;
    m_wake.signal();
}

void RuntimeStateControl::run() {
    LOG_INFO("RuntimeStateControl run");
    if (!m_wake.open()) {
        LOG_WARNING("No wake socket (GLE %d): the loop looks for work every %u ms",
                    WSAGetLastError(), kUnwokenWaitMs);
    }
    waitForUptime();
    m_runState = RUN_STARTING;
    // A service stopped during the uptime wait makes no recorder connection: it would open the
    // setup pipe that the next start of the service is meant to report on.
    if (!m_stopRequested) m_recorder->open();
    const std::uint64_t now = GetTickCount64();
    m_lastKeyFrameTick = now;
    m_lastFrameRequestTick = now;
    m_runState = RUN_RUNNING;
    m_pacing.interFrameDelayMs = 1000 / m_configuration.frameRateDivisor();
    m_pacing.keyFramePeriodMs =
        static_cast<std::int32_t>(m_configuration.m_secondsPerKeyFrame) * 1000;

    PassTimers timers(now);
    while (guardedPass(timers)) {
    }
    endLoop(timers.restart);
}

void RuntimeStateControl::waitForUptime() {
    const std::uint64_t uptime = GetTickCount64();
    if (uptime >= kMinimumUptimeMs) return;
    const auto remaining = static_cast<std::uint32_t>(kMinimumUptimeMs - uptime);
    LOG_INFO("Sleeping for %d ms until 90s machine uptime", static_cast<int>(remaining));
    sleepUnlessStopped(remaining);
}

bool RuntimeStateControl::guardedPass(PassTimers& timers) {
    // Each failure of the helper link skips the rest of the pass; the supervision restarts a
    // broken link and the next pass applies the mode again.
    try {
        const bool goOn = pass(timers);
        if (const int suppressed = m_unexpectedErrors.end()) {
            LOG_ERROR("Unexpected error in the main loop: %s (suppressed %d times)",
                      m_lastUnexpectedError.c_str(), suppressed);
        }
        return goOn;
    } catch (const RfbMsg::ScreenDimChangedPushBack&) {
        const bool script =
            m_configuration.m_channel.m_detectType == ChannelConfiguration::kDetectScript;
        if (!script || m_modes->recording()) m_modes->onScreenDimensionChange();
        if (!script) m_modes->setModeChangePending();
    } catch (const RfbSocket::OperationExpiredError&) {
        onHelperError();
    } catch (const RfbSocket::ClientDisconnectedPushBack&) {
        onHelperError();
    } catch (const RfbMsg::UnknownRfbMsgPushBack&) {
        onHelperError();
    } catch (const RfbMsg::BadEncodingStateError&) {
        onHelperError();
    } catch (const RfbMsg::StreamCorruptedError&) {
        onHelperError();
    } catch (const std::system_error& e) {
        onHelperSocketError(e);
    } catch (const std::exception& e) {
        onUnexpectedError(e.what());
    } catch (...) {
        onUnexpectedError("an exception of an unknown type");
    }
    return true;
}

void RuntimeStateControl::onHelperSocketError(const std::system_error& error) {
    PerformanceCounters::instance().add(1, "RfbConn.SocketError");
    const int value = error.code().value();
    LOG_ERROR("err %d (%s) occured while reading from orbexh socket", value, error.what());
    if (value == kBrokenPipe || value == kNoSuchFile) LOG_ERROR("orbexh disconnected");
    m_modes->setModeChangePending();
}

void RuntimeStateControl::onUnexpectedError(const std::string& what) {
    // Nothing of the pass is trusted after it; the next pass starts afresh after a short pause,
    // and a failure that comes back pass after pass is written once until a pass succeeds.
    if (!m_unexpectedErrors.running() || what != m_lastUnexpectedError) {
        if (const int suppressed = m_unexpectedErrors.end()) {
            LOG_ERROR("Unexpected error in the main loop: %s (suppressed %d times)",
                      m_lastUnexpectedError.c_str(), suppressed);
        }
        LOG_ERROR("Unexpected error in the main loop: %s", what.c_str());
        m_lastUnexpectedError = what;
    }
    m_unexpectedErrors.occur();
    expectPause();
    sleepUnlessStopped(kUnexpectedErrorPauseMs);
}

void RuntimeStateControl::onHelperError() {
    // A broken link fails every pass until the supervision has made a new one.
    if (m_helperErrors.occur()) LOG_WARNING("orbexh error");
    m_modes->setModeChangePending();
}

bool RuntimeStateControl::pass(PassTimers& timers) {
    if (m_stopRequested) return false;
    checkInterrupted(GetTickCount64(), timers.lastPassTick);

    fd_set readSet;
    fd_set writeSet;
    if (m_recorder->connectionState() == CONN_DISCONNECTED) {
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        m_recorder->connectionStep(1, readSet, writeSet);
    }
    const int selectResult = waitForSockets(readSet, writeSet, timers);
    // A failed wait tells nothing of the helper socket.
    m_helper->socketWaited(selectResult >= 0 && m_sockets.isRead("vnc"),
                           selectResult > 0 && m_sockets.readReady("vnc", readSet));
    m_recorder->connectionStep(selectResult, readSet, writeSet);

    const std::uint64_t now = GetTickCount64();
    const int helperStatus = m_helper->status();
    superviseHelper(now, helperStatus);
    PerformanceCounters::instance().add(1, "RTSC.ThreadHeartbeat");

    const bool recording = m_modes->recording();
    if (selectResult != 0) {
        if (helperStatus == 1 && m_sockets.readReady("vnc", readSet)) m_helper->pump(recording);
        if (m_recorder->connectionState() == CONN_CONNECTED) {
            if (m_sockets.readReady("recread", readSet)) m_recorder->onReadable();
            if (!m_sockets.isWrite("recwrite") || m_sockets.writeReady("recwrite", writeSet)) {
                timers.lastSendResult = m_recorder->onWritable();
                if (timers.lastSendResult != 0) m_sockets.removeNamedSocket(true, "recwrite");
                // A pass sends a bounded number of blocks; with tokens and blocks left the loop
                // comes back as soon as the socket can take more, not at the wait's time-out.
                if (timers.lastSendResult == kw::KWMSG_SUCCESS) m_recorder->watchWhileSendsWait();
            }
        }
    }
    if (helperStatus == 1 && m_helper->hasConnection()) m_helper->pump(m_modes->recording());
    if (timers.lastSendResult == kSendNoTokens) {
        PerformanceCounters::instance().add(1, "RTSC.NoTokens");
    }
    paceFrames(now, helperStatus);

    if (m_recorder->restartRequested()) {
        timers.restart = true;
        return false;
    }
    if (m_recorder->connectionState() == CONN_CONNECTED && forwardQueuedEvent()) {
        m_recorder->watchWhileSendsWait();
    }
    const std::uint32_t detectType = m_configuration.m_channel.m_detectType;
    if (m_modes->modeChangePending() || detectType == ChannelConfiguration::kDetectScreenActivity)
        m_modes->applyModeChange();
    if (intervalElapsed(timers.tenSeconds, kBacklogPeriodMs)) {
        timers.lastBacklog = m_backlog->dataBlocksPending();
        m_backlog->backlogControl(timers.lastBacklog, m_pacing);
    }
    if (intervalElapsed(timers.sixtySeconds, kCounterDumpPeriodMs)) {
        PerformanceCounters::instance().set(m_recorder->connectionState(), "RTSC.ConnectState");
        dumpCounters();
    }
    if (detectType == ChannelConfiguration::kDetectScreenActivity && helperStatus == 1 &&
        m_helper->hasProtocolClient() && intervalElapsed(timers.oneSecond, kIdleProbePeriodMs)) {
        m_helper->requestIdleTime();
    }
    m_modes->processSessionEvents();
    if (m_modes->recording()) {
        if (!m_backlog->throttled()) m_backlog->adjustToBandwidth(m_pacing);
        if (detectType != ChannelConfiguration::kDetectScript) m_modes->splitCallWhenDue();
    }
    return true;
}

void RuntimeStateControl::checkInterrupted(std::uint64_t now, std::uint64_t& lastPassTick) {
    const std::uint64_t seconds = (now - lastPassTick) / 1000;
    if (lastPassTick != 0 && seconds > kInterruptedSeconds && !m_pauseExpected &&
        m_modes->recording()) {
        postEvent(SESSION_EVENT_SERVICE_INTERRUPTED, std::to_string(seconds));
        LOG_INFO("Service interrupted for %ds", static_cast<int>(seconds));
    }
    lastPassTick = now;
    m_pauseExpected = false;
}

namespace {

std::uint64_t msUntil(std::uint64_t now, std::uint64_t due) { return due > now ? due - now : 0; }

}  // namespace

std::uint32_t RuntimeStateControl::waitTimeoutMs(const PassTimers& timers) {
    if (m_wake.socket() == INVALID_SOCKET) return kUnwokenWaitMs;
    const bool recording = m_modes->recording();
    // While recording from a connected helper the frame requests set the pace.
    if (recording && m_helper->socketConnected()) {
        if (timers.lastBacklog == 0) return kRecordingWaitMs;
        return static_cast<std::uint32_t>(
            std::clamp(m_pacing.interFrameDelayMs, 0, kLongestSelectMs));
    }
    // Otherwise the loop waits for its sockets, its wake socket and the next timer that has work:
    // a timer runs out 1 ms after its period, as intervalElapsed counts it. Blocks queued for the
    // recorder need no timer: the recorder socket announces both its room and the recorder's
    // tokens.
    const std::uint64_t now = GetTickCount64();
    std::uint64_t soonest = std::min(msUntil(now, timers.tenSeconds + kBacklogPeriodMs + 1),
                                     msUntil(now, timers.sixtySeconds + kCounterDumpPeriodMs + 1));
    const auto sooner = [&soonest](std::int64_t ms) {
        if (ms >= 0) soonest = std::min(soonest, static_cast<std::uint64_t>(ms));
    };
    sooner(m_recorder->msUntilNextStep());
    if (m_vncRestartDeferTick != 0) {
        soonest =
            std::min(soonest, msUntil(now, m_vncRestartDeferTick + kHelperRestartDeferMs + 1));
    } else if (m_modes->someoneLoggedIn() && !m_helper->socketConnected()) {
        // A helper link that is down (also right after a restart that failed) is seen by the
        // supervision of the next pass, which starts its restart delay.
        soonest = std::min<std::uint64_t>(soonest, kRecordingWaitMs);
    }
    const std::uint32_t detectType = m_configuration.m_channel.m_detectType;
    if (detectType == ChannelConfiguration::kDetectScreenActivity && m_helper->socketConnected()) {
        soonest = std::min(soonest, msUntil(now, timers.oneSecond + kIdleProbePeriodMs + 1));
    }
    if (recording) {
        // Recording without the helper: the bandwidth measure keeps its samples, the call is
        // split on time, and no wait is long enough to count as an interruption of the service.
        if (!m_backlog->throttled()) sooner(m_backlog->msUntilBandwidthStep());
        if (detectType != ChannelConfiguration::kDetectScript) sooner(m_modes->msUntilCallSplit());
        soonest = std::min<std::uint64_t>(soonest, kInterruptedSeconds * 1000);
    }
    if (m_modes->modeChangePending()) soonest = std::min<std::uint64_t>(soonest, kRecordingWaitMs);
    if (m_recorder->connectionState() == CONN_CONNECTED) {
        std::lock_guard lock(m_eventLock);
        if (!m_pendingEvents.empty()) soonest = 0;
    }
    return static_cast<std::uint32_t>(soonest);
}

int RuntimeStateControl::waitForSockets(fd_set& readSet, fd_set& writeSet,
                                        const PassTimers& timers) {
    fd_set errorSet;
    SOCKET highest = m_sockets.fillSets(readSet, writeSet, errorSet);
    const SOCKET wake = m_wake.socket();
    if (wake != INVALID_SOCKET && readSet.fd_count < FD_SETSIZE) {
        FD_SET(wake, &readSet);
        highest = std::max(highest, wake);
    }
    const std::uint32_t timeoutMs = waitTimeoutMs(timers);
    if (highest == 0) {
        sleepUnlessStopped(timeoutMs);
        return 0;
    }
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(timeoutMs / 1000);
    timeout.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    int result = select(static_cast<int>(highest + 1), &readSet, &writeSet, &errorSet, &timeout);
    if (result > 0 && wake != INVALID_SOCKET && FD_ISSET(wake, &readSet)) {
        // The wake is no socket of the loop's steps: they see only their own.
        m_wake.drain();
        FD_CLR(wake, &readSet);
        --result;
    }
    if (result > 0) m_sockets.markFailedWritable(errorSet, writeSet);
    if (result == -1) {
        const int cError = errno;
        const int winError = WSAGetLastError();
        LOG_ERROR("select fails, errno %u, GLE %d [%s], 500ms sleep", static_cast<unsigned>(cError),
                  winError, winErrorText(static_cast<std::uint32_t>(winError)).c_str());
        sleepUnlessStopped(kSelectFailureSleepMs);
    }
    return result;
}

bool RuntimeStateControl::helperHealthy(int helperStatus) const {
    return helperStatus == 1 && m_helper->hasConnection() &&
           (m_helper->vncConnected() || m_helper->connectFailures() > 4) &&
           m_helper->hasProtocolClient() && m_helper->socketConnected();
}

void RuntimeStateControl::superviseHelper(std::uint64_t now, int helperStatus) {
    const FileLog::ThreadFold folded(&m_helperFailure);
    if (m_vncRestartDeferTick == 0 && m_modes->someoneLoggedIn() && !helperHealthy(helperStatus)) {
        m_helperFailure.begin();
        LOG_INFO("Found VNC processing not running, setting restart defer timer");
        m_vncRestartDeferTick = now;
        m_sockets.removeNamedSocket(false, "vnc");
    }
    if (m_vncRestartDeferTick == 0 || now - m_vncRestartDeferTick <= kHelperRestartDeferMs) return;
    LOG_INFO("VNC restart defer expired, restarting");
    if (helperHealthy(helperStatus)) {
        LOG_INFO("VNC already running");
    } else {
        if (m_helper->hasConnection() && !m_helper->socketConnected() && m_helper->vncConnected()) {
            LOG_INFO("rfb socket disconnected");
        }
        reconnectVnc(true);
    }
    m_vncRestartDeferTick = 0;
}

void RuntimeStateControl::reconnectVnc(bool restartHelper) {
    const FileLog::ThreadFold folded(&m_helperFailure);
    m_helperFailure.beginAttempt();
    m_helper->reconnect(restartHelper);
    if (m_helper->vncConnected()) {
        m_helperFailure.end();
        if (const int suppressed = m_helperErrors.end()) {
            LOG_WARNING("orbexh error (suppressed %d times)", suppressed);
        }
        if (m_clientNoticeRaised) {
            m_recorder->clearClientNotice();
            m_clientNoticeRaised = false;
        }
        return;
    }
    if (m_helper->connectFailures() >= kNoticeAfterFailures && !m_clientNoticeRaised) {
        LOG_WARNING("Failed to connect to orbexh after %d attempts", kNoticeAfterFailures);
        m_recorder->raiseClientNotice(
            "Unable to receive screen data.",
            "If the service was upgraded/restarted while the PC was locked,",
            "this is expected and recording should resume at next login.");
        m_clientNoticeRaised = true;
    }
}

void RuntimeStateControl::paceFrames(std::uint64_t now, int helperStatus) {
    const auto delay = static_cast<std::uint64_t>(std::max(0, m_pacing.interFrameDelayMs));
    if (now - m_lastFrameRequestTick <= delay) return;
    m_lastFrameRequestTick = now;
    if (!m_modes->recording() || helperStatus != 1 || !m_helper->hasProtocolClient()) return;
    const auto keyFramePeriod = static_cast<std::uint64_t>(std::max(0, m_pacing.keyFramePeriodMs));
    const bool full = now - m_lastKeyFrameTick > keyFramePeriod;
    if (full) m_lastKeyFrameTick = now;
    // A link whose handshake failed answers each request with a line.
    const FileLog::ThreadFold folded(&m_helperFailure);
    m_helper->requestUpdate(full);
}

void RuntimeStateControl::sleepUnlessStopped(std::uint32_t ms) {
    const std::uint64_t start = GetTickCount64();
    while (!m_stopRequested) {
        const std::uint64_t elapsed = GetTickCount64() - start;
        if (elapsed >= ms) return;
        const auto left = static_cast<std::uint32_t>(ms - elapsed);
        const SOCKET wake = m_wake.socket();
        if (wake == INVALID_SOCKET) {
            Sleep(std::min(left, kUnwokenWaitMs));
            continue;
        }
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(wake, &readSet);
        timeval timeout{};
        timeout.tv_sec = static_cast<long>(left / 1000);
        timeout.tv_usec = static_cast<long>((left % 1000) * 1000);
        if (select(static_cast<int>(wake + 1), &readSet, nullptr, nullptr, &timeout) > 0) {
            m_wake.drain();
        }
    }
}

void RuntimeStateControl::endLoop(bool restart) {
    m_helperFailure.end();
    LOG_INFO("RuntimeStateControl thread shutting down");
    m_runState = RUN_STOPPING;
    m_helper->end();
    m_runState = restart ? RUN_STOPPED_FOR_RESTART : RUN_STOPPED;
}

void RuntimeStateControl::postEvent(std::uint16_t code, const std::string& text) {
    {
        std::lock_guard lock(m_eventLock);
        m_pendingEvents.push_back(SessionEvent{code, text, recorderTimeMs()});
    }
    m_wake.signal();
}

bool RuntimeStateControl::forwardQueuedEvent() {
    SessionEvent event;
    {
        std::lock_guard lock(m_eventLock);
        if (m_pendingEvents.empty()) return false;
        event = std::move(m_pendingEvents.front());
        m_pendingEvents.pop_front();
    }
    if (event.code != SESSION_EVENT_NONE) m_recorder->queueSessionEvent(event);
    return true;
}

bool RuntimeStateControl::intervalElapsed(std::uint64_t& lastTick, std::uint64_t ms) {
    const std::uint64_t now = GetTickCount64();
    if (now - lastTick <= ms) return false;
    lastTick = now;
    return true;
}

void RuntimeStateControl::dumpCounters() {
    for (const std::string& text : PerformanceCounters::instance().formatTable()) {
        LOG_INFO_TAGGED(kCounterDumpTag, "%s", text.c_str());
    }
}

void RuntimeStateControl::sendLogToRecorder(const std::string& level, const std::string& text) {
    m_recorder->sendLogLine(level, text);
}
