// A local stream socket that already holds a fuzz input: the other end of a socketpair wrote the
// bytes into it and closed its sending side, so the target reads them and then the end, with no
// thread, no TCP connection and no wait per input. Kept apart from the targets because the host's
// socket headers and the platform's Winsock declarations do not mix in one translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

struct PreloadedSocket {
    int reader = -1;  // the target's end, which it owns from here on
    int writer = -1;  // the feeding end, still open for the target's own sends
};

// Both ends, or {-1, -1} when the bytes do not fit in the socket buffers.
PreloadedSocket preloadedSocket(const std::uint8_t* bytes, std::size_t size);
void closeWriter(const PreloadedSocket& s);
