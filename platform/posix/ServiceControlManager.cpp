// The controlling side of the Service Control Manager. A service's configuration is its registry
// key HKLM\SYSTEM\CurrentControlSet\Services\<name>; its status is asked of the running service
// process over its control socket, and a service whose process is gone (nobody listens on the
// socket any more) is stopped.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>

#include "HandleTable.h"
#include "ServiceChannel.h"
#include "ServiceLauncher.h"
#include "UnixAddress.h"
#include "platform/scm.h"
#include "platform/testing.h"
#include "platform/text.h"
// Real sockets here: the area headers, not the umbrella with its Winsock declarations.
#include "platform/win32/base.h"
#include "platform/win32/registry.h"
#include "platform/win32/service.h"

namespace orbex::platform {
namespace {

// Relative to HKEY_LOCAL_MACHINE; each service is the subkey named after it.
constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
// Real-time limits, as the SCM has them: a control or a start not answered by then fails with
// ERROR_SERVICE_REQUEST_TIMEOUT.
constexpr int kRequestTimeoutMs = 30'000;
// Queries get a shorter wait than starts and controls.
constexpr int kQueryTimeoutMs = 5'000;
// The longest name validName accepts; it also sizes deliverServiceControl's enumeration buffer,
// one more for the terminating zero.
constexpr std::size_t kMaxServiceName = 256;

// The common base lets CloseServiceHandle ask the handle table for an ScObject and so accept
// either a manager or a service handle.
class ScObject : public KernelObject {};

class ManagerObject : public ScObject {};

// Holds only the name: each call reopens the registry key by it, so a handle sees configuration
// changes and deletion made through other handles.
class ServiceObject : public ScObject {
public:
    explicit ServiceObject(std::wstring name) : name(std::move(name)) {}
    const std::wstring name;
};

// Owns an open registry key.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Gives the Reg*Ex calls the slot to fill; call it only on an empty Key, since a key already
    // held there would be overwritten without being closed.
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// "MySvc" gives SYSTEM\CurrentControlSet\Services\MySvc.
std::wstring serviceKeyPath(const std::wstring& name) {
    return std::wstring(kServicesKey) + L"\\" + name;
}

LONG setDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

// The size includes the terminating zero: "abc" is stored as 4 wide characters, (3 + 1) *
// sizeof(wchar_t) bytes.
LONG setText(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// True only for a REG_DWORD of exactly four bytes; callers preset a default and ignore false.
bool readDword(HKEY key, const wchar_t* name, DWORD& value) {
    DWORD type = 0, size = sizeof(value);
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(value);
}

// A text value, with or without its terminating zero.
bool readText(HKEY key, const wchar_t* name, std::wstring& text) {
    DWORD size = 0, type = 0;
    // This first query only learns the type and size.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // One character more than the size says, so an odd byte count or a text without a terminating
    // zero still fits.
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS) {
        return false;
    }
    // Uses the size the second call reports; stored "abc" plus its zero gives 4 characters, and
    // the loop below trims it to "abc".
    buffer.resize(size / sizeof(wchar_t));
    while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
    text = buffer;
    return true;
}

std::wstring lowered(std::wstring_view text) {
    std::wstring out(text);
    // Case folding uses towlower and so the current C locale.
    for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The name becomes both a registry subkey path and part of a socket file name, so empty names,
// names over 256 characters and any '/' or '\\' are refused.
bool validName(LPCWSTR name) {
    if (!name || !*name) return false;
    const std::wstring_view text(name);
    return text.size() <= kMaxServiceName && text.find_first_of(L"/\\") == std::wstring_view::npos;
}

// The service behind a handle, when the handle is one with the needed rights.
std::shared_ptr<ServiceObject> service(SC_HANDLE handle, DWORD needed) {
    DWORD access = 0;
    auto object = HandleTable::instance().getAs<ServiceObject>(handle, &access);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Nonzero when any needed right was not granted: needing SERVICE_START on a handle opened only
    // for SERVICE_QUERY_STATUS fails here.
    if (needed & ~access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return object;
}

// Only checks the handle and its rights; no object is returned.
bool manager(SC_HANDLE handle, DWORD needed) {
    DWORD access = 0;
    if (!HandleTable::instance().getAs<ManagerObject>(handle, &access)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (needed & ~access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Opens the service's key; a handle whose service was deleted meanwhile is marked for deletion.
bool openConfig(const std::wstring& name, REGSAM access, Key& key) {
    // Every open failure is reported as marked for deletion, since the handle was opened while the
    // key existed.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str(), 0, access, key.out()) !=
        ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return false;
    }
    return true;
}

// Used when no process answers: the type from the registry (own process when the key or value is
// missing), state stopped, the exit codes from the exit file, and every other field 0.
SERVICE_STATUS_PROCESS stoppedStatus(const std::wstring& name) {
    SERVICE_STATUS_PROCESS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str(), 0, KEY_READ, key.out()) ==
        ERROR_SUCCESS) {
        readDword(key.get(), L"Type", status.dwServiceType);
    }
    status.dwCurrentState = SERVICE_STOPPED;
    const channel::ExitCodes codes = channel::readExitCodes(name);
    status.dwWin32ExitCode = codes.win32;
    status.dwServiceSpecificExitCode = codes.serviceSpecific;
    return status;
}

// The status as the running service reports it, or stopped when it does not run.
LONG currentStatus(const std::wstring& name, SERVICE_STATUS_PROCESS& status) {
    channel::Request request;
    request.kind = channel::Kind::Query;
    channel::Reply reply;
    const LONG rc = channel::call(name, request, reply, kQueryTimeoutMs);
    // Not active is not an error for a status query: it means stopped. A time-out is passed on to
    // the caller.
    if (rc == ERROR_SERVICE_NOT_ACTIVE) {
        status = stoppedStatus(name);
        return ERROR_SUCCESS;
    }
    if (rc == ERROR_SUCCESS) status = reply.status;
    return rc;
}

// Copies the seven fields SERVICE_STATUS has; dwProcessId and dwServiceFlags are dropped.
void copyStatus(const SERVICE_STATUS_PROCESS& from, SERVICE_STATUS& to) {
    to.dwServiceType = from.dwServiceType;
    to.dwCurrentState = from.dwCurrentState;
    to.dwControlsAccepted = from.dwControlsAccepted;
    to.dwWin32ExitCode = from.dwWin32ExitCode;
    to.dwServiceSpecificExitCode = from.dwServiceSpecificExitCode;
    to.dwCheckPoint = from.dwCheckPoint;
    to.dwWaitHint = from.dwWaitHint;
}

// The right ControlService needs for a control; 0 for controls that only the SCM itself sends.
DWORD controlRight(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            return SERVICE_STOP;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
        case SERVICE_CONTROL_PARAMCHANGE:
        case SERVICE_CONTROL_NETBINDADD:
        case SERVICE_CONTROL_NETBINDREMOVE:
        case SERVICE_CONTROL_NETBINDENABLE:
        case SERVICE_CONTROL_NETBINDDISABLE:
            return SERVICE_PAUSE_CONTINUE;
        case SERVICE_CONTROL_INTERROGATE:
            return SERVICE_INTERROGATE;
        default:
            // Control 200 needs SERVICE_USER_DEFINED_CONTROL; 256 falls outside the range and gets
            // 0, which ControlService refuses.
            return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
    }
}

// Serialises the starts of one service across processes.
class StartLock {
public:
    // The lock file shares the socket's stem ("mysvc.lock"); flock waits until another process
    // starting the same service has closed its descriptor.
    explicit StartLock(const std::wstring& name) {
        auto path = channel::socketPath(name);
        path.replace_extension(".lock");
        m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (m_fd) flock(m_fd.get(), LOCK_EX);
    }

private:
    UniqueFd m_fd;  // closing it releases the lock
};

// Called only under StartLock after the status showed the service stopped, which is why the file
// at path is removed first. The socket is made owner-only before listen.
LONG listenOn(const std::filesystem::path& path, UniqueFd& listener) {
    const UnixAddress address(path);
    if (!address.valid()) return ERROR_FILENAME_EXCED_RANGE;
    const std::string text = path.string();
    // A socket left by a service that ended is stale: nobody listens on it.
    unlink(text.c_str());
    UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // Each failure here is reported as ERROR_ACCESS_DENIED; a socket already made is closed by
    // UniqueFd on return.
    if (!s || ::bind(s.get(), address.get(), address.size()) != 0 ||
        chmod(text.c_str(), 0600) != 0 || ::listen(s.get(), 16) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    listener = std::move(s);
    return ERROR_SUCCESS;
}

// Each argument as UTF-8 followed by a zero byte: {"a", "bc"} gives 61 00 62 63 00. Null entries
// become empty arguments, and a null argv gives an empty payload.
std::vector<BYTE> startArguments(DWORD argc, LPCWSTR* argv) {
    std::vector<BYTE> payload;
    for (DWORD i = 0; argv && i < argc; ++i) {
        const std::string arg = toUtf8(argv[i] ? argv[i] : L"");
        payload.insert(payload.end(), arg.begin(), arg.end());
        payload.push_back(0);
    }
    return payload;
}

}  // namespace

// Sends one control to every registered service and counts those whose handler was called; 0 when
// the event data is too large, missing for a nonzero size, or the services key cannot be opened.
int deliverServiceControl(DWORD control, DWORD eventType, const void* eventData, std::size_t size) {
    if (size > channel::kMaxPayload || (size && !eventData)) return 0;
    Key services;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, services.out()) !=
        ERROR_SUCCESS) {
        return 0;
    }
    channel::Request request;
    request.kind = channel::Kind::Control;
    request.control = control;
    request.eventType = eventType;
    const auto* bytes = static_cast<const BYTE*>(eventData);
    request.payload.assign(bytes, bytes + size);
    int delivered = 0;
    // Walks the subkeys by index until RegEnumKeyExW fails. A service that does not run costs one
    // refused connect; a running one may take up to kRequestTimeoutMs, one service after another.
    for (DWORD i = 0;; ++i) {
        wchar_t name[kMaxServiceName + 1];
        // Reset each time, since RegEnumKeyExW overwrites it with the name's length.
        DWORD length = kMaxServiceName + 1;
        if (RegEnumKeyExW(services.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        channel::Reply reply;
        if (channel::call(name, request, reply, kRequestTimeoutMs) == ERROR_SUCCESS &&
            reply.delivered) {
            ++delivered;
        }
    }
    return delivered;
}

}  // namespace orbex::platform

using namespace orbex::platform;

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
    if (machineName && *machineName) {
        SetLastError(ERROR_INVALID_NAME);  // only the local machine is served
        return nullptr;
    }
    // A null database name means the default; any other must be "ServicesActive" regardless of
    // case.
    if (databaseName && lowered(databaseName) != L"servicesactive") {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    // Changing the database needs the right to write the state (the administrator's right).
    constexpr DWORD kWriting =
        SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG;
    // access() checks with the real user and group IDs; after stateRoot() only its owner can write
    // the root.
    if ((desiredAccess & kWriting) && access(stateRoot().c_str(), W_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // SC_MANAGER_CONNECT is always granted, so any manager handle can open services.
    return static_cast<SC_HANDLE>(HandleTable::instance().insert(
        std::make_shared<ManagerObject>(), desiredAccess | SC_MANAGER_CONNECT));
}

SC_HANDLE OpenServiceW(SC_HANDLE managerHandle, LPCWSTR serviceName, DWORD desiredAccess) {
    if (!manager(managerHandle, SC_MANAGER_CONNECT)) return nullptr;
    if (!validName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    Key key;
    // The key only shows that the service exists; it is closed on return, and later calls reopen
    // it by name.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serviceKeyPath(serviceName).c_str(), 0, KEY_READ,
                      key.out()) != ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return static_cast<SC_HANDLE>(HandleTable::instance().insert(
        std::make_shared<ServiceObject>(serviceName), desiredAccess));
}

SC_HANDLE CreateServiceW(SC_HANDLE managerHandle, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR /*loadOrderGroup*/,
                         LPDWORD tagId, LPCWSTR /*dependencies*/, LPCWSTR serviceStartName,
                         LPCWSTR /*password*/) {
    if (!manager(managerHandle, SC_MANAGER_CREATE_SERVICE)) return nullptr;
    if (!validName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Only programs (own or shared process) can be services here, started on demand or
    // automatically, or disabled.
    const DWORD kind = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
    // Boot and system start types fall below SERVICE_AUTO_START and are refused; tagId must be
    // null.
    if ((kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS) ||
        startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED ||
        errorControl > SERVICE_ERROR_CRITICAL || !binaryPathName || !*binaryPathName || tagId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Key key;
    DWORD disposition = 0;
    LONG rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, serviceKeyPath(serviceName).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
    // An existing service is reported as ERROR_SERVICE_EXISTS, and the chain below then writes
    // nothing.
    if (rc == ERROR_SUCCESS && disposition != REG_CREATED_NEW_KEY) rc = ERROR_SERVICE_EXISTS;
    if (rc == ERROR_SUCCESS) rc = setDword(key.get(), L"Type", serviceType);
    if (rc == ERROR_SUCCESS) rc = setDword(key.get(), L"Start", startType);
    if (rc == ERROR_SUCCESS) rc = setDword(key.get(), L"ErrorControl", errorControl);
    if (rc == ERROR_SUCCESS) rc = setText(key.get(), L"ImagePath", REG_EXPAND_SZ, binaryPathName);
    if (rc == ERROR_SUCCESS) {
        // An empty or null display name falls back to the service name, and an empty or null
        // account to LocalSystem.
        rc = setText(key.get(), L"DisplayName", REG_SZ,
                     displayName && *displayName ? displayName : serviceName);
    }
    if (rc == ERROR_SUCCESS) {
        rc = setText(key.get(), L"ObjectName", REG_SZ,
                     serviceStartName && *serviceStartName ? serviceStartName : L"LocalSystem");
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return nullptr;
    }
    return static_cast<SC_HANDLE>(HandleTable::instance().insert(
        std::make_shared<ServiceObject>(serviceName), desiredAccess));
}

// Reads the configuration, then under StartLock checks that the service is stopped, makes its
// socket, launches the process with the listener, records an abort as its exit and sends the Start
// request, waiting for the dispatcher's answer.
BOOL StartServiceW(SC_HANDLE handle, DWORD argc, LPCWSTR* argv) {
    auto svc = service(handle, SERVICE_START);
    if (!svc) return FALSE;
    std::wstring imagePath;
    DWORD startType = SERVICE_DEMAND_START;
    {
        Key key;
        if (!openConfig(svc->name, KEY_READ, key)) return FALSE;
        // Without a Start value the service counts as demand-start.
        readDword(key.get(), L"Start", startType);
        if (!readText(key.get(), L"ImagePath", imagePath)) return fail(ERROR_PATH_NOT_FOUND);
    }
    if (startType == SERVICE_DISABLED) return fail(ERROR_SERVICE_DISABLED);

    // Held to the function's end, so a second start of this service in another process waits and
    // then finds it running.
    StartLock lock(svc->name);
    SERVICE_STATUS_PROCESS status{};
    if (LONG rc = currentStatus(svc->name, status); rc != ERROR_SUCCESS) return fail(rc);
    if (status.dwCurrentState != SERVICE_STOPPED) return fail(ERROR_SERVICE_ALREADY_RUNNING);

    const auto path = channel::socketPath(svc->name);
    UniqueFd listener;
    if (LONG rc = listenOn(path, listener); rc != ERROR_SUCCESS) return fail(rc);
    if (LONG rc = launchService(svc->name, imagePath, listener); rc != ERROR_SUCCESS) {
        // The socket file is removed so that no file remains for a process that was never
        // launched.
        unlink(path.c_str());
        return fail(rc);
    }
    // From here only the service process holds the socket: when it ends before its dispatcher
    // answered, the start request below fails at once instead of waiting out the time-out.
    listener.reset();
    // Until the service reports SERVICE_STOPPED, its end is an unexpected one.
    channel::writeExitCodes(svc->name, {ERROR_PROCESS_ABORTED, 0});

    channel::Request request;
    request.kind = channel::Kind::Start;
    request.payload = startArguments(argc, argv);
    if (request.payload.size() > channel::kMaxPayload) return fail(ERROR_INVALID_PARAMETER);
    channel::Reply reply;
    // Every channel failure here, including a process that ended before answering, is reported as
    // a time-out.
    if (channel::call(svc->name, request, reply, kRequestTimeoutMs) != ERROR_SUCCESS) {
        return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    // The result the service's dispatcher gave for the start.
    if (reply.result != ERROR_SUCCESS) return fail(reply.result);
    return TRUE;
}

BOOL ControlService(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status) {
    const DWORD right = controlRight(control);
    // A right of 0 marks a control that no caller may send.
    if (!right || !status) return fail(ERROR_INVALID_PARAMETER);
    auto svc = service(handle, right);
    if (!svc) return FALSE;
    channel::Request request;
    request.kind = channel::Kind::Control;
    request.control = control;
    channel::Reply reply;
    const LONG rc = channel::call(svc->name, request, reply, kRequestTimeoutMs);
    if (rc == ERROR_SERVICE_NOT_ACTIVE) {
        // The caller still gets the stopped status along with the error.
        copyStatus(stoppedStatus(svc->name), *status);
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    }
    if (rc != ERROR_SUCCESS) return fail(rc);
    copyStatus(reply.status, *status);
    // The handler's own answer is the call's result (ERROR_CALL_NOT_IMPLEMENTED and others).
    if (reply.result != ERROR_SUCCESS) return fail(reply.result);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE handle, SC_STATUS_TYPE infoLevel, LPBYTE buffer,
                          DWORD bufferSize, LPDWORD bytesNeeded) {
    auto svc = service(handle, SERVICE_QUERY_STATUS);
    if (!svc) return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) return fail(ERROR_INVALID_LEVEL);
    if (!bytesNeeded) return fail(ERROR_INVALID_PARAMETER);
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    SERVICE_STATUS_PROCESS status{};
    // May ask the running process, waiting up to kQueryTimeoutMs.
    if (LONG rc = currentStatus(svc->name, status); rc != ERROR_SUCCESS) return fail(rc);
    std::memcpy(buffer, &status, sizeof(status));
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE handle, LPSERVICE_STATUS status) {
    if (!status) return fail(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS full{};
    DWORD needed = 0;
    // Goes through QueryServiceStatusEx, so the same right and handle checks apply.
    if (!QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&full),
                              sizeof(full), &needed)) {
        return FALSE;
    }
    copyStatus(full, *status);
    return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE handle, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR /*loadOrderGroup*/, LPDWORD tagId,
                          LPCWSTR /*dependencies*/, LPCWSTR serviceStartName, LPCWSTR /*password*/,
                          LPCWSTR displayName) {
    auto svc = service(handle, SERVICE_CHANGE_CONFIG);
    if (!svc) return FALSE;
    const DWORD kind = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
    // SERVICE_NO_CHANGE leaves a number as it is; a null path means no change, while an empty one
    // is refused.
    if ((serviceType != SERVICE_NO_CHANGE && kind != SERVICE_WIN32_OWN_PROCESS &&
         kind != SERVICE_WIN32_SHARE_PROCESS) ||
        (startType != SERVICE_NO_CHANGE &&
         (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED)) ||
        (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) ||
        (binaryPathName && !*binaryPathName) || tagId) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    Key key;
    // The key is opened only for setting values.
    if (!openConfig(svc->name, KEY_SET_VALUE, key)) return FALSE;
    LONG rc = ERROR_SUCCESS;
    if (serviceType != SERVICE_NO_CHANGE) rc = setDword(key.get(), L"Type", serviceType);
    if (rc == ERROR_SUCCESS && startType != SERVICE_NO_CHANGE) {
        rc = setDword(key.get(), L"Start", startType);
    }
    if (rc == ERROR_SUCCESS && errorControl != SERVICE_NO_CHANGE) {
        rc = setDword(key.get(), L"ErrorControl", errorControl);
    }
    if (rc == ERROR_SUCCESS && binaryPathName) {
        rc = setText(key.get(), L"ImagePath", REG_EXPAND_SZ, binaryPathName);
    }
    // An empty display name or account is treated as no change.
    if (rc == ERROR_SUCCESS && displayName && *displayName) {
        rc = setText(key.get(), L"DisplayName", REG_SZ, displayName);
    }
    if (rc == ERROR_SUCCESS && serviceStartName && *serviceStartName) {
        rc = setText(key.get(), L"ObjectName", REG_SZ, serviceStartName);
    }
    return rc == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(rc));
}

BOOL DeleteService(SC_HANDLE handle) {
    auto svc = service(handle, DELETE);
    if (!svc) return FALSE;
    // A running service keeps running; only its registration goes.
    Key services;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, services.out());
    // RegDeleteTreeW removes the key with its values and subkeys; handles still open then fail in
    // openConfig with ERROR_SERVICE_MARKED_FOR_DELETE.
    if (rc == ERROR_SUCCESS) rc = RegDeleteTreeW(services.get(), svc->name.c_str());
    // A service already deleted through another handle gets the marked-for-delete error rather
    // than file not found.
    if (rc == ERROR_FILE_NOT_FOUND) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    return rc == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(rc));
}

BOOL CloseServiceHandle(SC_HANDLE object) {
    // Only manager and service handles are accepted here; other kernel objects are refused with
    // ERROR_INVALID_HANDLE.
    if (!HandleTable::instance().getAs<ScObject>(object)) return fail(ERROR_INVALID_HANDLE);
    HandleTable::instance().erase(object);
    return TRUE;
}
