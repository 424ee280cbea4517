#include "platform/testing.h"

#include <stdlib.h>
#include <windows.h>

#include <stdexcept>
#include <string>

namespace orbex::platform {
namespace {

HKEY g_machineKey = nullptr;
std::wstring g_machineKeyPath;

}  // namespace

std::size_t openHandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

void setTestStateRoot(const std::filesystem::path& folder) {
    if (g_machineKey) {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(g_machineKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, g_machineKeyPath.c_str());
        g_machineKey = nullptr;
    }
    if (folder.empty()) return;
    g_machineKeyPath = L"Software\\orbex-tests\\" + folder.filename().wstring();
    if (RegCreateKeyExW(HKEY_CURRENT_USER, g_machineKeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &g_machineKey, nullptr) != ERROR_SUCCESS) {
        g_machineKey = nullptr;
        throw std::runtime_error("cannot create the test's machine key");
    }
    if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, g_machineKey) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot map the machine key to the test's key");
    }
}

void setTestEnvironment(const char* name, const char* value) {
    _putenv_s(name, value ? value : "");
}

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace orbex::platform
