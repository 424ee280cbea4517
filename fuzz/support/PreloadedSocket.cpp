/*
 * Puts a whole byte buffer into a Unix socketpair and shuts the writing side of the feeding end,
 * so the reader gets every byte and then end of stream.
 */
#include "PreloadedSocket.h"

#include <sys/socket.h>
#include <unistd.h>

PreloadedSocket preloadedSocket(const std::uint8_t* bytes, std::size_t size) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    // Both buffers are sized to the input plus 64 KiB of slack, so the whole input fits before
    // anything reads it.
    const int room = static_cast<int>(size) + 65536;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(ends[1], bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            close(ends[0]);
            close(ends[1]);
            return {};
        }
        sent += static_cast<std::size_t>(n);
    }
    shutdown(ends[1], SHUT_WR);
    return {ends[0], ends[1]};
}

void closeWriter(const PreloadedSocket& s) {
    if (s.writer >= 0) close(s.writer);
}
