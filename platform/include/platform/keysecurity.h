// The protection of the service key, which holds the stored password. On Windows the key gets a
// protected access list of SYSTEM (the service, and the helper it starts with its own token) and
// the Administrators (the wizard runs elevated), full control each, and nothing inherited from
// HKLM\Software, whose entries let every local user read. The POSIX registry store is readable
// by its owner alone (an owner-only root and database file), so keys carry no access list there.
#pragma once

#include "platform/win32.h"

namespace orbex::platform {

// Creates parent\name with that protection when it does not exist yet; a key already there is
// left as it is. ERROR_SUCCESS or the Windows error code.
LSTATUS createAdminOnlyKey(HKEY parent, LPCWSTR name);

// Gives an open key (opened with WRITE_DAC) that protection, replacing every entry it had and
// what it inherited. ERROR_SUCCESS or the Windows error code.
LSTATUS restrictKeyToAdmins(HKEY key);

}  // namespace orbex::platform
