/*
 * Keeps a table of terminal sessions and of process records under one HKEY_LOCAL_MACHINE key, and
 * exposes it through the sessions namespace and through WTS-style entry points. Each session is a
 * subkey named by its decimal id holding State, Domain, User, Locked and Environment. The table
 * key itself holds ConsoleSession and the NextProcessId counter, and its Processes subkey holds
 * one subkey per record pid. Logon, logoff, lock, unlock, connect and disconnect write the
 * registry before calling deliverSessionChange, so a notified service already reads the new state.
 * The WTS entry points allocate their results with calloc, and WTSFreeMemory releases them with
 * free.
 */
#include "Session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Process.h"
#include "RegistryStore.h"
#include "SessionNotify.h"
#include "Token.h"
#include "platform/text.h"

namespace orbex::platform::sessions {
namespace {

constexpr const wchar_t* kTableKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\OrbexSessions";
// Stored as ConsoleSession and returned by consoleSession when no session holds the console; logon
// also rejects it as an id.
constexpr DWORD kNoSession = 0xFFFFFFFF;

// One open registry key, closed with the object.
class Key {
public:
    // Opens path under HKEY_LOCAL_MACHINE with full access, or creates it when create is set. On
    // failure the returned Key is empty and tests false, so readers fall back to their defaults.
    static Key open(const std::wstring& path, bool create) {
        Key key;
        const LSTATUS status =
            create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, &key.m_key, nullptr)
                   : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key.m_key);
        if (status != ERROR_SUCCESS) key.m_key = nullptr;
        return key;
    }
    Key() = default;
    // Moving hands over the handle and empties the source, so the destructor closes each handle
    // once; assignment is deleted.
    Key(Key&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    Key& operator=(Key&&) = delete;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    explicit operator bool() const { return m_key != nullptr; }

    // Gives the value only when it exists and is stored as REG_DWORD; a value of another type
    // counts as absent, so the callers' value_or defaults apply.
    std::optional<DWORD> dword(const wchar_t* name) const {
        DWORD value = 0;
        DWORD size = sizeof value;
        DWORD type = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD) {
            return std::nullopt;
        }
        return value;
    }
    // REG_SZ or REG_MULTI_SZ as its strings.
    std::vector<std::wstring> strings(const wchar_t* name) const {
        DWORD size = 0;
        if (RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
            return {};
        // The first query only learns the size in bytes. The two extra zeroed characters make sure
        // the loop below finds a terminator and then an empty string, even when the stored data
        // was not terminated.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
        if (RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                             &size) != ERROR_SUCCESS) {
            return {};
        }
        std::vector<std::wstring> out;
        // Walks the NUL-separated strings and stops at the first empty one. An empty REG_SZ gives
        // an empty vector, and a REG_MULTI_SZ of a, NUL, b, NUL, NUL gives {a, b}.
        for (const wchar_t* p = data.data(); *p; p += std::wcslen(p) + 1) out.emplace_back(p);
        return out;
    }
    // First string of the value, or empty when the value is missing or empty.
    std::wstring string(const wchar_t* name) const {
        auto all = strings(name);
        return all.empty() ? std::wstring() : all.front();
    }
    void setDword(const wchar_t* name, DWORD value) {
        RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    // Puts a NUL after each value. REG_MULTI_SZ gets one more NUL to end the list, and an empty
    // list still gets a single NUL. Example: {A, B} as REG_MULTI_SZ stores the five characters A,
    // NUL, B, NUL, NUL, and the size passed is five times sizeof(wchar_t).
    void setStrings(const wchar_t* name, const std::vector<std::wstring>& values, DWORD type) {
        std::wstring data;
        for (const auto& v : values) data += v + L'\0';
        if (type == REG_MULTI_SZ || data.empty()) data += L'\0';
        RegSetValueExW(m_key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
    // Enumerates subkeys by index until RegEnumKeyExW stops succeeding. Each name goes into a
    // 256-character buffer, and size comes back as its length.
    std::vector<std::wstring> subkeys() const {
        std::vector<std::wstring> names;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD size = 256;
            if (RegEnumKeyExW(m_key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.emplace_back(name, size);
        }
        return names;
    }

private:
    HKEY m_key = nullptr;
};

// Session records live at the table key plus the decimal id, and process records at Processes plus
// the decimal pid; list and processRecords parse these names back.
std::wstring sessionPath(DWORD id) { return std::wstring(kTableKey) + L"\\" + std::to_wstring(id); }
std::wstring processPath(DWORD pid) {
    return std::wstring(kTableKey) + L"\\Processes\\" + std::to_wstring(pid);
}

}  // namespace

// A missing table or a missing ConsoleSession value both give kNoSession.
DWORD consoleSession() {
    RegistryReadBatch batch;
    Key table = Key::open(kTableKey, false);
    return table ? table.dword(L"ConsoleSession").value_or(kNoSession) : kNoSession;
}

namespace {

// Creates the table key if needed; clearing the console stores kNoSession rather than deleting the
// value.
void setConsoleSession(DWORD id) { Key::open(kTableKey, true).setDword(L"ConsoleSession", id); }

// Values that are missing take defaults: State WTSDisconnected, Locked false, strings empty. Only
// session 0 exists without a key; any other id without one is unknown.
std::optional<SessionRecord> read(DWORD id) {
    RegistryReadBatch batch;
    Key key = Key::open(sessionPath(id), false);
    if (!key) {
        if (id != 0) return std::nullopt;
        return SessionRecord{};  // the services' session exists before anything is stored for it
    }
    SessionRecord record;
    record.id = id;
    record.state =
        static_cast<WTS_CONNECTSTATE_CLASS>(key.dword(L"State").value_or(WTSDisconnected));
    record.domain = key.string(L"Domain");
    record.user = key.string(L"User");
    record.locked = key.dword(L"Locked").value_or(0) != 0;
    record.environment = key.strings(L"Environment");
    return record;
}

// Rewrites every field and creates the key if needed; Domain and User are stored as single-string
// REG_SZ values.
void write(const SessionRecord& record) {
    Key key = Key::open(sessionPath(record.id), true);
    key.setDword(L"State", static_cast<DWORD>(record.state));
    key.setStrings(L"Domain", {record.domain}, REG_SZ);
    key.setStrings(L"User", {record.user}, REG_SZ);
    key.setDword(L"Locked", record.locked ? 1 : 0);
    key.setStrings(L"Environment", record.environment, REG_MULTI_SZ);
}

// Sets the thread's last error and returns false, so callers can write return failWith(code).
bool failWith(DWORD code) {
    SetLastError(code);
    return false;
}

// Takes the console from whichever session holds it.
void releaseConsole(DWORD newHolder) {
    const DWORD holder = consoleSession();
    // Nothing happens when no session holds the console or newHolder already holds it. Otherwise
    // the old holder is marked disconnected, the console is cleared, and WTS_CONSOLE_DISCONNECT
    // goes out for the old holder before the caller attaches newHolder.
    if (holder == kNoSession || holder == newHolder) return;
    if (auto previous = read(holder)) {
        previous->state = WTSDisconnected;
        write(*previous);
    }
    setConsoleSession(kNoSession);
    deliverSessionChange(WTS_CONSOLE_DISCONNECT, holder);
}

// Writes and notifies only on a real change: locking an already locked session returns true
// without WTS_SESSION_LOCK. An unknown id fails with ERROR_FILE_NOT_FOUND.
bool setLocked(DWORD id, bool locked) {
    auto record = read(id);
    if (!record) return failWith(ERROR_FILE_NOT_FOUND);
    if (record->locked == locked) return true;
    record->locked = locked;
    write(*record);
    deliverSessionChange(locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, id);
    return true;
}

}  // namespace

std::optional<SessionRecord> find(DWORD id) { return read(id); }

std::vector<SessionRecord> list() {
    RegistryReadBatch batch;
    // Session 0 is seeded here, and read always returns a record for it, so it is listed first
    // whether or not it has a key.
    std::vector<DWORD> ids{0};
    if (Key table = Key::open(kTableKey, false)) {
        for (const auto& name : table.subkeys()) {
            wchar_t* end = nullptr;
            const unsigned long id = std::wcstoul(name.c_str(), &end, 10);
            // A subkey name counts only if it parses fully as a non-zero decimal. Example: subkeys
            // 7, 3 and Processes give ids 0, 3, 7. Processes leaves end on its first letter and is
            // skipped, and a subkey named 0 is skipped so session 0 is not listed twice.
            if (*end == L'\0' && !name.empty() && id != 0) ids.push_back(static_cast<DWORD>(id));
        }
    }
    std::sort(ids.begin(), ids.end());
    std::vector<SessionRecord> out;
    for (DWORD id : ids) {
        if (auto record = read(id)) out.push_back(std::move(*record));
    }
    return out;
}

// Fails with ERROR_INVALID_PARAMETER for id 0, kNoSession or an empty user, and with
// ERROR_ALREADY_EXISTS when the id already has a logged-on user. A stored record with an empty
// user is overwritten.
bool logon(DWORD id, const std::wstring& domain, const std::wstring& user,
           const std::vector<std::wstring>& environment) {
    if (id == 0 || id == kNoSession || user.empty()) return failWith(ERROR_INVALID_PARAMETER);
    if (auto existing = read(id); existing && !existing->user.empty()) {
        return failWith(ERROR_ALREADY_EXISTS);
    }
    // Any other console holder is disconnected and announced first, so services see that session
    // leave before this one arrives.
    releaseConsole(id);
    // As on Windows, the session first comes to the console with its logon screen: connected,
    // nobody logged on in it yet, so a service that looks for its user token finds none.
    SessionRecord record;
    record.id = id;
    record.state = WTSConnected;
    record.environment = environment;
    // The environment is the caller's list plus SESSIONNAME=Console, and both writes below store
    // it.
    record.environment.push_back(L"SESSIONNAME=Console");
    write(record);
    setConsoleSession(id);
    // The winlogon.exe record, not protected, is added before WTS_CONSOLE_CONNECT, so process
    // listings already show it when services are told.
    addProcessRecord(L"winlogon.exe", id, false);
    deliverSessionChange(WTS_CONSOLE_CONNECT, id);
    // The second write fills in the user and makes the session active. Only then is
    // WTS_SESSION_LOGON delivered, so a service reacting to it gets a token from
    // WTSQueryUserToken.
    record.state = WTSActive;
    record.domain = domain;
    record.user = user;
    write(record);
    deliverSessionChange(WTS_SESSION_LOGON, id);
    return true;
}

// Needs a record with a user, so ids with no logged-on user fail with ERROR_FILE_NOT_FOUND. The
// session's process records are deleted before the session key, and the console is cleared if the
// session held it. Only WTS_SESSION_LOGOFF is delivered.
bool logoff(DWORD id) {
    auto record = read(id);
    if (!record || record->user.empty()) return failWith(ERROR_FILE_NOT_FOUND);
    for (const auto& process : processRecords()) {
        if (process.sessionId == id)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, processPath(process.pid).c_str());
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, sessionPath(id).c_str());
    if (consoleSession() == id) setConsoleSession(kNoSession);
    deliverSessionChange(WTS_SESSION_LOGOFF, id);
    return true;
}

bool lock(DWORD id) { return setLocked(id, true); }
bool unlock(DWORD id) { return setLocked(id, false); }

// When the session already holds the console and is active, nothing is written or delivered.
// Otherwise the current holder is disconnected first, this record becomes active with its user
// unchanged, and WTS_CONSOLE_CONNECT goes out for this id.
bool connect(DWORD id) {
    auto record = read(id);
    if (!record) return failWith(ERROR_FILE_NOT_FOUND);
    if (consoleSession() == id && record->state == WTSActive) return true;
    releaseConsole(id);
    record->state = WTSActive;
    write(*record);
    setConsoleSession(id);
    deliverSessionChange(WTS_CONSOLE_CONNECT, id);
    return true;
}

bool disconnect(DWORD id) {
    auto record = read(id);
    if (!record) return failWith(ERROR_FILE_NOT_FOUND);
    // Returns quietly only when the session is already disconnected and away from the console.
    // Otherwise it is marked disconnected, loses the console if it held it, and
    // WTS_CONSOLE_DISCONNECT is delivered even if it did not hold the console.
    if (record->state == WTSDisconnected && consoleSession() != id) return true;
    record->state = WTSDisconnected;
    write(*record);
    if (consoleSession() == id) setConsoleSession(kNoSession);
    deliverSessionChange(WTS_CONSOLE_DISCONNECT, id);
    return true;
}

// Overwrites only the state, with no notification and no change to the console holder.
bool setState(DWORD id, WTS_CONNECTSTATE_CLASS state) {
    auto record = read(id);
    if (!record) return failWith(ERROR_FILE_NOT_FOUND);
    record->state = state;
    write(*record);
    return true;
}

// Hands out pids from NextProcessId in steps of 4, starting at kFirstRecordPid: the first record
// gets 0x40000000, the next 0x40000004. The counter is stored before the record is written, and
// logoff deletes records but leaves the counter, so pids are not reused.
DWORD addProcessRecord(const std::wstring& name, DWORD sessionId, bool protectedProcess) {
    Key table = Key::open(kTableKey, true);
    const DWORD pid = table.dword(L"NextProcessId").value_or(kFirstRecordPid);
    table.setDword(L"NextProcessId", pid + 4);
    Key key = Key::open(processPath(pid), true);
    key.setStrings(L"Name", {name}, REG_SZ);
    key.setDword(L"SessionId", sessionId);
    key.setDword(L"Protected", protectedProcess ? 1 : 0);
    return pid;
}

std::optional<ProcessRecord> findProcessRecord(DWORD pid) {
    // Smaller pids return nothing without opening a key. A record missing Name, SessionId or
    // Protected reads as empty, 0 or false.
    if (pid < kFirstRecordPid) return std::nullopt;
    RegistryReadBatch batch;
    Key key = Key::open(processPath(pid), false);
    if (!key) return std::nullopt;
    return ProcessRecord{pid, key.string(L"Name"), key.dword(L"SessionId").value_or(0),
                         key.dword(L"Protected").value_or(0) != 0};
}

std::vector<ProcessRecord> processRecords() {
    RegistryReadBatch batch;
    std::vector<ProcessRecord> out;
    Key processes = Key::open(std::wstring(kTableKey) + L"\\Processes", false);
    if (!processes) return out;
    // Each subkey name is parsed as a decimal pid; a name that does not parse gives 0, which
    // findProcessRecord rejects. The result is sorted by numeric pid.
    for (const auto& name : processes.subkeys()) {
        if (auto record =
                findProcessRecord(static_cast<DWORD>(std::wcstoul(name.c_str(), nullptr, 10)))) {
            out.push_back(std::move(*record));
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

// An unknown id and the states WTSDown, WTSInit and WTSReset refuse processes; every other state,
// including disconnected, accepts them.
bool acceptsProcesses(DWORD id) {
    auto record = read(id);
    return record && record->state != WTSDown && record->state != WTSInit &&
           record->state != WTSReset;
}

}  // namespace orbex::platform::sessions

using namespace orbex::platform;

namespace {

// BOOL counterpart of failWith for the entry points below.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Zero-filled block from calloc; results built with it are released through WTSFreeMemory, which
// calls free.
template <class T>
T* allocate(std::size_t bytes) {
    return static_cast<T*>(std::calloc(1, bytes));
}

}  // namespace

DWORD WTSGetActiveConsoleSessionId() { return sessions::consoleSession(); }

// The caller's own token is checked before the session: it must hold the privilege whose LUID low
// part is 7, with that privilege enabled, or the call fails with ERROR_PRIVILEGE_NOT_HELD. A
// session with no user, such as one at its logon screen, gives ERROR_NO_TOKEN. Otherwise a new
// token for the session's domain and user goes into the handle table with full access.
BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token) {
    if (!token) return fail(ERROR_INVALID_PARAMETER);
    const TokenData own = ownProcessToken()->snapshot();
    const bool tcb =
        std::any_of(own.privileges.begin(), own.privileges.end(), [](const TokenPrivilege& p) {
            return p.luid.LowPart == 7 && (p.attributes & SE_PRIVILEGE_ENABLED);
        });
    if (!tcb) return fail(ERROR_PRIVILEGE_NOT_HELD);
    auto session = sessions::find(sessionId);
    if (!session) return fail(ERROR_FILE_NOT_FOUND);
    if (session->user.empty()) return fail(ERROR_NO_TOKEN);
    *token = HandleTable::instance().insert(makeToken({session->domain, session->user}, sessionId),
                                            TOKEN_ALL_ACCESS);
    return TRUE;
}

BOOL WTSEnumerateProcessesW(HANDLE server, DWORD reserved, DWORD version,
                            PWTS_PROCESS_INFOW* processInfo, DWORD* count) {
    if (server != WTS_CURRENT_SERVER_HANDLE) return fail(ERROR_INVALID_HANDLE);
    if (reserved != 0 || version != 1 || !processInfo || !count)
        return fail(ERROR_INVALID_PARAMETER);
    const auto processes = listProcesses();
    // One block holds the entries and then every name with its terminator, and each pProcessName
    // points into that tail, so one WTSFreeMemory frees the whole result. Example: names a.exe and
    // svc take two entries plus 6 and 4 characters, plus the extra character, which keeps the size
    // non-zero for an empty list.
    std::size_t bytes = processes.size() * sizeof(WTS_PROCESS_INFOW) + sizeof(wchar_t);
    for (const auto& p : processes) bytes += (p.name.size() + 1) * sizeof(wchar_t);
    auto* block = allocate<BYTE>(bytes);
    if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* entries = reinterpret_cast<WTS_PROCESS_INFOW*>(block);
    auto* text = reinterpret_cast<wchar_t*>(block + processes.size() * sizeof(WTS_PROCESS_INFOW));
    for (std::size_t i = 0; i < processes.size(); ++i) {
        entries[i].SessionId = processes[i].sessionId;
        entries[i].ProcessId = processes[i].pid;
        entries[i].pProcessName = text;
        entries[i].pUserSid = nullptr;
        std::wmemcpy(text, processes[i].name.c_str(), processes[i].name.size() + 1);
        text += processes[i].name.size() + 1;
    }
    *processInfo = entries;
    *count = static_cast<DWORD>(processes.size());
    return TRUE;
}

// Each result is its own calloc block for WTSFreeMemory. Text results include their terminator,
// and bytesReturned counts it. An unknown id fails with ERROR_FILE_NOT_FOUND, and any class not
// handled below fails with ERROR_INVALID_PARAMETER.
BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass,
                                 LPWSTR* buffer, DWORD* bytesReturned) {
    if (server != WTS_CURRENT_SERVER_HANDLE) return fail(ERROR_INVALID_HANDLE);
    if (!buffer || !bytesReturned) return fail(ERROR_INVALID_PARAMETER);
    auto session = sessions::find(sessionId);
    if (!session) return fail(ERROR_FILE_NOT_FOUND);
    const auto copyText = [&](const std::wstring& value) -> BOOL {
        const std::size_t bytes = (value.size() + 1) * sizeof(wchar_t);
        auto* out = allocate<wchar_t>(bytes);
        if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
        std::wmemcpy(out, value.c_str(), value.size() + 1);
        *buffer = out;
        *bytesReturned = static_cast<DWORD>(bytes);
        return TRUE;
    };
    switch (infoClass) {
        case WTSUserName:
            return copyText(session->user);
        case WTSDomainName:
            return copyText(session->domain);
        case WTSConnectState: {
            auto* out = allocate<WTS_CONNECTSTATE_CLASS>(sizeof(WTS_CONNECTSTATE_CLASS));
            if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
            *out = session->state;
            *buffer = reinterpret_cast<LPWSTR>(out);
            *bytesReturned = sizeof(WTS_CONNECTSTATE_CLASS);
            return TRUE;
        }
        case WTSSessionInfoEx: {
            auto* out = allocate<WTSINFOEXW>(sizeof(WTSINFOEXW));
            if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
            out->Level = 1;
            WTSINFOEX_LEVEL1_W& info = out->Data.WTSInfoExLevel1;
            info.SessionId = sessionId;
            info.SessionState = session->state;
            // sessionLocked reads this flag back.
            info.SessionFlags = static_cast<LONG>(session->locked ? WTS_SESSIONSTATE_LOCK
                                                                  : WTS_SESSIONSTATE_UNLOCK);
            // Copies at most capacity minus 1 characters and always terminates, so a long name is
            // cut rather than overrunning the fixed field; each capacity is the field length plus
            // 1.
            const auto put = [](WCHAR* field, std::size_t capacity, const std::wstring& value) {
                const std::wstring cut = value.substr(0, capacity - 1);
                std::wmemcpy(field, cut.c_str(), cut.size() + 1);
            };
            // Session 0 is named Services and every other session Console, whatever its state.
            put(info.WinStationName, WINSTATIONNAME_LENGTH + 1,
                sessionId == 0 ? L"Services" : L"Console");
            put(info.UserName, USERNAME_LENGTH + 1, session->user);
            put(info.DomainName, DOMAIN_LENGTH + 1, session->domain);
            *buffer = reinterpret_cast<LPWSTR>(out);
            *bytesReturned = sizeof(WTSINFOEXW);
            return TRUE;
        }
    }
    return fail(ERROR_INVALID_PARAMETER);
}

void WTSFreeMemory(PVOID memory) { std::free(memory); }

// The wait flag is ignored; sessions::disconnect sets the last error when it fails.
BOOL WTSDisconnectSession(HANDLE server, DWORD sessionId, BOOL /*wait*/) {
    if (server != WTS_CURRENT_SERVER_HANDLE) return fail(ERROR_INVALID_HANDLE);
    return sessions::disconnect(sessionId) ? TRUE : FALSE;
}

// Locks whichever session holds the console; with none it fails with ERROR_NOT_SUPPORTED.
BOOL LockWorkStation() {
    const DWORD console = WTSGetActiveConsoleSessionId();
    if (console == 0xFFFFFFFF) return fail(ERROR_NOT_SUPPORTED);
    return sessions::lock(console) ? TRUE : FALSE;
}

// Only attaching to the console is supported: targetSessionId must equal the current console
// session, and then sessionId becomes the console holder through sessions::connect. Password and
// wait are ignored.
BOOLEAN WinStationConnectW(HANDLE server, ULONG sessionId, ULONG targetSessionId,
                           LPCWSTR /*password*/, BOOLEAN /*wait*/) {
    if (server != WTS_CURRENT_SERVER_HANDLE) return fail(ERROR_INVALID_HANDLE);
    if (targetSessionId != WTSGetActiveConsoleSessionId()) return fail(ERROR_INVALID_PARAMETER);
    return sessions::connect(sessionId) ? TRUE : FALSE;
}
