// Whether a session is locked: a narrow interface of ours, since the extended session information
// that tells it is missing from some Windows SDKs.
#pragma once

#include "platform/win32.h"

namespace orbex::platform {

// False also when the session's state cannot be read.
bool sessionLocked(DWORD sessionId);

}  // namespace orbex::platform
