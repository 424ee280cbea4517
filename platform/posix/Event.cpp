#include <atomic>
#include <memory>

#include "Sync.h"
#include "platform/win32.h"

namespace orbex::platform {
namespace {

class Event : public Waitable {
public:
    Event(bool manualReset, bool initialState) : m_manualReset(manualReset), m_set(initialState) {}

    // An auto-reset event is consumed by the wait that sees it set, so one SetEvent ends one wait.
    bool signaled() override { return m_manualReset ? m_set.load() : m_set.exchange(false); }
    void set(bool value) { m_set = value; }

private:
    const bool m_manualReset;
    std::atomic<bool> m_set;
};

BOOL setState(HANDLE handle, bool value) {
    auto event = HandleTable::instance().getAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set(value);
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
    return orbex::platform::HandleTable::instance().insert(
        std::make_shared<orbex::platform::Event>(manualReset != FALSE, initialState != FALSE),
        0x1F0003 /* EVENT_ALL_ACCESS */);
}

BOOL SetEvent(HANDLE event) { return orbex::platform::setState(event, true); }

BOOL ResetEvent(HANDLE event) { return orbex::platform::setState(event, false); }
