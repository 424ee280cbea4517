// The recorder connection state machine of the runtime controller: one step per loop pass brings
// the recorder connection from disconnected through hello, client id and login to connected, each
// step only when the recorder socket is ready for it, with a reconnect delay that doubles after
// failures (1 .. 128 s) and an 8 s limit per attempt. It also posts the recorder connect and
// disconnect session events. Time is the recorder clock in whole seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Control/NamedSockets.h"
#include "Control/RecorderLink.h"
#include "KwAgent/ConnectionSteps.h"
#include "common/KWDateTime.h"
#include "logging/RepeatedLine.h"

class ConnectionStateMachine {
public:
    using EventPoster = std::function<void(std::uint16_t code, const std::string& text)>;

    // Seconds an attempt may take from its connect to the login response.
    static constexpr std::uint32_t kAttemptTimeoutSec = 8;
    // The delay after a session that reached CONN_CONNECTED ends.
    static constexpr std::int32_t kSessionEndDelaySec = 8;
    // A delay up to this value is doubled after a failure.
    static constexpr std::int32_t kLastDoubledDelaySec = 64;

    ConnectionStateMachine(ConnectionSteps& steps, const NamedSockets& sockets,
                           EventPoster postEvent);

    // The loop begins: the first connect follows one second later.
    void start();
    // One step, with the outcome of this pass's select().
    void connectionStep(int selectResult, const fd_set& readSet, const fd_set& writeSet);

    int state() const { return m_connectionState; }
    // Milliseconds until a step falls due that no socket announces: the next connect, the end of
    // an attempt, a time-out of the connection, or at once for a connection that was lost; -1
    // when none can.
    std::int64_t msUntilNextStep() const;
    std::int32_t reconnectDelay() const { return m_reconnectDelay; }

    static const char* stateName(int state);

private:
    static std::uint32_t nowSeconds();
    // The recorder clock in milliseconds.
    static std::int64_t nowMs();
    void moveTo(int state);
    void doubleDelay();
    void stepDisconnected(std::uint32_t now);
    // The connect was refused: the delay doubles and the state stays CONN_DISCONNECTED.
    void connectFailed();
    // The step failed: back to CONN_DISCONNECTED after the connection's disconnect.
    void fail(bool doubled);

    ConnectionSteps& m_steps;
    const NamedSockets& m_sockets;
    EventPoster m_postEvent;
    int m_connectionState = CONN_DISCONNECTED;
    kw::KWDateTime m_lastConnectAttempt;
    std::int32_t m_reconnectDelay = 1;
    RepeatedLine m_notYetConnecting;
};
