/*
 * Implements the Winsock calls on top of the bsd helpers, with a SOCKET being the descriptor
 * number itself. Every socket call first checks the WSAStartup count, then turns the SOCKET into
 * an int through toFd and hands it to a bsd helper, mapping a negative result to SOCKET_ERROR or
 * INVALID_SOCKET. Socket errors live in the thread's Win32 last-error value. fd_set keeps the
 * Windows layout of a count and an array, which select turns into poll entries and back. Name and
 * address calls are built on bsd::resolve, and inet_ntoa and gethostbyname return per-thread
 * storage.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "Clock.h"
#include "WinsockBsd.h"
#include "platform/win32.h"

namespace bsd = orbex::platform::bsd;

namespace {

// The largest SOCKET that narrows to an int descriptor; toFd refuses anything above it.
constexpr int kMaxDescriptor = std::numeric_limits<int>::max();

// WSAStartup calls not yet matched by WSACleanup. As on Windows, every socket call fails with
// WSANOTINITIALISED while there are none.
std::atomic<int> g_startups{0};

// Sets WSANOTINITIALISED itself, so a caller only has to return its failure value.
bool started() {
    if (g_startups.load() > 0) return true;
    WSASetLastError(WSANOTINITIALISED);
    return false;
}

// A SOCKET is the descriptor number; anything that cannot be one fails with WSAENOTSOCK.
bool toFd(SOCKET s, int* fd) {
    if (!started()) return false;
    // A value such as 2^31 would turn negative as an int, so it is refused here rather than cast.
    if (s == INVALID_SOCKET || s > static_cast<SOCKET>(kMaxDescriptor)) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    *fd = static_cast<int>(s);
    return true;
}

// Only a negative result becomes SOCKET_ERROR; zero and positive counts, such as bytes sent, pass
// through unchanged.
int wsaResult(int rc) { return rc < 0 ? SOCKET_ERROR : rc; }

std::uint32_t swap32(std::uint32_t v) {
    // Reverses the four bytes, moving each one to its mirrored place: 0x11223344 becomes
    // 0x44332211.
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

bool hostIsLittleEndian() {
    // The low byte of 1 is stored first only on a little-endian host, so the first byte in memory
    // is 1 there and 0 otherwise.
    const std::uint16_t probe = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

}  // namespace

// A linear scan over the used entries only; entries past fd_count are never read.
int orbex_winsock_fd_isset(SOCKET socket, const fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == socket) return 1;
    }
    return 0;
}

void orbex_winsock_fd_add(SOCKET socket, fd_set* set) {
    // A socket already present is not added twice, and one that does not fit in a full set is
    // dropped without an error.
    if (orbex_winsock_fd_isset(socket, set) || set->fd_count >= FD_SETSIZE) return;
    set->fd_array[set->fd_count++] = socket;
}

void orbex_winsock_fd_remove(SOCKET socket, fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == socket) {
            // Entries after the match move down one place, keeping the array packed and in order;
            // only the first match is removed, since adds never make duplicates.
            std::memmove(&set->fd_array[i], &set->fd_array[i + 1],
                         (set->fd_count - i - 1) * sizeof(SOCKET));
            --set->fd_count;
            return;
        }
    }
}

// Reports failure by return value rather than the last error: WSAEFAULT for a null data pointer,
// WSAVERNOTSUPPORTED when the low byte of the requested version is 0.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
    if (!data) return WSAEFAULT;
    if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
    bsd::ignoreSigpipe();
    std::memset(data, 0, sizeof(*data));
    data->wVersion = versionRequested > MAKEWORD(2, 2) ? MAKEWORD(2, 2) : versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "orbex Winsock over BSD sockets");
    std::strcpy(data->szSystemStatus, "Running");
    // Only a successful call is counted, and each count is undone by one WSACleanup.
    ++g_startups;
    return 0;
}

int WSACleanup() {
    // Lowers the count only while it is above zero; a failed compare_exchange_weak reloads n, so
    // concurrent calls never drive it negative, and the loop ends once n reaches zero.
    for (int n = g_startups.load(); n > 0;) {
        if (g_startups.compare_exchange_weak(n, n - 1)) return 0;
    }
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
}

// Socket errors share the thread's Win32 last-error value, so the Winsock pair and
// GetLastError/SetLastError read and write the same number.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
    if (!started()) return INVALID_SOCKET;
    const int fd = bsd::openSocket(af, type, protocol);
    return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

// The calls from here to getpeername follow one pattern: toFd checks startup and the SOCKET, then
// the bsd helper's result goes through wsaResult.
int closesocket(SOCKET s) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::closeSocket(fd));
}

int shutdown(SOCKET s, int how) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::shutdownSocket(fd, how));
}

int bind(SOCKET s, const sockaddr* name, int nameLength) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::bindSocket(fd, name, nameLength));
}

int listen(SOCKET s, int backlog) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::listenSocket(fd, backlog));
}

SOCKET accept(SOCKET s, sockaddr* address, int* addressLength) {
    int fd = 0;
    if (!toFd(s, &fd)) return INVALID_SOCKET;
    // The accepted connection's descriptor becomes the new SOCKET; a negative one gives
    // INVALID_SOCKET.
    const int client = bsd::acceptSocket(fd, address, addressLength);
    return client < 0 ? INVALID_SOCKET : static_cast<SOCKET>(client);
}

int connect(SOCKET s, const sockaddr* name, int nameLength) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::connectSocket(fd, name, nameLength));
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::sendBytes(fd, buffer, length, flags));
}

int WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD bytesSent, DWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    // Only blocking sends are handled, so overlapped or completion-routine calls fail with
    // WSAEINVAL before the pointers are checked.
    if (overlapped || completionRoutine) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    // A zero buffer count may come with null buffers: the loop then does nothing and reports 0
    // bytes sent with success.
    if (!bytesSent || (bufferCount != 0 && !buffers)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    constexpr std::size_t kPieces = bsd::kMaxSendPieces;
    bsd::SendPiece pieces[kPieces];
    // More buffers than one system call takes go in several; the count stops at a short one.
    DWORD total = 0;
    for (DWORD done = 0; done < bufferCount;) {
        // Each round takes at most kPieces buffers: with a limit of 16, 40 buffers go out as 16,
        // 16 and 8 in three calls.
        const std::size_t n = std::min<std::size_t>(bufferCount - done, kPieces);
        std::size_t wanted = 0;
        for (std::size_t i = 0; i < n; ++i) {
            pieces[i] = bsd::SendPiece{buffers[done + i].buf, buffers[done + i].len};
            wanted += buffers[done + i].len;
        }
        std::size_t sent = 0;
        // An error after earlier rounds have sent bytes still returns success with those bytes
        // counted.
        if (bsd::sendPieces(fd, pieces, n, static_cast<int>(flags), &sent) != 0) {
            if (total == 0) return SOCKET_ERROR;
            break;  // what went before is reported; the next send meets the error again
        }
        total += static_cast<DWORD>(sent);
        // A short round ends the send, since later buffers could not follow the unsent bytes: with
        // 3000 bytes wanted and 1200 sent, 1200 is added and reported.
        if (sent < wanted) break;
        done += static_cast<DWORD>(n);
    }
    *bytesSent = total;
    return 0;
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::recvBytes(fd, buffer, length, flags));
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::sendTo(fd, buffer, length, flags, to, toLength));
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::recvFrom(fd, buffer, length, flags, from, fromLength));
}

int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    if (!started()) return SOCKET_ERROR;
    // Sized for the worst case of every slot in all three sets holding a different socket.
    bsd::PollEntry entries[3 * FD_SETSIZE];
    std::size_t count = 0;
    // Merges the sets into one entry per descriptor with bit 1 for read, 2 for write and 4 for
    // except: a socket in both the read and write sets gets one entry wanting 3.
    auto gather = [&](fd_set* set, int bit) -> bool {
        if (!set) return true;
        for (u_int i = 0; i < set->fd_count; ++i) {
            int fd = 0;
            // A single bad SOCKET in any set fails the whole select with toFd's error.
            if (!toFd(set->fd_array[i], &fd)) return false;
            std::size_t j = 0;
            while (j < count && entries[j].fd != fd) ++j;
            if (j == count) entries[count++] = bsd::PollEntry{fd, 0, 0};
            entries[j].wanted |= bit;
        }
        return true;
    };
    if (!gather(readfds, 1) || !gather(writefds, 2) || !gather(exceptfds, 4)) return SOCKET_ERROR;
    if (count == 0) {  // Windows refuses a select without sockets
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    // Stays -1 when no timeval is given.
    int timeoutMs = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        // Microseconds round up to whole milliseconds, so a short wait never becomes zero: 1 s and
        // 1500 us give 1000 + 2 = 1002 ms. Larger values are clamped to the int range.
        const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 +
                             (static_cast<long long>(timeout->tv_usec) + 999) / 1000;
        timeoutMs = ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                         : static_cast<int>(ms);
    }
    // Only positive timeouts can go by the test clock; a zero timeout or a wait without a timeval
    // uses a single pollSockets call.
    if (timeoutMs > 0 && orbex::platform::clock::selectOnTestClock()) {
        // The loop under test waits on the test clock, as its sleeps do.
        namespace clk = orbex::platform::clock;
        const std::uint64_t deadline = clk::testTickMs() + static_cast<std::uint64_t>(timeoutMs);
        clk::TestWaiter counted;
        for (;;) {
            // Each round polls for 1 ms, and the deadline is checked against the test tick rather
            // than real time.
            const int rc = bsd::pollSockets(entries, count, 1);
            if (rc < 0) return SOCKET_ERROR;
            const std::uint64_t now = clk::testTickMs();
            // With the test tick at 500 and a 200 ms timeout, the deadline is 700, and the loop
            // ends at the first round that sees a ready socket or a tick of 700 or more.
            if (rc > 0 || now >= deadline) break;
            counted.waitsOnAt(now);
        }
    } else if (bsd::pollSockets(entries, count, timeoutMs) < 0) {
        return SOCKET_ERROR;
    }
    // Each set keeps only its ready sockets; the result counts them over all three sets.
    int total = 0;
    // Rebuilds each set from its own sockets in their original order, keeping those whose entry
    // has this set's bit ready; a socket ready in two sets counts twice in the total.
    auto keep = [&](fd_set* set, int bit) {
        if (!set) return;
        fd_set ready;
        FD_ZERO(&ready);
        for (u_int i = 0; i < set->fd_count; ++i) {
            // No toFd here: gather has already checked every SOCKET in the sets.
            const int fd = static_cast<int>(set->fd_array[i]);
            for (std::size_t j = 0; j < count; ++j) {
                if (entries[j].fd == fd && (entries[j].ready & bit)) {
                    ready.fd_array[ready.fd_count++] = set->fd_array[i];
                    break;
                }
            }
        }
        *set = ready;
        total += static_cast<int>(ready.fd_count);
    };
    keep(readfds, 1);
    keep(writefds, 2);
    keep(exceptfds, 4);
    return total;
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    // A null argument fails with WSAEFAULT before the command is looked at.
    if (!argument) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // FIONBIO turns non-blocking on for any nonzero argument and off for zero. FIONREAD stores the
    // count of bytes waiting. Any other command fails with WSAEINVAL.
    if (command == FIONBIO) return wsaResult(bsd::setNonBlocking(fd, *argument != 0));
    if (command == FIONREAD) {
        std::uint32_t n = 0;
        if (bsd::bytesReadable(fd, &n) < 0) return SOCKET_ERROR;
        *argument = n;
        return 0;
    }
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::setOption(fd, level, name, value, length));
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::getOption(fd, level, name, value, length));
}

int getsockname(SOCKET s, sockaddr* name, int* nameLength) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::localName(fd, name, nameLength));
}

int getpeername(SOCKET s, sockaddr* name, int* nameLength) {
    int fd = 0;
    if (!toFd(s, &fd)) return SOCKET_ERROR;
    return wsaResult(bsd::peerName(fd, name, nameLength));
}

u_short htons(u_short value) {
    // Swaps the two bytes only on a little-endian host, so 0x1234 becomes 0x3412. The swap is its
    // own inverse, so ntohs is the same call.
    return hostIsLittleEndian() ? static_cast<u_short>((value << 8) | (value >> 8)) : value;
}
u_short ntohs(u_short value) { return htons(value); }
u_long htonl(u_long value) {
    // Works on the low 32 bits of the value; as with htons, the conversion back is the same swap.
    const auto v = static_cast<std::uint32_t>(value);
    return hostIsLittleEndian() ? swap32(v) : v;
}
u_long ntohl(u_long value) { return htonl(value); }

unsigned long inet_addr(const char* text) {
    in_addr a{};
    // The address is returned as inet_pton stores it, in network byte order; a null or unparseable
    // text gives INADDR_NONE.
    if (!text || inet_pton(AF_INET, text, &a) != 1) return INADDR_NONE;
    return a.s_addr;
}

char* inet_ntoa(in_addr address) {
    // Per-thread buffer: each call overwrites the text returned by the previous call on the same
    // thread.
    thread_local char text[INET_ADDRSTRLEN];
    const auto v = static_cast<std::uint32_t>(ntohl(address.s_addr));
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (v >> 24) & 0xFF, (v >> 16) & 0xFF,
                  (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

int inet_pton(int family, const char* text, void* address) {
    if (!text || !address) {
        WSASetLastError(WSAEFAULT);
        return -1;
    }
    if (family != AF_INET && family != AF_INET6) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return -1;
    }
    bsd::ResolvedAddress found{};
    // AI_NUMERICHOST keeps the resolver from looking up names, so only a literal address yields a
    // result. Anything else returns 0, while -1 is kept for null pointers and unsupported
    // families.
    if (bsd::resolve(text, nullptr, family, SOCK_STREAM, AI_NUMERICHOST, &found, 1, nullptr, 0) !=
        1) {
        return 0;
    }
    if (family == AF_INET) {
        sockaddr_in sa{};
        // Only the address part of the resolved sockaddr is copied out to the caller.
        std::memcpy(&sa, found.address, sizeof(sa));
        std::memcpy(address, &sa.sin_addr, sizeof(in_addr));
    } else {
        sockaddr_in6 sa{};
        std::memcpy(&sa, found.address, sizeof(sa));
        std::memcpy(address, &sa.sin6_addr, sizeof(in6_addr));
    }
    return 1;
}

const char* inet_ntop(int family, const void* address, char* text, size_t size) {
    if (!address || !text) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    // The text is built here first, so a caller's buffer that is too small is left untouched.
    char out[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        in_addr a{};
        std::memcpy(&a, address, sizeof(a));
        // Goes through inet_ntoa, so the thread's inet_ntoa buffer is overwritten as well.
        std::strcpy(out, inet_ntoa(a));
    } else if (family == AF_INET6) {
        const auto* b = static_cast<const BYTE*>(address);
        char* p = out;
        for (int i = 0; i < 8; ++i) {
            // Prints eight 16-bit groups, high byte first, in lowercase hex without leading zeros
            // and without compressing zero runs: the loopback address comes out as
            // 0:0:0:0:0:0:0:1.
            p += std::snprintf(p, sizeof(out) - static_cast<size_t>(p - out), i ? ":%x" : "%x",
                               (b[2 * i] << 8) | b[2 * i + 1]);
        }
    } else {
        WSASetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (std::strlen(out) + 1 > size) {
        WSASetLastError(WSAEINVAL);
        return nullptr;
    }
    std::strcpy(text, out);
    return text;
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    // Errors are returned as codes rather than set as the last error, and the result is cleared
    // first so a caller sees null on every later failure.
    if (!result) return WSAEFAULT;
    *result = nullptr;
    if (!started()) return WSANOTINITIALISED;
    constexpr int kMax = 16;
    bsd::ResolvedAddress found[kMax];
    char canonical[256] = {};
    const int n = bsd::resolve(node, service, hints ? hints->ai_family : AF_UNSPEC,
                               hints ? hints->ai_socktype : 0, hints ? hints->ai_flags : 0, found,
                               kMax, canonical, sizeof(canonical));
    // At most 16 results are taken. A negative count passes on the last error, and no results at
    // all give WSAHOST_NOT_FOUND.
    if (n < 0) return WSAGetLastError();
    if (n == 0) return WSAHOST_NOT_FOUND;
    addrinfo** tail = result;
    // Each node and its sockaddr_storage are separate allocations, linked in the resolver's order
    // through the tail pointer; only the first node carries the canonical name. freeaddrinfo below
    // releases them with the matching delete forms.
    for (int i = 0; i < n; ++i) {
        auto* info = new addrinfo{};
        auto* storage = new sockaddr_storage{};
        std::memcpy(storage, found[i].address, static_cast<size_t>(found[i].length));
        info->ai_family = found[i].family;
        info->ai_socktype = found[i].socktype;
        info->ai_protocol = found[i].protocol;
        info->ai_addrlen = static_cast<size_t>(found[i].length);
        info->ai_addr = reinterpret_cast<sockaddr*>(storage);
        if (i == 0 && canonical[0]) {
            info->ai_canonname = new char[std::strlen(canonical) + 1];
            std::strcpy(info->ai_canonname, canonical);
        }
        *tail = info;
        tail = &info->ai_next;
    }
    return 0;
}

// Walks the list node by node, reading ai_next before the node is deleted; a null list or a null
// canonical name is a no-op.
void freeaddrinfo(addrinfo* info) {
    while (info) {
        addrinfo* next = info->ai_next;
        delete reinterpret_cast<sockaddr_storage*>(info->ai_addr);
        delete[] info->ai_canonname;
        delete info;
        info = next;
    }
}

hostent* gethostbyname(const char* name) {
    // One result per thread, as Windows keeps one per thread.
    struct Entry {
        char name[256];
        in_addr addresses[16];
        char* addressList[17];
        char* aliases[1];
        hostent host;
    };
    // One entry per thread, reused by each call, so the returned hostent stays valid only until
    // the thread's next call.
    thread_local Entry entry;
    if (!started()) return nullptr;
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    bsd::ResolvedAddress found[16];
    const int n = bsd::resolve(name, nullptr, AF_INET, SOCK_STREAM, AI_CANONNAME, found, 16,
                               entry.name, sizeof(entry.name));
    // A negative count returns null without setting a new error; only an empty result sets
    // WSAHOST_NOT_FOUND.
    if (n <= 0) {
        if (n == 0) WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // When the resolver gives no canonical name, the name asked for is used.
    if (!entry.name[0]) std::snprintf(entry.name, sizeof(entry.name), "%s", name);
    // At most 16 IPv4 addresses fit, and addressList has one slot more for its terminating null.
    for (int i = 0; i < n; ++i) {
        sockaddr_in sa{};
        std::memcpy(&sa, found[i].address, sizeof(sa));
        entry.addresses[i] = sa.sin_addr;
        entry.addressList[i] = reinterpret_cast<char*>(&entry.addresses[i]);
    }
    entry.addressList[n] = nullptr;
    entry.aliases[0] = nullptr;
    // An empty alias list, the AF_INET family and 4-byte addresses complete the hostent.
    entry.host = hostent{entry.name, entry.aliases, AF_INET, 4, entry.addressList};
    return &entry.host;
}

int gethostname(char* name, int length) {
    if (!started()) return SOCKET_ERROR;
    // Any negative result from bsd::hostName becomes SOCKET_ERROR; success gives 0.
    return bsd::hostName(name, length) < 0 ? SOCKET_ERROR : 0;
}
