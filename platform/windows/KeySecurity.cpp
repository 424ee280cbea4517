#include "platform/keysecurity.h"

#include "SddlDescriptor.h"

namespace orbex::platform {
namespace {

// Protected DACL: full control for the local system account and the Administrators, passed on to
// subkeys; no other entry and nothing inherited.
constexpr const wchar_t* kAdminsOnly = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

}  // namespace

LSTATUS createAdminOnlyKey(HKEY parent, LPCWSTR name) {
    const SddlDescriptor descriptor(kAdminsOnly);
    if (descriptor.error() != ERROR_SUCCESS) return static_cast<LSTATUS>(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    HKEY key = nullptr;
    DWORD disposition = 0;
    // The descriptor applies only to a key this call creates.
    LSTATUS result = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | WRITE_DAC, &attributes, &key, &disposition);
    if (result != ERROR_SUCCESS) return result;
    // Wine builds a new key's list from its parent's whatever the creation asked; the list is
    // set on the new key once more, which changes nothing on Windows.
    if (disposition == REG_CREATED_NEW_KEY) {
        result = RegSetKeySecurity(
            key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor.get());
    }
    RegCloseKey(key);
    return result;
}

LSTATUS restrictKeyToAdmins(HKEY key) {
    const SddlDescriptor descriptor(kAdminsOnly);
    if (descriptor.error() != ERROR_SUCCESS) return static_cast<LSTATUS>(descriptor.error());
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             descriptor.get());
}

}  // namespace orbex::platform
