// Hooks of the POSIX platform layer for tests: the in-process test clock, the open-handle count
// that catches leaks, and the state root. Not available in the Windows build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace orbex::platform {

// Replaces the real clocks of this process until uninstalled. Tick time is milliseconds since boot
// (GetTickCount64); system time is milliseconds since the Unix epoch, UTC. Sleeps and waits measure
// their time-outs on this clock: they return once a test has advanced it far enough.
class TestClock {
public:
    static void install(std::uint64_t tickMs, std::int64_t unixMs);
    static void uninstall();
    static bool installed();
    static void advance(std::uint64_t ms);
    static void setSystemTime(std::int64_t unixMs);
    // Threads now blocked in a timed wait of the layer (Sleep, waits with a time-out). A test waits
    // for them before it advances, so a wait never starts after the advance meant to end it.
    static int waiters();
    static bool waitForWaiters(int count, std::uint32_t realTimeoutMs = 5000);
};

// Installs a test clock for the lifetime of the object.
class ScopedTestClock {
public:
    explicit ScopedTestClock(std::uint64_t tickMs = 1'000'000,
                             std::int64_t unixMs = 1'700'000'000'000) {
        TestClock::install(tickMs, unixMs);
    }
    ~ScopedTestClock() { TestClock::uninstall(); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
};

// Number of handles currently open in this process's handle table.
std::size_t openHandleCount();

// The folder that holds the layer's state (ORBEX_PLATFORM_ROOT, else /var/lib/orbex for root, else
// $XDG_STATE_HOME/orbex), created with mode 0700 on first use.
std::filesystem::path stateRoot();

}  // namespace orbex::platform
