#include "platform/testing.h"

#include <stdlib.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <stdexcept>
#include <string>
#include <vector>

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

bool readMachineKeyAccess(const std::wstring& path, std::vector<KeyAccessEntry>& entries,
                          bool& isProtected) {
    entries.clear();
    isProtected = false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> buffer(size);
    const bool read = size > 0 && RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(),
                                                    &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!read) return false;
    const PSECURITY_DESCRIPTOR descriptor = buffer.data();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ACL_SIZE_INFORMATION info{};
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr || !GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
        return false;
    }
    isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        KeyAccessEntry entry;
        entry.flags = header->AceFlags;
        PSID sid = nullptr;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.type = 'A';
            entry.rights = allowed->Mask;
            sid = const_cast<DWORD*>(&allowed->SidStart);
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* denied = static_cast<const ACCESS_DENIED_ACE*>(ace);
            entry.type = 'D';
            entry.rights = denied->Mask;
            sid = const_cast<DWORD*>(&denied->SidStart);
        }
        LPWSTR text = nullptr;
        if (sid != nullptr && ConvertSidToStringSidW(sid, &text)) {
            for (const wchar_t* c = text; *c; ++c) entry.sid += static_cast<char>(*c);
            LocalFree(text);
        }
        entries.push_back(entry);
    }
    return true;
}

}  // namespace orbex::platform
