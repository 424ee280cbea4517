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
    // The descriptor applies only to a key this call creates.
    const LSTATUS result = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_READ, &attributes, &key, nullptr);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    return result;
}

LSTATUS restrictKeyToAdmins(HKEY key) {
    const SddlDescriptor descriptor(kAdminsOnly);
    if (descriptor.error() != ERROR_SUCCESS) return static_cast<LSTATUS>(descriptor.error());
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             descriptor.get());
}

}  // namespace orbex::platform
