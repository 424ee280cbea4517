// Whether a session is locked: a narrow interface of ours, since the extended session information
// that tells it is missing from some Windows SDKs, and its lock flag means the opposite on
// Windows 7.
#pragma once

#include "platform/win32.h"

namespace orbex::platform {

// False also when the session's state cannot be read, and on a Windows version that has no lock
// flag in its extended session information (before Windows 7 and Server 2008 R2).
bool sessionLocked(DWORD sessionId);

// What the SessionFlags of WTSSessionInfoEx say on the Windows version (major.minor) that gave
// them: Windows 7 and Server 2008 R2 (6.1) report the lock and unlock values swapped.
inline bool sessionFlagsSayLocked(LONG flags, DWORD major, DWORD minor) {
    constexpr LONG kLock = 0;
    constexpr LONG kUnlock = 1;
    if (major < 6 || (major == 6 && minor == 0)) return false;
    if (major == 6 && minor == 1) return flags == kUnlock;
    return flags == kLock;
}

// sessionFlagsSayLocked on the running version; false when the version cannot be read.
inline bool sessionFlagsSayLocked(LONG flags) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) return false;
    return sessionFlagsSayLocked(flags, version.dwMajorVersion, version.dwMinorVersion);
}

}  // namespace orbex::platform
