#include "Sync.h"

#include <poll.h>

#include <algorithm>

#include "Clock.h"
#include "platform/win32.h"

namespace orbex::platform {
namespace {

// How often an object without a descriptor is looked at again.
constexpr int kLookAgainMs = 5;

// How long one poll of a wait may sleep (-1: until the descriptor is ready). The test clock moves
// only when the test advances it, so under it the clock is read again every real millisecond.
int pollMs(bool forever, std::uint64_t leftMs, bool hasDescriptor) {
    if (clock::testClockInstalled()) return 1;
    const int untilDeadline =
        forever ? -1 : static_cast<int>(std::min<std::uint64_t>(leftMs, 0x7FFFFFFF));
    if (hasDescriptor) return untilDeadline;
    return untilDeadline < 0 ? kLookAgainMs : std::min(untilDeadline, kLookAgainMs);
}

}  // namespace

bool waitSignaled(Waitable& object, DWORD timeoutMs) {
    const bool forever = timeoutMs == INFINITE;
    const std::uint64_t deadline = clock::tickMs() + timeoutMs;
    clock::TestWaiter counted;
    while (!object.signaled()) {
        const std::uint64_t now = clock::tickMs();
        if (!forever && now >= deadline) return false;
        counted.waitsOnAt(now);
        pollfd ready{object.readyFd(), POLLIN, 0};
        // A negative descriptor is left out by poll(), which then only sleeps. Whatever ends the
        // poll (readiness, the time, a signal), the object is asked again.
        poll(&ready, 1, pollMs(forever, deadline - now, ready.fd >= 0));
    }
    return true;
}

}  // namespace orbex::platform

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    auto waitable =
        orbex::platform::HandleTable::instance().getAs<orbex::platform::Waitable>(object);
    if (!waitable) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return orbex::platform::waitSignaled(*waitable, milliseconds)
               ? static_cast<DWORD>(WAIT_OBJECT_0)
               : static_cast<DWORD>(WAIT_TIMEOUT);
}
