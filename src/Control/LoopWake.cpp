#include "Control/LoopWake.h"

LoopWake::~LoopWake() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
}

bool LoopWake::open() {
    std::lock_guard lock(m_lock);
    if (m_socket != INVALID_SOCKET) return true;
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(self);
    u_long nonBlocking = 1;
    // Bound to a port of its own and connected to it: it takes datagrams from itself only.
    if (bind(s, reinterpret_cast<sockaddr*>(&self), sizeof(self)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&self), sizeof(self)) != 0 ||
        ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return false;
    }
    m_socket = s;
    return true;
}

void LoopWake::signal() {
    std::lock_guard lock(m_lock);
    if (m_socket == INVALID_SOCKET) return;
    const char one = 1;
    // A full socket already holds a signal: nothing is lost when this one is refused.
    send(m_socket, &one, 1, 0);
}

void LoopWake::drain() {
    std::lock_guard lock(m_lock);
    if (m_socket == INVALID_SOCKET) return;
    char bytes[64];
    while (recv(m_socket, bytes, sizeof(bytes), 0) > 0) {
    }
}

SOCKET LoopWake::socket() const {
    std::lock_guard lock(m_lock);
    return m_socket;
}
