/*
 * Moves pipe messages over a connected SOCK_SEQPACKET socket and reports the outcome as Windows
 * error codes mapped from errno. write sends a one-byte tag plus the payload in a single sendmsg,
 * so each message becomes exactly one packet. read peeks the next packet's length, pulls the whole
 * packet into m_rest, then hands its bytes out across as many calls as the caller's buffers need.
 * m_readLock keeps one reader at a time so the parts of one message are never split between
 * readers; write, flush and peerClosed take no lock.
 */
#include "PipeChannel.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "SynchronousIo.h"

namespace orbex::platform {
namespace {

// Every packet starts with this byte, so an empty message is a packet of one byte and a read of
// zero bytes always means the peer has closed.
constexpr char kMessageTag = 'M';

bool peerGone(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

}  // namespace

DWORD PipeChannel::read(void* buffer, DWORD size, DWORD* got, bool messageMode, bool noWait) {
    std::lock_guard lock(m_readLock);
    *got = 0;
    // A new packet is received only once the previous message has been fully handed out; until
    // then reads continue from m_rest without touching the socket.
    if (!m_restIsMessage) {
        if (!noWait) {
            SynchronousIo call;
            // A blocking read waits through SynchronousIo first; when that wait returns false the
            // read ends with ERROR_OPERATION_ABORTED and nothing is consumed.
            if (!call.wait(m_socket.get(), POLLIN)) return ERROR_OPERATION_ABORTED;
        }
        const int flags = noWait ? MSG_DONTWAIT : 0;
        ssize_t length;
        do {
            // MSG_PEEK with MSG_TRUNC and an empty buffer returns the full packet length without
            // consuming it, e.g. 11 for a 10-byte message plus its tag.
            length = recv(m_socket.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | flags);
        } while (length < 0 && errno == EINTR);
        if (length < 0) {
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
        }
        // Because every packet carries the tag, a length of 0 can only mean the peer has closed.
        if (length == 0) return ERROR_BROKEN_PIPE;
        m_rest.resize(static_cast<std::size_t>(length));
        ssize_t n;
        do {
            n = recv(m_socket.get(), m_rest.data(), m_rest.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return ERROR_BROKEN_PIPE;
        m_rest.resize(static_cast<std::size_t>(n));
        m_restOffset = 1;  // past the tag
        m_restIsMessage = true;
    }
    // Example: an 11-byte packet read with size 4 copies bytes 1..4 and leaves m_restOffset at 5;
    // message mode returns ERROR_MORE_DATA, byte mode returns ERROR_SUCCESS, and the next read
    // continues at offset 5.
    const std::size_t available = m_rest.size() - m_restOffset;
    const std::size_t count = std::min<std::size_t>(available, size);
    if (count > 0) std::memcpy(buffer, m_rest.data() + m_restOffset, count);
    m_restOffset += count;
    *got = static_cast<DWORD>(count);
    if (m_restOffset < m_rest.size()) return messageMode ? ERROR_MORE_DATA : ERROR_SUCCESS;
    // An empty message (one-byte packet) reaches here with count 0 and returns ERROR_SUCCESS with
    // *got 0.
    m_rest.clear();
    m_restIsMessage = false;
    return ERROR_SUCCESS;
}

DWORD PipeChannel::write(const void* buffer, DWORD size, DWORD* written, bool noWait) {
    *written = 0;
    char tag = kMessageTag;
    // The tag is always sent; with size 0 only the tag part is used, which is how an empty message
    // stays distinguishable from a close.
    iovec parts[2] = {{&tag, 1}, {const_cast<void*>(buffer), size}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size > 0 ? 2 : 1;
    ssize_t n;
    do {
        n = sendmsg(m_socket.get(), &message, MSG_NOSIGNAL | (noWait ? MSG_DONTWAIT : 0));
    } while (n < 0 && errno == EINTR);
    // A seqpacket send is all or nothing, so any non-negative result means the whole message went
    // out.
    if (n >= 0) {
        *written = size;
        return ERROR_SUCCESS;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_SUCCESS;  // nothing written
    if (peerGone(errno)) return ERROR_NO_DATA;
    // A message larger than the socket's send buffer can never be sent.
    if (errno == EMSGSIZE) return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_NO_DATA;
}

DWORD PipeChannel::flush() {
    for (;;) {
        int unread = 0;
        // TIOCOUTQ gives the bytes still in this socket's send queue; an ioctl failure is taken as
        // flushed. The loop polls every 1 ms with no time limit and ends only when the queue
        // drains or the peer closes.
        if (ioctl(m_socket.get(), TIOCOUTQ, &unread) != 0 || unread == 0) return ERROR_SUCCESS;
        if (peerClosed()) return ERROR_BROKEN_PIPE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PipeChannel::peerClosed() const {
    // A zero time-out makes poll only sample the state; POLLRDHUP reports that the peer shut down
    // its sending side.
    pollfd p{m_socket.get(), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

DWORD PipeChannel::peerProcessId() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED gives the credentials recorded when the peer connected; on failure 0 is
    // returned, which callers treat as unknown.
    if (getsockopt(m_socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
    return static_cast<DWORD>(credentials.pid);
}

// Shuts down both directions so a blocked or later peer read sees end of pipe, while the
// descriptor itself stays open until PipeFd closes it.
void PipeChannel::shutdown() { ::shutdown(m_socket.get(), SHUT_RDWR); }

}  // namespace orbex::platform
