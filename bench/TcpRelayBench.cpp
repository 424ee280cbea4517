// The baseline of the pipeline benchmark (bench/pipeline.sh): a plain TCP relay on loopback, one
// thread reading from one socket and writing what it read to another in pieces of up to 64 KB.
// Prints the relay thread's CPU time per MB moved (median of the repetitions), the cost of moving
// screen bytes through a process without looking at them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "LoopbackPair.h"
#include <vector>

namespace {

constexpr std::size_t kMegabytes = 256;
constexpr int kRepetitions = 7;

// CPU seconds of the relay thread for kMegabytes moved from a sender through the relay to a
// reader that discards them.
double relayOnce() {
    int senderEnd = -1, relayIn = -1, relayOut = -1, readerEnd = -1;
    if (!tcpPair(senderEnd, relayIn) || !tcpPair(relayOut, readerEnd)) std::exit(1);
    const std::size_t total = kMegabytes << 20;
    std::thread sender([&] {
        std::vector<char> chunk(1 << 16, 7);
        for (std::size_t sent = 0; sent < total;) {
            const ssize_t n = send(senderEnd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        shutdown(senderEnd, SHUT_WR);
    });
    std::thread reader([&] {
        std::vector<char> chunk(1 << 16);
        while (recv(readerEnd, chunk.data(), chunk.size(), 0) > 0) {
        }
    });
    double cpu = 0;
    std::thread relay([&] {
        const double start = threadCpuSeconds();
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = recv(relayIn, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const ssize_t m = send(relayOut, buffer.data() + at,
                                       static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
                if (m <= 0) std::exit(1);
                at += m;
            }
        }
        shutdown(relayOut, SHUT_WR);
        cpu = threadCpuSeconds() - start;
    });
    sender.join();
    relay.join();
    reader.join();
    for (const int fd : {senderEnd, relayIn, relayOut, readerEnd}) close(fd);
    return cpu;
}

}  // namespace

int main() {
    std::vector<double> perMegabyte;
    for (int i = 0; i < kRepetitions; ++i) perMegabyte.push_back(relayOnce() / kMegabytes);
    std::sort(perMegabyte.begin(), perMegabyte.end());
    std::printf("relay CPU ms per MB (median of %d): %.3f\n", kRepetitions,
                1000 * perMegabyte[kRepetitions / 2]);
    return 0;
}
