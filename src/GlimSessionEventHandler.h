// Turns the session changes the Service Control Manager delivers into the recording-mode logic's
// event slots and the "User.*" counters, with the name of the session's user. Made by the process
// entry on the main thread and registered with the service object, which does not own it; it
// reports a user already logged on at the console when it is made.
#pragma once

#include <string>

#include "Control/SessionEventSlots.h"
#include "WinApi/WindowsService.h"
#include "platform/win32.h"

namespace corvisan {

class GlimSessionEventHandler : public WindowsService::SessionChangeHandler {
public:
    // WTSGetActiveConsoleSessionId's answer when no session is attached to the console.
    static constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;
    // Characters of the account and domain names looked up.
    static constexpr DWORD kNameCapacity = 256;

    explicit GlimSessionEventHandler(SessionEventSlots& slots);
    GlimSessionEventHandler(const GlimSessionEventHandler&) = delete;
    GlimSessionEventHandler& operator=(const GlimSessionEventHandler&) = delete;

    // eventData is the control's WTSSESSION_NOTIFICATION. Always answers NO_ERROR.
    DWORD onSessionChange(DWORD eventType, LPVOID eventData) override;

    // "domain/user" of the session's user token (either part may be empty); false, with the
    // reason logged, when the session has no user or the account cannot be looked up.
    static bool sessionUserName(DWORD sessionId, std::string& name);

private:
    SessionEventSlots& m_slots;
};

}  // namespace corvisan
