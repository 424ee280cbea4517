// The layer's clock as seen by the other POSIX calls: real, or the test clock when one is
// installed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "TestClockState.h"

namespace orbex::platform::clock {

std::uint64_t tickMs();  // milliseconds since boot
std::int64_t unixMs();   // milliseconds since 1970-01-01 UTC

// Waits on cv until pred() holds or timeoutMs (INFINITE: never) have passed on the layer's clock.
// Under the test clock the cv is polled in short real slices, so a test's advance() ends the wait.
template <class Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
             std::uint32_t timeoutMs, Pred pred);

template <class Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
             std::uint32_t timeoutMs, Pred pred) {
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const std::uint64_t deadline = tickMs() + timeoutMs;
    TestWaiter counted;
    while (!pred()) {
        const std::uint64_t now = tickMs();
        if (!forever && now >= deadline) return false;
        counted.waitsOnAt(now);
        if (testClockInstalled() || forever) {
            cv.wait_for(lock, std::chrono::milliseconds(testClockInstalled() ? 1 : 100));
        } else {
            cv.wait_for(lock, std::chrono::milliseconds(deadline - now));
        }
    }
    return true;
}

}  // namespace orbex::platform::clock
