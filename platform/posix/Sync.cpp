#include "Sync.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Clock.h"
#include "platform/win32.h"

namespace orbex::platform {

bool pollUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const bool forever = timeoutMs == INFINITE;
    const std::uint64_t deadline = clock::tickMs() + timeoutMs;
    clock::TestWaiter counted;
    while (!done()) {
        const std::uint64_t now = clock::tickMs();
        if (!forever && now >= deadline) return false;
        const std::uint64_t slice =
            clock::testClockInstalled() || forever ? 1 : std::min<std::uint64_t>(deadline - now, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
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
    return orbex::platform::pollUntil([&] { return waitable->signaled(); }, milliseconds)
               ? static_cast<DWORD>(WAIT_OBJECT_0)
               : static_cast<DWORD>(WAIT_TIMEOUT);
}
