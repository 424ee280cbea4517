// The byte layer under the transport: reads an exact number of bytes from a non-blocking TCP
// socket within a time-out, and writes so that the caller is never blocked for long (what the
// socket cannot take goes into the connection's MsgQueue, which is emptied, oldest bytes first,
// at the start of the next send). Holds the time-outs of every wait of the transport; they are
// kept in milliseconds so that tests can make them short.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/win32.h"

namespace kw {

class MsgQueue;

class SockWrap {
public:
    static constexpr int kTimeoutClasses = 11;
    // One of the byte ranges that a gathered send writes in turn, as if they were joined.
    using Piece = std::span<const std::uint8_t>;

    SockWrap() { m_sendTimeoutMs.fill(60'000); }
    virtual ~SockWrap() = default;

    // 1: all count bytes read; 0 or -1: the connection is broken or the rest did not come in
    // time. Called after a wait reported the socket readable.
    int recvBytes(SOCKET s, std::uint8_t* buffer, std::size_t count, bool mainConnection,
                  MsgQueue* queue);
    // count: all written; -2: all or the rest went into the queue; -1: failure or time-out.
    int sendBytes(SOCKET s, const std::uint8_t* data, std::size_t count, int timeoutClass,
                  MsgQueue* queue);
    // sendBytes for the bytes of the pieces in order, written with gathered sends (no join copy)
    // and queued, when the socket cannot take them, as one packet. Answers their total count.
    int sendPieces(SOCKET s, std::span<const Piece> pieces, int timeoutClass, MsgQueue* queue);
    // One gathered send that never waits, of the pieces' bytes after the first skip of them: the
    // number of bytes the socket took, or SOCKET_ERROR with the Winsock error set.
    static int sendOnce(SOCKET s, std::span<const Piece> pieces, std::size_t skip);
    // 1: the queue is empty; 0: the socket would block; -1: a send failed.
    int flushQueue(SOCKET s, MsgQueue* queue);
    // 1: writable (or the wait failed: the next send reports it); -1: time-out.
    int waitWritable(SOCKET s, int milliseconds, MsgQueue* queue, std::uint32_t* waited);
    // Waits for readability; 1 readable, 0 time-out, -1 failure. waited as above.
    static int waitReadable(SOCKET s, int milliseconds, std::uint32_t* waited);
    static int peerPort(SOCKET s);

    void setSelectTimeout(int seconds, int milliseconds);
    void setSelectTimeoutMs(int milliseconds) { m_selectTimeoutMs = milliseconds; }
    void setSendTimeout(int seconds, int timeoutClass);
    void setSendTimeoutMs(int milliseconds, int timeoutClass);
    void setAllSendTimeoutsMs(int milliseconds) { m_sendTimeoutMs.fill(milliseconds); }
    // The other-connection read time-out := 15 s; the main one := 15 s when not yet set.
    void setDefaultReadTimeouts();
    void setReadTimeoutMs(int milliseconds) { m_readTimeoutMs = milliseconds; }
    void setMainReadTimeoutMs(int milliseconds) { m_mainReadTimeoutMs = milliseconds; }

    int selectTimeoutMs() const { return m_selectTimeoutMs; }
    int readTimeoutMs(bool mainConnection) const;
    int sendTimeoutMs(int timeoutClass) const;

    // The text of a Winsock error, for the queue's error and the log.
    static const char* errorText(int wsaError);

protected:
    // The most buffers one gathered send hands to the socket: a run of 64 records, each a header
    // and a payload.
    static constexpr std::size_t kMaxSendBuffers = 128;

    int m_selectTimeoutMs = 10'000;
    int m_readTimeoutMs = 15'000;
    int m_mainReadTimeoutMs = -1;  // not set
    std::array<int, kTimeoutClasses> m_sendTimeoutMs{};
};

}  // namespace kw
