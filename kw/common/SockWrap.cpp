/*
 * Moves bytes between a non-blocking socket and the caller, with every wait bounded by select.
 * recvBytes alternates recv with waitReadable until count bytes are in. sendPieces first drains
 * the MsgQueue through flushQueue so that older bytes go first, then writes with gathered sends
 * through sendOnce. When the socket would block, it either hands the unsent tail to the queue or
 * waits in waitWritable against one budget taken from the time-out class. Byte counts, wait times
 * and errors are reported to the queue when one is given.
 */
#include "common/SockWrap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/LibraryOutput.h"
#include "common/MsgQueue.h"

namespace kw {
namespace {

// Negative times become 0, a poll. For example, 2500 ms gives 2 s and 500000 us.
timeval toTimeval(int ms) {
    if (ms < 0) ms = 0;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Waits for one socket; the time spent comes from the platform clock.
int waitFor(SOCKET s, bool write, int ms, std::uint32_t* waited) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = toTimeval(ms);
    const ULONGLONG start = GetTickCount64();
    // Winsock's select ignores its first argument, and the timeval bounds the wait. The tick count
    // measures the time spent even when select fails.
    const int rc = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv);
    if (waited) *waited = static_cast<std::uint32_t>(GetTickCount64() - start);
    return rc;
}

// WSAEINPROGRESS is treated like a full socket, so it leads to a wait or to queueing instead of a
// failure.
bool wouldBlock(int wsaError) { return wsaError == WSAEWOULDBLOCK || wsaError == WSAEINPROGRESS; }

}  // namespace

const char* SockWrap::errorText(int wsaError) {
    switch (wsaError) {
        case WSAEWOULDBLOCK:
            return "the operation would block";
        case WSAENOTSOCK:
            return "not a socket";
        case WSAECONNRESET:
            return "the connection was reset by the peer";
        case WSAECONNABORTED:
            return "the connection was aborted";
        case WSAENOTCONN:
            return "the socket is not connected";
        case WSAESHUTDOWN:
            return "the socket was shut down";
        case WSAETIMEDOUT:
            return "the connection timed out";
        case WSAECONNREFUSED:
            return "the connection was refused";
        case WSAENETUNREACH:
            return "the network is unreachable";
        case WSAEHOSTUNREACH:
            return "the host is unreachable";
        case WSAENOBUFS:
            return "no buffer space";
        case WSAEINVAL:
            return "invalid argument";
        default:
            return "socket failure";
    }
}

int SockWrap::readTimeoutMs(bool mainConnection) const {
    // An unset (negative) main time-out reads as 0, so each wait on the main connection only
    // polls.
    if (mainConnection) return m_mainReadTimeoutMs < 0 ? 0 : m_mainReadTimeoutMs;
    return m_readTimeoutMs;
}

int SockWrap::sendTimeoutMs(int timeoutClass) const {
    // An out-of-range class falls back to the last class here, whereas setSendTimeoutMs ignores
    // such a class.
    if (timeoutClass < 0 || timeoutClass >= kTimeoutClasses) timeoutClass = kTimeoutClasses - 1;
    return m_sendTimeoutMs[static_cast<std::size_t>(timeoutClass)];
}

void SockWrap::setSelectTimeout(int seconds, int milliseconds) {
    m_selectTimeoutMs = seconds * 1000 + milliseconds;
}

void SockWrap::setSendTimeout(int seconds, int timeoutClass) {
    setSendTimeoutMs(seconds * 1000, timeoutClass);
}

void SockWrap::setSendTimeoutMs(int milliseconds, int timeoutClass) {
    if (timeoutClass < 0 || timeoutClass >= kTimeoutClasses) return;
    m_sendTimeoutMs[static_cast<std::size_t>(timeoutClass)] = milliseconds;
}

void SockWrap::setDefaultReadTimeouts() {
    m_readTimeoutMs = 15'000;
    if (m_mainReadTimeoutMs < 0) m_mainReadTimeoutMs = 15'000;
}

int SockWrap::recvBytes(SOCKET s, std::uint8_t* buffer, std::size_t count, bool mainConnection,
                        MsgQueue* queue) {
    // Zero bytes count as read at once, without touching the socket.
    if (count == 0) return 1;
    int rc = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(count), 0);
    // recv gives 0 when the peer has closed and SOCKET_ERROR on failure; either value goes back to
    // the caller unchanged.
    if (rc < 1) {
        KW_LOG_INFO("Socket error read %d errno %d gle %d wsa %d", rc, errno,
                    static_cast<int>(GetLastError()), WSAGetLastError());
        return rc;
    }
    std::size_t got = static_cast<std::size_t>(rc);
    if (queue) queue->addReceived(got);
    while (got < count) {
        std::uint32_t waited = 0;
        const int ready = waitReadable(s, readTimeoutMs(mainConnection), &waited);
        if (queue) queue->addReadWait(waited);
        // A time-out and a failed wait both answer 0, and the bytes read so far stay in the
        // buffer.
        if (ready <= 0) return 0;
        rc = recv(s, reinterpret_cast<char*>(buffer + got), static_cast<int>(count - got), 0);
        if (rc < 1) {
            KW_LOG_INFO("Socket error %s", errorText(WSAGetLastError()));
            return rc;
        }
        got += static_cast<std::size_t>(rc);
        if (queue) queue->addReceived(static_cast<std::size_t>(rc));
    }
    return 1;
}

int SockWrap::sendBytes(SOCKET s, const std::uint8_t* data, std::size_t count, int timeoutClass,
                        MsgQueue* queue) {
    const Piece one[] = {Piece(data, count)};
    return sendPieces(s, one, timeoutClass, queue);
}

int SockWrap::sendPieces(SOCKET s, std::span<const Piece> pieces, int timeoutClass,
                         MsgQueue* queue) {
    std::size_t count = 0;
    for (const Piece& piece : pieces) count += piece.size();
    int budget = sendTimeoutMs(timeoutClass);
    // Nothing overtakes bytes that are already queued.
    if (queue && queue->byteLimit() != 0 && queue->bytesQueued() != 0) {
        // Flushes until the queue is empty. If the new bytes fit under the limit beside what
        // remains, they join the queue behind it and the call answers -2. Otherwise it waits for
        // the socket to drain, charging the budget.
        for (;;) {
            const int flushed = flushQueue(s, queue);
            if (flushed < 0) return -1;
            if (queue->bytesQueued() == 0) break;
            if (static_cast<std::uint64_t>(queue->bytesQueued()) + count < queue->byteLimit()) {
                if (queue->enqueue(pieces, 0)) return -2;
            }
            std::uint32_t waited = 0;
            if (waitWritable(s, budget, queue, &waited) < 0) return -1;
            // Subtracting each wait holds the whole call, not each wait, to the class time-out;
            // once the budget is negative, later waits last 0 ms.
            budget -= static_cast<int>(waited);
        }
    }
    std::size_t sent = 0;
    while (sent < count) {
        if (s == INVALID_SOCKET) return -1;
        // sent is passed as the skip, so each retry resumes exactly where the socket stopped, even
        // in the middle of a piece.
        const int rc = sendOnce(s, pieces, sent);
        if (rc >= 0) {
            sent += static_cast<std::size_t>(rc);
            if (queue) queue->addSent(static_cast<std::size_t>(rc));
            continue;
        }
        const int error = WSAGetLastError();
        if (!wouldBlock(error)) {
            if (queue) {
                char text[128];
                std::snprintf(text, sizeof(text), "Transmit Error: %s", errorText(error));
                queue->recordError(text);
            }
            return -1;
        }
        // Example: with limit 1000 and 300 bytes queued, 500 unsent bytes give 800 < 1000, so they
        // are queued from offset sent and -2 is returned. With 700 unsent, the call waits instead.
        if (queue && static_cast<std::uint64_t>(queue->bytesQueued()) + (count - sent) <
                         queue->byteLimit()) {
            if (queue->enqueue(pieces, sent)) return -2;
        }
        std::uint32_t waited = 0;
        // A time-out here fails the whole send, while the bytes already taken by the socket stay
        // sent.
        if (waitWritable(s, budget, queue, &waited) < 0) {
            KW_LOG_INFO("Non queued send timeout");
            return -1;
        }
        budget -= static_cast<int>(waited);
    }
    return static_cast<int>(count);
}

int SockWrap::sendOnce(SOCKET s, std::span<const Piece> pieces, std::size_t skip) {
    std::array<WSABUF, kMaxSendBuffers> buffers;
    DWORD count = 0;
    for (Piece piece : pieces) {
        if (count == buffers.size()) break;  // the rest goes with the next send
        // The skip is used up across pieces in order: skipping 20 over pieces of 16 and 10 drops
        // the first piece and starts the second at byte 4.
        const std::size_t skipped = std::min(skip, piece.size());
        skip -= skipped;
        piece = piece.subspan(skipped);
        if (piece.empty()) continue;
        // WSABUF names its bytes without const; a send only reads them.
        buffers[count++] = WSABUF{static_cast<ULONG>(piece.size()),
                                  reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(piece.data()))};
    }
    // When everything was skipped or only empty pieces remain, the answer is 0 bytes and the
    // socket is not called.
    if (count == 0) return 0;
    DWORD sent = 0;
    if (WSASend(s, buffers.data(), count, &sent, 0, nullptr, nullptr) != 0) return SOCKET_ERROR;
    return static_cast<int>(sent);
}

int SockWrap::flushQueue(SOCKET s, MsgQueue* queue) {
    // Each pass sends the front packet's remaining bytes from its offset and hands the count taken
    // to consumeFront before looking at the front again.
    while (MsgQueue::QueuedPacket* p = queue->front()) {
        const int rc = send(s, reinterpret_cast<const char*>(p->bytes.get() + p->offset),
                            static_cast<int>(p->remaining), 0);
        if (rc >= 0) {
            queue->consumeFront(static_cast<std::size_t>(rc));
            continue;
        }
        const int error = WSAGetLastError();
        KW_LOG_INFO("Socket error errno %d GLE %d WSA %d", errno, static_cast<int>(GetLastError()),
                    error);
        // A full socket is not an error; the queue keeps its bytes for a later flush.
        if (wouldBlock(error)) return 0;
        char text[128];
        std::snprintf(text, sizeof(text), "Transmit Error: %s", errorText(error));
        queue->recordError(text);
        return -1;
    }
    return 1;
}

int SockWrap::waitWritable(SOCKET s, int milliseconds, MsgQueue* queue, std::uint32_t* waited) {
    if (milliseconds < 0) milliseconds = 0;
    std::uint32_t spent = 0;
    const int rc = waitFor(s, true, milliseconds, &spent);
    if (waited) *waited = spent;
    // The wait is added to the queue's send-wait time whether or not it timed out.
    if (queue) queue->addSendWait(spent);
    if (rc > 0 || rc == SOCKET_ERROR) return 1;
    if (queue) {
        char text[64];
        // The text shows whole seconds, so a 1500 ms budget reads as 1.
        std::snprintf(text, sizeof(text), "Send Timeout after %i seconds", milliseconds / 1000);
        queue->recordError(text);
    }
    return -1;
}

int SockWrap::waitReadable(SOCKET s, int milliseconds, std::uint32_t* waited) {
    const int rc = waitFor(s, false, milliseconds, waited);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

int SockWrap::peerPort(SOCKET s) {
    sockaddr_storage peer{};
    int length = sizeof(peer);
    // Answers 0 when the peer cannot be read or is neither IPv4 nor IPv6; the port is turned from
    // network to host order.
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
    if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
    }
    return 0;
}

}  // namespace kw
