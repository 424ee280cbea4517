// The state of the in-process test clock (platform/testing.h), shared by the POSIX and the
// Windows clock: whether one is installed, its readings, and the threads waiting on it.
#pragma once

#include <cstdint>

namespace orbex::platform::clock {

bool testClockInstalled();
// A test clock is installed and this thread's select() calls measure their time-outs on it.
bool selectOnTestClock();
std::uint64_t testTickMs();  // the test clock's milliseconds since boot
std::int64_t testUnixMs();   // the test clock's milliseconds since 1970-01-01 UTC

// Counts the threads waiting on the test clock, so a test can advance it once they wait.
class TestWaiter {
public:
    TestWaiter();
    ~TestWaiter();
    TestWaiter(const TestWaiter&) = delete;
    TestWaiter& operator=(const TestWaiter&) = delete;
};

}  // namespace orbex::platform::clock
