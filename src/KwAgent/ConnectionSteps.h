// The steps by which the recorder connection is brought up and watched, as the controller's
// connection state machine drives them. KWConnection implements them; tests of the machine give
// it a scripted fake.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class ConnectionSteps {
public:
    virtual ~ConnectionSteps() = default;

    // Each answers 1 when the step succeeded.
    virtual int recConnectNonBlock() = 0;
    // The connect under way has failed (refused, or the peer cannot be reached); the socket is
    // then closed. Asked once the socket is writable or has an error.
    virtual bool connectRefused() = 0;
    virtual int sendInit() = 0;
    virtual int getConfirm() = 0;
    virtual int sendLogin() = 0;
    // The KWMSG code of the login response.
    virtual int getAuthResponse() = 0;

    // Closes the main connection, then clientDisconnected.
    virtual void disconnect() = 0;
    // The bookkeeping of a lost connection (it also closes what is still open).
    virtual void clientDisconnected() = 0;
    virtual bool hasUsableChannelId() const = 0;
    // True when a connection without a ping for too long has just been closed.
    virtual bool checkPingTimeout() = 0;
    // True when a connection on which a record began to arrive and did not arrive whole within
    // the receive time-out has just been closed.
    virtual bool checkRecordTimeout() = 0;
    // Milliseconds until the ping or a record of the logged-in connection can run out of time;
    // -1 when nothing can.
    virtual std::int64_t msUntilTimeout() const = 0;
    // Logged in (a login was sent and the connection was not lost since).
    virtual bool connected() const = 0;
};
