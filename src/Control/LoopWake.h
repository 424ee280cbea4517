// Ends the runtime controller's wait early: a loopback datagram socket that sends to itself. The
// loop waits on it beside its named sockets, so a stop request or a session event from another
// thread is seen at once instead of at the wait's time-out. The controller owns one; any thread
// may signal it.
#pragma once

#include <mutex>

#include "platform/win32.h"

class LoopWake {
public:
    LoopWake() = default;
    ~LoopWake();
    LoopWake(const LoopWake&) = delete;
    LoopWake& operator=(const LoopWake&) = delete;

    // Makes the socket once Winsock is started; false when it cannot be made.
    bool open();
    // Any thread: the next (or current) wait of the loop ends.
    void signal();
    // The loop, after its wait: takes what was signalled, so that the next wait waits again.
    void drain();
    // INVALID_SOCKET until open() has succeeded.
    SOCKET socket() const;

private:
    mutable std::mutex m_lock;
    SOCKET m_socket = INVALID_SOCKET;
};
