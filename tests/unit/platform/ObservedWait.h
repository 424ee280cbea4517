// A handle wait run on a thread of its own, with what it returned, how long it took and how many
// times its thread went to sleep: a wait that sleeps until its object is signalled sleeps a few
// times, one that looks again every few milliseconds once per look.
#pragma once

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "platform/win32.h"

namespace orbex::platform::test {

struct ObservedWait {
    DWORD result = WAIT_FAILED;
    std::chrono::milliseconds took{0};
    long sleeps = -1;
};

// The voluntary context switches of the calling thread so far.
inline long sleepsOfThisThread() {
    std::ifstream in("/proc/thread-self/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

inline std::future<ObservedWait> observeWait(HANDLE object, DWORD milliseconds) {
    return std::async(std::launch::async, [object, milliseconds] {
        ObservedWait wait;
        const long before = sleepsOfThisThread();
        const auto start = std::chrono::steady_clock::now();
        wait.result = WaitForSingleObject(object, milliseconds);
        wait.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        wait.sleeps = sleepsOfThisThread() - before;
        return wait;
    });
}

}  // namespace orbex::platform::test
