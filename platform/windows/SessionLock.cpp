#include "platform/sessionlock.h"

namespace orbex::platform {
namespace {

// The extended session information (information class 25, level 1), as far as it is read here.
constexpr int kSessionInfoEx = 25;

struct SessionInfoExLevel1 {
    ULONG SessionId;
    WTS_CONNECTSTATE_CLASS SessionState;
    LONG SessionFlags;
};

struct SessionInfoEx {
    DWORD Level;
    SessionInfoExLevel1 Level1;
};

}  // namespace

bool sessionLocked(DWORD sessionId) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId,
                                     static_cast<WTS_INFO_CLASS>(kSessionInfoEx), &buffer,
                                     &bytes)) {
        return false;
    }
    const auto* info = reinterpret_cast<const SessionInfoEx*>(buffer);
    const bool locked = bytes >= sizeof(SessionInfoEx) && info->Level == 1 &&
                        sessionFlagsSayLocked(info->Level1.SessionFlags);
    WTSFreeMemory(buffer);
    return locked;
}

}  // namespace orbex::platform
