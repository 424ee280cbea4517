/*
 * Reports whether a session is locked by asking WTSQuerySessionInformationW for WTSSessionInfoEx
 * and testing its flags; a failed query, a short buffer or a level other than 1 all count as
 * unlocked.
 */
#include "platform/sessionlock.h"

namespace orbex::platform {

bool sessionLocked(DWORD sessionId) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, WTSSessionInfoEx,
                                     &buffer, &bytes)) {
        return false;
    }
    const auto* info = reinterpret_cast<const WTSINFOEXW*>(buffer);
    const bool locked = bytes >= sizeof(WTSINFOEXW) && info->Level == 1 &&
                        sessionFlagsSayLocked(info->Data.WTSInfoExLevel1.SessionFlags);
    WTSFreeMemory(buffer);
    return locked;
}

}  // namespace orbex::platform
