/*
 * Drives the recorder connection one step per loop pass. In CONN_DISCONNECTED it waits out the
 * reconnect delay and then starts a non-blocking connect; each handshake state acts only when
 * select() reports the recorder socket ready for its direction. A failed step drops back to
 * CONN_DISCONNECTED, and most failures double the delay. An attempt older than kAttemptTimeoutSec
 * is cut off before the switch. msUntilNextStep() turns m_lastConnectAttempt and m_reconnectDelay
 * into the loop's wait, and start() must run before the first step.
 */
#include "Control/ConnectionStateMachine.h"

#include <algorithm>

#include "Control/SessionEvent.h"
#include "common/KwMsgResult.h"
#include "logging/FileLog.h"

ConnectionStateMachine::ConnectionStateMachine(ConnectionSteps& steps, const NamedSockets& sockets,
                                               EventPoster postEvent)
    : m_steps(steps), m_sockets(sockets), m_postEvent(std::move(postEvent)) {}

const char* ConnectionStateMachine::stateName(int state) {
    switch (state) {
        case CONN_DISCONNECTED:
            return "CONN_DISCONNECTED";
        case CONN_SENDINIT:
            return "CONN_SENDINIT";
        case CONN_GETCONFIRM:
            return "CONN_GETCONFIRM";
        case CONN_SENDLOGIN:
            return "CONN_SENDLOGIN";
        case CONN_GETLOGINRSP:
            return "CONN_GETLOGINRSP";
        case CONN_CONNECTED:
            return "CONN_CONNECTED";
        default:
            return "UNKNOWN";
    }
}

std::uint32_t ConnectionStateMachine::nowSeconds() {
    kw::KWDateTime now;
    now.nowUtc();
    return now.seconds();
}

std::int64_t ConnectionStateMachine::nowMs() {
    kw::KWDateTime now;
    now.nowUtc();
    return static_cast<std::int64_t>(now.seconds()) * 1000 + now.millisecond();
}

std::int64_t ConnectionStateMachine::msUntilNextStep() const {
    const std::int64_t last = m_lastConnectAttempt.seconds();
    std::int64_t dueSecond;
    switch (m_connectionState) {
        case CONN_DISCONNECTED:
            dueSecond = last + m_reconnectDelay;
            break;
        case CONN_CONNECTED:
            return m_steps.connected() ? m_steps.msUntilTimeout() : 0;
        default:
            // An attempt times out only once now exceeds last + 8, that is, at second last + 9.
            // With last = 100, the step is due at 109000 ms.
            dueSecond = last + kAttemptTimeoutSec + 1;
            break;
    }
    const std::int64_t now = nowMs();
    // A clock that went back makes the step due at once, as the step itself counts it.
    if (now < last * 1000) return 0;
    // Example: disconnected with last = 100 and a delay of 4, at 102300 ms the wait is 104000 -
    // 102300 = 1700.
    return std::max<std::int64_t>(0, dueSecond * 1000 - now);
}

void ConnectionStateMachine::start() {
    m_lastConnectAttempt.nowUtc();
    m_reconnectDelay = 1;
    m_connectionState = CONN_DISCONNECTED;
}

void ConnectionStateMachine::moveTo(int state) {
    LOG_INFO("%s -> %s", stateName(m_connectionState), stateName(state));
    m_connectionState = state;
}

void ConnectionStateMachine::doubleDelay() {
    // Delays run 1, 2, 4 .. 64, then 128. A delay of 128 is above the limit and stays at 128.
    if (m_reconnectDelay <= kLastDoubledDelaySec) m_reconnectDelay *= 2;
}

void ConnectionStateMachine::fail(bool doubled) {
    moveTo(CONN_DISCONNECTED);
    m_steps.disconnect();
    if (doubled) doubleDelay();
}

void ConnectionStateMachine::stepDisconnected(std::uint32_t now) {
    const std::uint32_t last = m_lastConnectAttempt.seconds();
    // A clock that went back connects at once. The 64-bit sum keeps last + delay from wrapping
    // near the top of the unsigned range.
    const bool clockWentBack = now < last;
    if (!clockWentBack &&
        static_cast<std::int64_t>(now) < static_cast<std::int64_t>(last) + m_reconnectDelay) {
        if (m_notYetConnecting.occur()) LOG_INFO("Not yet connecting to recorder");
        return;
    }
    if (const int suppressed = m_notYetConnecting.end()) {
        LOG_INFO("Not yet connecting to recorder (suppressed %d times)", suppressed);
    }
    // The attempt's start is stamped before the connect, so the kAttemptTimeoutSec limit counts
    // from here.
    m_lastConnectAttempt.setFromSeconds(now, 0);
    LOG_INFO("Connecting to recorder");
    if (m_steps.recConnectNonBlock() == 1) {
        moveTo(CONN_SENDINIT);
        return;
    }
    connectFailed();
}

void ConnectionStateMachine::connectFailed() {
    doubleDelay();
    LOG_INFO("recConnectNonBlock fail, reconnect timeout");
}

void ConnectionStateMachine::connectionStep(int selectResult, const fd_set& readSet,
                                            const fd_set& writeSet) {
    const std::uint32_t now = nowSeconds();
    if (m_connectionState != CONN_DISCONNECTED && m_connectionState != CONN_CONNECTED &&
        static_cast<std::int64_t>(now) >
            static_cast<std::int64_t>(m_lastConnectAttempt.seconds()) + kAttemptTimeoutSec) {
        LOG_WARNING("Connection attempt timed out -> CONN_DISCONNECTED");
        // A timed-out attempt skips moveTo() and its log line, and it does not double the delay.
        // The switch below then runs stepDisconnected() in the same pass, which reconnects at once
        // if the delay has passed; for example, a delay of 2 after a 9-second attempt.
        m_steps.clientDisconnected();
        m_connectionState = CONN_DISCONNECTED;
    }
    // Readiness is tested only when select() reported something. A zero result means select()
    // timed out, and both sets are ignored.
    const bool writable = selectResult != 0 && m_sockets.writeReady("recwrite", writeSet);
    const bool readable = selectResult != 0 && m_sockets.readReady("recread", readSet);
    switch (m_connectionState) {
        case CONN_DISCONNECTED:
            stepDisconnected(now);
            break;
        case CONN_SENDINIT:
            if (!writable) break;
            // A refused connect is a failed attempt like one refused at once.
            if (m_steps.connectRefused()) {
                moveTo(CONN_DISCONNECTED);
                connectFailed();
            } else if (m_steps.sendInit() == 1) {
                moveTo(CONN_GETCONFIRM);
            } else {
                // A failed hello drops the connection without doubling the delay, unlike the
                // failures in the steps below.
                m_steps.disconnect();
                moveTo(CONN_DISCONNECTED);
            }
            break;
        case CONN_GETCONFIRM:
            if (!readable) break;
            if (m_steps.getConfirm() == 1) {
                moveTo(CONN_SENDLOGIN);
            } else {
                fail(true);
            }
            break;
        case CONN_SENDLOGIN:
            if (!writable) break;
            if (m_steps.sendLogin() == 1) {
                moveTo(CONN_GETLOGINRSP);
            } else {
                fail(true);
            }
            break;
        case CONN_GETLOGINRSP:
            if (!readable) break;
            if (m_steps.getAuthResponse() == kw::KWMSG_SUCCESS) {
                moveTo(CONN_CONNECTED);
                if (m_steps.hasUsableChannelId()) m_postEvent(SESSION_EVENT_RECORDER_CONNECT, "");
                // A session that reached CONN_CONNECTED reconnects 8 s after it ends, whatever
                // delay had built up during the failures before it.
                m_reconnectDelay = kSessionEndDelaySec;
            } else {
                fail(true);
            }
            break;
        case CONN_CONNECTED:
            // Either check may close the connection, and connected() reports that in this same
            // pass.
            m_steps.checkPingTimeout();
            m_steps.checkRecordTimeout();
            if (!m_steps.connected()) {
                m_reconnectDelay = kSessionEndDelaySec;
                moveTo(CONN_DISCONNECTED);
                if (m_steps.hasUsableChannelId())
                    m_postEvent(SESSION_EVENT_RECORDER_DISCONNECT, "");
            }
            break;
        default:
            break;
    }
}
