// The event-log calls: sources that can be registered and deregistered, and no logs to open.
#include <memory>
#include <string>

#include "HandleTable.h"
#include "platform/win32.h"

namespace {

using orbex::platform::HandleTable;
using orbex::platform::KernelObject;

class EventSource : public KernelObject {
public:
    explicit EventSource(std::wstring name) : m_name(std::move(name)) {}

private:
    std::wstring m_name;
};

bool validSource(LPCWSTR serverName, LPCWSTR sourceName) {
    if (serverName != nullptr || sourceName == nullptr || *sourceName == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

HANDLE OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName) {
    if (!validSource(serverName, sourceName)) return nullptr;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL CloseEventLog(HANDLE eventLog) {
    // No log is ever opened, so no handle is one to close here.
    static_cast<void>(eventLog);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
    if (!validSource(serverName, sourceName)) return nullptr;
    return HandleTable::instance().insert(std::make_shared<EventSource>(sourceName), 0);
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    auto& table = HandleTable::instance();
    if (!table.getAs<EventSource>(eventLog) || !table.erase(eventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
