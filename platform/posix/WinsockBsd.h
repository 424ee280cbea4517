// The BSD side of the Winsock calls: each takes and gives plain descriptors and bytes in the
// Windows layouts and constants, calls the C library, and on failure stores the WSAE* code for
// the errno as the thread's last error. Kept apart from winsock.h, whose names the C library's
// socket headers would contradict.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbex::platform::bsd {

// The WSAE* code for a C library errno value (WSAEINVAL for values without a counterpart).
int wsaErrorFor(int errnoValue);
void ignoreSigpipe();

int openSocket(int af, int type, int protocol);  // -1 on failure
int closeSocket(int fd);
int shutdownSocket(int fd, int how);
int bindSocket(int fd, const void* address, int length);
int listenSocket(int fd, int backlog);
// address/length may be null; length in and out as on Windows.
int acceptSocket(int fd, void* address, int* length);
int connectSocket(int fd, const void* address, int length);
int sendBytes(int fd, const void* data, int length, int flags);
// One gathered send of count pieces (at most kMaxSendPieces, well below the system's iovec
// limit); the bytes sent go to *sent.
struct SendPiece {
    const void* data;
    std::size_t length;
};
constexpr std::size_t kMaxSendPieces = 256;
int sendPieces(int fd, const SendPiece* pieces, std::size_t count, int flags, std::size_t* sent);
int recvBytes(int fd, void* data, int length, int flags);
int sendTo(int fd, const void* data, int length, int flags, const void* to, int toLength);
int recvFrom(int fd, void* data, int length, int flags, void* from, int* fromLength);
int setNonBlocking(int fd, bool on);
int bytesReadable(int fd, std::uint32_t* count);
int setOption(int fd, int level, int name, const void* value, int length);
int getOption(int fd, int level, int name, void* value, int* length);
int localName(int fd, void* address, int* length);
int peerName(int fd, void* address, int* length);
int hostName(char* name, int length);

// One poll over the given descriptors: events in are bit 1 read, 2 write, 4 except; ready bits
// come back the same way. timeoutMs < 0 waits without end. Result: ready count or -1.
struct PollEntry {
    int fd;
    int wanted;
    int ready;
};
int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs);

// Resolution in the Windows layouts: fills up to max IPv4/IPv6 sockaddr records of 28 bytes each
// (family in Windows numbering) and returns their number, or -1 with the Winsock error set.
struct ResolvedAddress {
    int family;
    int socktype;
    int protocol;
    int length;
    unsigned char address[28];
};
int resolve(const char* node, const char* service, int family, int socktype, int flags,
            ResolvedAddress* out, int max, char* canonicalName, std::size_t canonicalSize);

}  // namespace orbex::platform::bsd
