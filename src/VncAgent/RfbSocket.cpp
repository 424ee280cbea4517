#include "VncAgent/RfbSocket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Control/PerformanceCounters.h"
#include "logging/FileLog.h"

namespace {
constexpr const char* kSocketName = "vnc";
constexpr DWORD kPollMs = 10;

void count(const char* name, std::int32_t delta = 1) {
    PerformanceCounters::instance().add(delta, name);
}
}  // namespace

RfbSocket::RfbSocket(RfbHost& host, std::string hostName, std::string port)
    : m_host(host), m_hostName(std::move(hostName)), m_port(std::move(port)) {}

RfbSocket::~RfbSocket() {
    disconnect();
    m_host.removeNamedSocket(false, kSocketName);
}

bool RfbSocket::connect() {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        LOG_INFO("connectionSock Error: %d\n", WSAGetLastError());
        return false;
    }
    m_socket = s;
    // Before the connect, so that the window offered to the helper is scaled for it.
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kReceiveBuffer),
               sizeof kReceiveBuffer);
    const hostent* entry = gethostbyname(m_hostName.substr(0, 255).c_str());
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        LOG_INFO("failed to get host information: %d\n", WSAGetLastError());
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
    address.sin_port = htons(static_cast<u_short>(std::strtoul(m_port.c_str(), nullptr, 10)));
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        LOG_INFO("failed to connect to orbexh: %d", WSAGetLastError());
        shutdown(m_socket, SD_BOTH);
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        m_state = kNotConnected;
        return false;
    }
    return adopt(m_socket);
}

bool RfbSocket::adopt(SOCKET connected) {
    if (connected == INVALID_SOCKET) return false;
    m_socket = connected;
    u_long nonBlocking = 1;
    ioctlsocket(m_socket, FIONBIO, &nonBlocking);
    m_host.addNamedSocket(kSocketName, m_socket, false);
    PerformanceCounters::instance().set(1, "RfbSocket.Connected");
    m_state = kConnected;
    return true;
}

std::size_t RfbSocket::bytesWaiting() {
    if (m_state != kConnected) return 0;
    if (bytesBuffered() == 0) receiveAhead();
    return bytesBuffered();
}

bool RfbSocket::read(void* buffer, std::size_t n) {
    auto* out = static_cast<char*>(buffer);
    return guarded([&] {
        std::size_t got = 0;
        int emptyPolls = 0;
        while (got < n) {
            if (readSome(out, n, got)) continue;
            if (!waitForMore(emptyPolls)) return false;
        }
        if (m_copy) m_copy->bytes.append(out, n);
        return true;
    });
}

std::span<const char> RfbSocket::readInPlace(std::size_t n) {
    return guarded([&]() -> std::span<const char> {
        int emptyPolls = 0;
        while (n > 0 && bytesBuffered() == 0 && !receiveAhead()) {
            if (!waitForMore(emptyPolls)) return {};
        }
        const std::span<const char> bytes = takeAhead(n);
        if (m_copy) m_copy->bytes.append(bytes.data(), bytes.size());
        return bytes;
    });
}

template <typename Read>
auto RfbSocket::guarded(Read read) -> decltype(read()) {
    if (m_state == kNotConnected) throw ClientDisconnectedPushBack(FILELOG_LOCATION);
    try {
        return read();
    } catch (const std::system_error& e) {
        count("RfbSocket.ReadErrors");
        LOG_INFO("err %d (%s) occured while reading from orbexh socket", e.code().value(),
                 e.what());
        disconnect();
        throw;
    }
}

// After a receive that found nothing: one poll's wait for more, of which a helper sending in small
// pieces is first left a pause to send several. False when the receive found the helper gone (and
// disconnected) or the empty polls of the read have run out.
bool RfbSocket::waitForMore(int& emptyPolls) {
    if (m_state != kConnected) return false;
    const std::uint32_t pause = m_gathering.pauseMs();
    if (pause > 0) Sleep(pause);
    waitReadable(kPollMs - pause);
    return ++emptyPolls < s_maxEmptyPolls;
}

// Serves the read from the bytes received ahead, else makes one receive of what is waiting:
// straight into the caller's buffer for a large remainder, otherwise ahead into the socket's own
// buffer, so that the many small fields of an update cost no system call each. False when nothing
// waits.
bool RfbSocket::readSome(char* at, std::size_t want, std::size_t& got) {
    if (bytesBuffered() == 0) {
        if (want - got >= kReadAhead) {
            const std::size_t r = receive(at + got, want - got);
            got += r;
            return r > 0;
        }
        if (!receiveAhead()) return false;
    }
    const std::span<const char> bytes = takeAhead(want - got);
    std::memcpy(at + got, bytes.data(), bytes.size());
    got += bytes.size();
    return true;
}

// Up to n of the bytes received ahead, in place; they leave the read-ahead.
std::span<const char> RfbSocket::takeAhead(std::size_t n) {
    const std::span<const char> bytes(m_readAhead.data() + m_aheadStart,
                                      std::min(n, bytesBuffered()));
    m_aheadStart += bytes.size();
    return bytes;
}

// One receive of up to n bytes from the non-blocking socket: the bytes it brought, 0 when none
// were waiting. The receive itself tells what waits, so no query goes before it; a receive that
// ends (the helper closed its end, or the link failed) disconnects.
std::size_t RfbSocket::receive(char* into, std::size_t n) {
    if (m_state != kConnected) return 0;
    const int r = recv(m_socket, into, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
    if (r > 0) {
        count("RfbSocket.Reads");
        m_gathering.received(static_cast<std::size_t>(r));
        m_host.addHelperBytes(static_cast<std::uint32_t>(r));
        return static_cast<std::size_t>(r);
    }
    if (r == 0) {
        LOG_INFO("orbexh closed the connection");
        disconnect();
        return 0;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
        LOG_INFO("orbexh connection failed: %d", error);
        disconnect();
    }
    return 0;
}

// One receive into the empty read-ahead buffer; false when it brought nothing.
bool RfbSocket::receiveAhead() {
    m_aheadStart = 0;
    m_aheadEnd = receive(m_readAhead.data(), kReadAhead);
    return m_aheadEnd > 0;
}

bool RfbSocket::write(const void* buffer, std::size_t n) {
    if (m_state == kNotConnected) throw ClientDisconnectedPushBack(FILELOG_LOCATION);
    const auto* in = static_cast<const char*>(buffer);
    try {
        std::size_t sent = 0;
        while (sent < n) {
            const int chunk = static_cast<int>(std::min<std::size_t>(n - sent, 1 << 30));
            const int r = send(m_socket, in + sent, chunk, 0);
            count("RfbSocket.Writes");
            if (r > 0) {
                sent += static_cast<std::size_t>(r);
                continue;
            }
            const int error = WSAGetLastError();
            if (r < 0 && error == WSAEWOULDBLOCK && waitWritable(kWriteTimeoutMs)) continue;
            LOG_INFO("Error occurred while writing to orbexh socket %d", error);
            disconnect();
            return false;
        }
        return true;
    } catch (const std::system_error& e) {
        count("RfbSocket.WriteErrors");
        LOG_INFO("err %d (%s) occured while writing to orbexh socket", e.code().value(), e.what());
        disconnect();
        throw;
    }
}

// One empty poll: up to ms for data to arrive, ending as soon as it does, so that a read never
// waits longer than the helper takes to send.
void RfbSocket::waitReadable(std::uint32_t ms) {
    if (m_state != kConnected) {
        Sleep(ms);
        return;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_socket, &readable);
    timeval timeout{0, static_cast<long>(ms) * 1000};
    select(0, &readable, nullptr, nullptr, &timeout);
}

bool RfbSocket::waitWritable(std::uint32_t ms) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(m_socket, &writable);
    timeval timeout{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    return select(0, nullptr, &writable, nullptr, &timeout) > 0;
}

void RfbSocket::disconnect() {
    if (m_socket != INVALID_SOCKET) {
        // The closed socket leaves the loop's select() set with it: left there, select() fails on
        // it, and its number may already belong to another socket.
        m_host.removeNamedSocket(false, kSocketName);
        shutdown(m_socket, SD_BOTH);
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        count("RfbSocket.Disconnects");
        m_aheadStart = m_aheadEnd = 0;
        PerformanceCounters::instance().set(0, "RfbSocket.Connected");
    }
    m_state = kNotConnected;
}
