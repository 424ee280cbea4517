// The registry store lives in the state root (mode 0700, refused otherwise) in a database file of
// mode 0600: only its owner reaches any key, so keys need no access list of their own.
#include "platform/keysecurity.h"

namespace orbex::platform {

LSTATUS createAdminOnlyKey(HKEY parent, LPCWSTR name) {
    HKEY key = nullptr;
    const LSTATUS result = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_READ, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    return result;
}

LSTATUS restrictKeyToAdmins(HKEY) { return ERROR_SUCCESS; }

}  // namespace orbex::platform
