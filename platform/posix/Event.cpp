#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "Sync.h"
#include "platform/win32.h"

namespace orbex::platform {
namespace {

// The event's state is its eventfd's: readable while set, so waits sleep in poll() until a set.
class Event : public Waitable {
public:
    Event(int fd, bool manualReset) : m_fd(fd), m_manualReset(manualReset) {}
    ~Event() override { close(m_fd); }

    // An auto-reset event is consumed by the wait that sees it set (the read that empties the
    // counter succeeds for one caller only), so one SetEvent ends one wait.
    bool signaled() override {
        if (!m_manualReset) return take();
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    int readyFd() const override { return m_fd; }

    void set() {
        const std::uint64_t one = 1;
        // A set event stays set: the counter only grows, and one read empties it.
        [[maybe_unused]] const ssize_t n = write(m_fd, &one, sizeof one);
    }
    void reset() { take(); }

private:
    bool take() {
        std::uint64_t count = 0;
        return read(m_fd, &count, sizeof count) == sizeof count;
    }

    const int m_fd;
    const bool m_manualReset;
};

BOOL setState(HANDLE handle, bool value) {
    auto event = HandleTable::instance().getAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (value) {
        event->set();
    } else {
        event->reset();
    }
    return TRUE;
}

}  // namespace
}  // namespace orbex::platform

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // Named events would be shared across processes; nothing here asks for that.
    if (name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = eventfd(initialState != FALSE ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return orbex::platform::HandleTable::instance().insert(
        std::make_shared<orbex::platform::Event>(fd, manualReset != FALSE),
        0x1F0003 /* EVENT_ALL_ACCESS */);
}

BOOL SetEvent(HANDLE event) { return orbex::platform::setState(event, true); }

BOOL ResetEvent(HANDLE event) { return orbex::platform::setState(event, false); }
