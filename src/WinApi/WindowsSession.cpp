#include "WinApi/WindowsSession.h"

#include <string>

#include "logging/FileLog.h"
#include "platform/sessionlock.h"
#include "platform/win32.h"

namespace corvisan {
namespace {

// ActiveConsoleId of the shared user data page that Windows maps read-only into every process.
constexpr std::uintptr_t kActiveConsoleIdAddress = 0x7FFE0000 + 0x2D8;

using WinStationConnectFn = BOOLEAN (*)(HANDLE, ULONG, ULONG, LPCWSTR, BOOLEAN);

std::string failure(const char* what) {
    return std::string(what) + " (err: " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::uint32_t activeConsoleSessionId() {
    if (HMODULE ntdll = LoadLibraryW(L"Ntdll.dll")) {
        const auto id = *reinterpret_cast<const volatile ULONG*>(kActiveConsoleIdAddress);
        FreeLibrary(ntdll);
        return id;
    }
    return WTSGetActiveConsoleSessionId();
}

void connectAndLockConsole() {
    constexpr DWORD kServicesSession = 0;
    HMODULE winsta = LoadLibraryW(L"winsta.dll");
    std::string reason;
    if (!winsta) reason = failure("winsta.dll not loaded");
    auto connect =
        // Through void(*)(), the one function type that converts to any other without a warning.
        winsta ? reinterpret_cast<WinStationConnectFn>(reinterpret_cast<void (*)()>(
                     GetProcAddress(winsta, "WinStationConnectW")))
               : nullptr;
    if (winsta && !connect) reason = failure("WinStationConnectW not found");
    const DWORD console = activeConsoleSessionId();
    if (connect) {
        if (!connect(nullptr, kServicesSession, console, L"", FALSE)) {
            reason = failure("WinStationConnectW failed");
        } else {
            if (!LockWorkStation()) {
                reason = failure("LockWorkStation failed");
            } else if (!orbex::platform::sessionLocked(kServicesSession)) {
                reason = "the console session could not be confirmed locked";
            }
            // Never leave the console connected without a lock on it.
            if (!reason.empty())
                WTSDisconnectSession(WTS_CURRENT_SERVER_HANDLE, kServicesSession, FALSE);
        }
    }
    LOG_INFO("Locking Console");
    if (!reason.empty()) LOG_WARNING("Console not locked: %s", reason.c_str());
    if (winsta) FreeLibrary(winsta);
}

}  // namespace corvisan
