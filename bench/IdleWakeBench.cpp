// The floor of the "connected, nothing recorded" figure of the pipeline benchmark
// (bench/pipeline.sh): the recorder simulator there grants tokens every 100 ms, and a process that
// does nothing but wait in poll() for such a 42-byte record on a loopback TCP socket and read it
// still pays for each wake-up. Prints that waiting thread's CPU time per wake and as a share of
// one core at ten wakes a second, over 100 wakes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "LoopbackPair.h"

namespace {

constexpr int kWakes = 100;
constexpr long kPeriodNs = 100'000'000;
constexpr int kRecordBytes = 42;

}  // namespace

int main() {
    int sender = -1, waiter = -1;
    if (!tcpPair(sender, waiter)) return 1;
    std::thread grants([sender] {
        const char record[kRecordBytes] = {};
        for (int i = 0; i < kWakes; ++i) {
            const timespec period{0, kPeriodNs};
            nanosleep(&period, nullptr);
            if (send(sender, record, sizeof record, MSG_NOSIGNAL) != sizeof record) std::exit(1);
        }
    });
    const double start = threadCpuSeconds();
    char buffer[256];
    int wakes = 0;
    pollfd wait{waiter, POLLIN, 0};
    while (wakes < kWakes && poll(&wait, 1, 10'000) == 1) {
        if (recv(waiter, buffer, sizeof buffer, 0) <= 0) break;
        ++wakes;
    }
    const double cpu = threadCpuSeconds() - start;
    grants.join();
    close(sender);
    close(waiter);
    if (wakes != kWakes) return 1;
    std::printf("bare wake CPU %.1f us per wake; at 10 wakes a second %.3f\n", 1e6 * cpu / wakes,
                100 * cpu / wakes * 10);
    return 0;
}
