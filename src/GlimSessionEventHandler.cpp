/*
 * Resolves the user of a session from its token (session to token, token to SID, SID to account
 * and domain) and hands each session change, with that name, to the slots and the "User.*"
 * counters. The constructor runs the same lookup once for the console session, so a user already
 * logged on is reported before any change arrives. Every later event repeats the lookup; no name
 * is cached between events.
 */
#include "GlimSessionEventHandler.h"

#include <vector>

#include "Control/PerformanceCounters.h"
#include "logging/FileLog.h"

namespace corvisan {

namespace {

// The handle of a user token, closed when the lookup ends.
class TokenHandle {
public:
    // Holds the token that WTSQueryUserToken writes through out() and closes it on every return
    // path of the lookup. Copying is deleted so that only one owner closes it.
    TokenHandle() = default;
    ~TokenHandle() {
        if (m_handle != nullptr) CloseHandle(m_handle);
    }
    TokenHandle(const TokenHandle&) = delete;
    TokenHandle& operator=(const TokenHandle&) = delete;

    PHANDLE out() { return &m_handle; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace

GlimSessionEventHandler::GlimSessionEventHandler(SessionEventSlots& slots) : m_slots(slots) {
    const DWORD console = WTSGetActiveConsoleSessionId();
    // With no console session attached, no lookup is made and nothing is reported.
    if (console == kNoConsoleSession) return;
    std::string name;
    // An empty name is not reported as a logon, so a console with no signed-in user changes
    // nothing.
    if (sessionUserName(console, name) && !name.empty()) m_slots.setLogonState(true, name);
}

bool GlimSessionEventHandler::sessionUserName(DWORD sessionId, std::string& name) {
    TokenHandle token;
    if (!WTSQueryUserToken(sessionId, token.out())) {
        LOG_INFO("WTSQueryUserToken fails error %u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    DWORD size = 0;
    // This call only asks for the size. Its failure is expected and is not checked here; a size of
    // 0 is caught by the test below.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // Kept in pointer-sized units, so that the TOKEN_USER placed in it is aligned.
    std::vector<void*> buffer(size / sizeof(void*) + 1);
    // The +1 rounds up. With 8-byte pointers, a 44-byte answer gives 6 units, or 48 bytes, which
    // is never less than size. A size of 0 means the first call learned nothing, and the lookup
    // fails.
    if (size == 0 ||
        !GetTokenInformation(token.get(), TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(void*)), &size)) {
        LOG_INFO("GetTokenInformation fails error %u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    const auto* user = static_cast<const TOKEN_USER*>(static_cast<void*>(buffer.data()));
    char account[kNameCapacity] = {};
    char domain[kNameCapacity] = {};
    DWORD accountLength = kNameCapacity;
    DWORD domainLength = kNameCapacity;
    SID_NAME_USE use{};
    if (!LookupAccountSidA(nullptr, user->User.Sid, account, &accountLength, domain, &domainLength,
                           &use)) {
        LOG_INFO("LookupAccountSid fails error %u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    LOG_INFO("GSI: Username %s domain %s", account, domain);
    // Joined as "domain/user"; KWConnection::sendUserName splits on this slash.
    name = std::string(domain) + "/" + account;
    return true;
}

DWORD GlimSessionEventHandler::onSessionChange(DWORD eventType, LPVOID eventData) {
    DWORD sessionId = 0;
    // Without notification data, the lookup is made for session 0.
    if (eventData != nullptr) {
        sessionId = static_cast<const WTSSESSION_NOTIFICATION*>(eventData)->dwSessionId;
    }
    std::string name;
    // A failed lookup leaves the name empty, yet the logon, lock and remote events below are still
    // reported. Only the two console events require a name.
    if (!sessionUserName(sessionId, name)) name.clear();
    PerformanceCounters& counters = PerformanceCounters::instance();

    switch (eventType) {
        case WTS_CONSOLE_CONNECT:
            LOG_INFO("WTS_CONSOLE_CONNECT sessionInfo %s", name.c_str());
            if (!name.empty()) m_slots.onConsoleConnect(name);
            break;
        case WTS_CONSOLE_DISCONNECT:
            LOG_INFO("WTS_CONSOLE_DISCONNECT sessionInfo %s", name.c_str());
            if (!name.empty()) m_slots.onConsoleDisconnect(name);
            break;
        case WTS_REMOTE_CONNECT:
            // The session concerned stands for the connect state the handler does not keep.
            LOG_INFO("WTS_REMOTE_CONNECT localConnectState %u", static_cast<unsigned>(sessionId));
            counters.set(1, "User.RemoteConsole");
            break;
        case WTS_REMOTE_DISCONNECT:
            LOG_INFO("WTS_REMOTE_DISCONNECT localConnectState %u",
                     static_cast<unsigned>(sessionId));
            counters.set(0, "User.RemoteConsole");
            break;
        case WTS_SESSION_LOGON:
            counters.set(1, "User.LoggedOn");
            LOG_INFO("WTS_SESSION_LOGON: %s", name.c_str());
            m_slots.setLogonState(true, name);
            break;
        case WTS_SESSION_LOGOFF:
            counters.set(0, "User.LoggedOn");
            LOG_INFO("WTS_SESSION_LOGOFF: %s", name.c_str());
            m_slots.setLogonState(false, name);
            break;
        case WTS_SESSION_LOCK:
            LOG_INFO("WTS_SESSION_LOCK: %s", name.c_str());
            m_slots.setLockState(true, name);
            counters.set(1, "User.Locked");
            break;
        case WTS_SESSION_UNLOCK:
            LOG_INFO("WTS_SESSION_UNLOCK: %s", name.c_str());
            m_slots.setLockState(false, name);
            counters.set(0, "User.Locked");
            break;
        default:
            break;
    }
    return NO_ERROR;
}

}  // namespace corvisan
