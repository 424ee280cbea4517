// The connection between one server instance and its client: a connected AF_UNIX SOCK_SEQPACKET
// socket carrying one packet per pipe message. Shared by the end that owns it and any call in
// progress on it; the socket closes when the last of them lets go.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "PipeFd.h"
#include "platform/win32/pipe.h"

namespace orbex::platform {

class PipeChannel {
public:
    explicit PipeChannel(PipeFd socket) : m_socket(std::move(socket)) {}

    // Reads (the rest of) one message. Returns ERROR_SUCCESS; ERROR_MORE_DATA in message mode
    // when the buffer was too small (the rest waits for the next read); ERROR_NO_DATA when
    // noWait and nothing has arrived; ERROR_BROKEN_PIPE once the peer has gone and all is read.
    DWORD read(void* buffer, DWORD size, DWORD* got, bool messageMode, bool noWait);
    // Sends one message. ERROR_SUCCESS with *written = size, or 0 when noWait and the pipe has
    // no room now; ERROR_NO_DATA when the peer has gone.
    DWORD write(const void* buffer, DWORD size, DWORD* written, bool noWait);
    // Waits until the peer has read everything written.
    DWORD flush();
    // True when the peer closed its end (its messages may still wait to be read).
    bool peerClosed() const;
    // The process that connected the peer's end (0 when unknown).
    DWORD peerProcessId() const;
    // Ends the connection for both sides; the peer reads the end of the pipe.
    void shutdown();

private:
    PipeFd m_socket;
    std::mutex m_readLock;     // one reader at a time owns the rest of a message
    std::vector<char> m_rest;  // unread part of the current message
    std::size_t m_restOffset = 0;
    bool m_restIsMessage = false;  // a message (possibly empty) is being handed out
};

}  // namespace orbex::platform
