/*
 * Turns numeric codes into names for log lines. Value-keyed tables go through lookup, which scans
 * in order and returns the first matching text. The contiguous service-control and session-change
 * codes index their tables directly through byIndex. The file also converts a SID to text, maps
 * the reported Windows major version, and keeps the process-wide event-log handle in a
 * function-local static EventLogSource.
 */
#include "WinApi/names.h"

#include <cstddef>

namespace corvisan {
namespace {

template <typename Code>
struct Name {
    Code code;
    const char* text;
};

template <typename Code, std::size_t N>
const char* lookup(const Name<Code> (&table)[N], Code code, const char* unknown) {
    // A linear scan. Each code appears once in each table, so the first match is the only one.
    for (const auto& entry : table)
        if (entry.code == code) return entry.text;
    return unknown;
}

const Name<std::uint32_t> kWinErrors[] = {
    {5, "ERROR_ACCESS_DENIED"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {13, "ERROR_INVALID_DATA"},
    {50, "ERROR_NOT_SUPPORTED"},
    {87, "ERROR_INVALID_PARAMETER"},
    {111, "ERROR_BUFFER_OVERFLOW"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {232, "ERROR_NO_DATA"},
    {233, "ERROR_PIPE_NOT_CONNECTED"},
    {1056, "ERROR_SERVICE_ALREADY_RUNNING"},
    {1063, "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT"},
    {1083, "ERROR_SERVICE_NOT_IN_EXE"},
    {1300, "ERROR_NOT_ALL_ASSIGNED"},
};

const Name<std::int32_t> kKwMsgResults[] = {
    {-9, "KWMSG_TIMEOUT"},      {-6, "KWMSG_NOT_CONNECTED"},   {-5, "KWMSG_AUTHENT_FAIL"},
    {-4, "KWMSG_VERSION_FAIL"}, {-3, "KWMSG_ERROR"},           {-2, "KWMSG_EBOARD_CLOSED"},
    {-1, "KWMSG_EBADMAGIC"},    {0, "KWMSG_WOULD_BLOCK"},      {1, "KWMSG_SUCCESS"},
    {2, "KWMSG_BOARD_OPEN"},    {3, "KWMSG_DATA_SUCCESS"},     {4, "KWMSG_LARGE_SUCCESS"},
    {5, "KWMSG_VERSION_WARN"},  {6, "KWMSG_VARIABLE_SUCCESS"},
};

// Indexed by code - 1.
const char* const kServiceControls[] = {
    "SERVICE_CONTROL_STOP",          "SERVICE_CONTROL_PAUSE",
    "SERVICE_CONTROL_CONTINUE",      "SERVICE_CONTROL_INTERROGATE",
    "SERVICE_CONTROL_SHUTDOWN",      "SERVICE_CONTROL_PARAMCHANGE",
    "SERVICE_CONTROL_NETBINDADD",    "SERVICE_CONTROL_NETBINDREMOVE",
    "SERVICE_CONTROL_NETBINDENABLE", "SERVICE_CONTROL_NETBINDDISABLE",
    "SERVICE_CONTROL_DEVICEEVENT",   "SERVICE_CONTROL_HARDWAREPROFILECHANGE",
    "SERVICE_CONTROL_POWEREVENT",    "SERVICE_CONTROL_SESSIONCHANGE",
    "SERVICE_CONTROL_PRESHUTDOWN",
};

const char* const kSessionChanges[] = {
    "WTS_CONSOLE_CONNECT",   "WTS_CONSOLE_DISCONNECT", "WTS_REMOTE_CONNECT",
    "WTS_REMOTE_DISCONNECT", "WTS_SESSION_LOGON",      "WTS_SESSION_LOGOFF",
    "WTS_SESSION_LOCK",      "WTS_SESSION_UNLOCK",     "WTS_SESSION_REMOTE_CONTROL",
};

template <std::size_t N>
const char* byIndex(const char* const (&table)[N], std::uint32_t code) {
    // The codes start at 1, so code 5 reads table[4], "SERVICE_CONTROL_SHUTDOWN". Both 0 and
    // anything past N, such as 16 for the service controls, give "UNKNOWN".
    return code >= 1 && code <= N ? table[code - 1] : "UNKNOWN";
}

// The event-log handle and the call that closes it: a log opened by OpenEventLogW is closed by
// CloseEventLog, a registered source by DeregisterEventSource.
class EventLogSource {
public:
    EventLogSource() {
        // The log itself is tried first. Only when it cannot be opened is the source registered,
        // and m_registered records which of the two calls gave the handle.
        m_handle = OpenEventLogW(nullptr, kEventLogSourceName);
        if (m_handle != nullptr) return;
        m_handle = RegisterEventSourceW(nullptr, kEventLogSourceName);
        m_registered = m_handle != nullptr;
    }
    ~EventLogSource() {
        if (m_handle == nullptr) return;
        if (m_registered) {
            DeregisterEventSource(m_handle);
        } else {
            CloseEventLog(m_handle);
        }
    }
    EventLogSource(const EventLogSource&) = delete;
    EventLogSource& operator=(const EventLogSource&) = delete;

    const HANDLE& handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
    bool m_registered = false;
};

}  // namespace

const char* winErrorName(std::uint32_t code) { return lookup(kWinErrors, code, "Unknown ERROR"); }

const char* kwMsgResultName(std::int32_t result) {
    return lookup(kKwMsgResults, result, "Unknown kwMsg ret code");
}

const char* serviceControlName(std::uint32_t control) { return byIndex(kServiceControls, control); }

const char* sessionChangeName(std::uint32_t event) { return byIndex(kSessionChanges, event); }

bool sidToString(PSID sid, std::wstring& text) {
    LPWSTR converted = nullptr;
    // text is assigned only after a successful conversion, and the system's buffer is released
    // with LocalFree once it has been copied.
    if (!ConvertSidToStringSidW(sid, &converted)) return false;
    text = converted;
    LocalFree(converted);
    return true;
}

std::uint32_t windowsMajorVersionOf(std::uint32_t reported) {
    // For example 6 stays 6, while 10 and 0 both give 9.
    return reported >= 5 && reported <= 8 ? reported : 9;
}

std::uint32_t windowsMajorVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // A failed read passes 0, which maps to 9 like a newer version.
    if (!GetVersionExW(&info)) return windowsMajorVersionOf(0);
    return windowsMajorVersionOf(info.dwMajorVersion);
}

const HANDLE& eventLogSource() {
    // Built on the first call (thread-safe as a function-local static) and destroyed at process
    // exit, which closes the handle. The returned reference stays valid until then.
    static const EventLogSource source;
    return source.handle();
}

}  // namespace corvisan
