// Wrappers around access tokens: a token holder that can move its token into the console session,
// and the scoped enabling of one privilege.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/win32.h"

namespace corvisan {

class WindowsAccessToken {
public:
    class GetTokenInformationError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    WindowsAccessToken() = default;
    // Holds a primary duplicate of token (the caller keeps its own handle).
    explicit WindowsAccessToken(HANDLE token);
    WindowsAccessToken(const WindowsAccessToken& other);
    WindowsAccessToken& operator=(const WindowsAccessToken& other);
    ~WindowsAccessToken();

    // Gives the held token the session id of the active console session; the held handle is
    // replaced by a new primary token. False when a step fails (see the source for which).
    bool moveToActiveConsoleSession();

    // The SIDs of the token's user and owner as text (S-1-5-18); throw GetTokenInformationError.
    std::string userSid() const;
    std::string ownerSid() const;

    void close();
    bool valid() const { return isValidHandle(m_token); }
    HANDLE handle() const { return m_token; }

    static bool isValidHandle(HANDLE handle) {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }

private:
    std::string sidTextOf(TOKEN_INFORMATION_CLASS infoClass) const;

    HANDLE m_token = nullptr;
};

// Enables one privilege on a token for the object's lifetime; the destructor puts the state
// before it back.
class GainPrivilege {
public:
    class FailedToGainPrivilegePushBack : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    GainPrivilege(HANDLE token, const wchar_t* privilege);
    ~GainPrivilege();
    GainPrivilege(const GainPrivilege&) = delete;
    GainPrivilege& operator=(const GainPrivilege&) = delete;

    // ERROR_NOT_ALL_ASSIGNED (1300) after the constructor when the token does not hold it.
    DWORD lastError() const { return m_lastError; }
    bool changed() const { return m_changed; }

private:
    DWORD m_lastError = 0;
    HANDLE m_token;
    bool m_changed = false;
    TOKEN_PRIVILEGES m_state{};
};

}  // namespace corvisan
