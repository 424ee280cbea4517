/*
 * Wraps access tokens and enables privileges for a scope. WindowsAccessToken keeps its own primary
 * duplicate of the handle it was given, or null if duplicating fails, so a copy duplicates again
 * rather than sharing the handle. moveToActiveConsoleSession writes the session id into an
 * impersonation duplicate and then makes a new primary token from it. GainPrivilege enables one
 * privilege in its constructor and keeps the previous state that AdjustTokenPrivileges hands back;
 * its destructor writes that state back.
 */
#include "WinApi/WindowsAccessToken.h"

#include <vector>

#include "WinApi/names.h"
#include "logging/FileLog.h"
#include "platform/text.h"

namespace corvisan {

WindowsAccessToken::WindowsAccessToken(HANDLE token) {
    // A failed duplicate leaves the holder empty, and valid() then returns false; the constructor
    // does not throw.
    if (!DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                          &m_token)) {
        m_token = nullptr;
    }
}

WindowsAccessToken::WindowsAccessToken(const WindowsAccessToken& other)
    : WindowsAccessToken(other.m_token) {}

WindowsAccessToken& WindowsAccessToken::operator=(const WindowsAccessToken& other) {
    if (this != &other) {
        // The copy owns a fresh duplicate. Taking its handle and nulling it there stops the copy's
        // destructor from closing the handle now held here.
        WindowsAccessToken copy(other);
        close();
        m_token = copy.m_token;
        copy.m_token = nullptr;
    }
    return *this;
}

WindowsAccessToken::~WindowsAccessToken() { close(); }

void WindowsAccessToken::close() {
    if (valid()) CloseHandle(m_token);
    m_token = nullptr;
}

bool WindowsAccessToken::moveToActiveConsoleSession() {
    DWORD session = WTSGetActiveConsoleSessionId();
    HANDLE impersonation = nullptr;
    if (!DuplicateTokenEx(m_token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                          TokenImpersonation, &impersonation)) {
        return false;
    }
    close();
    m_token = impersonation;
    // The session id goes into the impersonation duplicate, and the primary duplicate made next
    // carries it.
    if (!SetTokenInformation(m_token, TokenSessionId, &session, sizeof session)) return false;
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(impersonation, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                          TokenPrimary, &primary)) {
        return false;
    }
    m_token = primary;
    // m_token now holds the primary token, so the impersonation token has no further use.
    CloseHandle(impersonation);
    return true;
}

std::string WindowsAccessToken::sidTextOf(TOKEN_INFORMATION_CLASS infoClass) const {
    DWORD size = 0;
    // This first call has no buffer and only reports the size needed; if size is still 0, even
    // that step failed.
    GetTokenInformation(m_token, infoClass, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(m_token, infoClass, buffer.data(), size, &size)) {
        throw GetTokenInformationError(FILELOG_LOCATION);
    }
    // TOKEN_USER and TOKEN_OWNER keep the SID pointer in different places, so it is read by the
    // class that was asked for. It points into buffer.
    const PSID sid = infoClass == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                            : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    std::wstring text;
    if (!sidToString(sid, text)) throw GetTokenInformationError(FILELOG_LOCATION);
    return orbex::platform::toUtf8(text);
}

std::string WindowsAccessToken::userSid() const { return sidTextOf(TokenUser); }
std::string WindowsAccessToken::ownerSid() const { return sidTextOf(TokenOwner); }

GainPrivilege::GainPrivilege(HANDLE token, const wchar_t* privilege) : m_token(token) {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, privilege, &luid)) {
        m_lastError = GetLastError();
        LOG_ERROR("failed to lookup value of %ls", privilege);
        throw FailedToGainPrivilegePushBack(FILELOG_LOCATION);
    }
    m_state.PrivilegeCount = 1;
    m_state.Privileges[0].Luid = luid;
    m_state.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges can succeed without assigning the privilege and reports that through
    // the last error. The error is cleared here so that the value read after success belongs to
    // this call.
    SetLastError(ERROR_SUCCESS);
    DWORD returned = 0;
    // The state buffer is both the new state and, after the call, the state before it.
    if (!AdjustTokenPrivileges(m_token, FALSE, &m_state, sizeof m_state, &m_state, &returned)) {
        m_lastError = GetLastError();
        LOG_ERROR("failed to gain %ls privilege (err: %s)", privilege, winErrorName(m_lastError));
        throw FailedToGainPrivilegePushBack(FILELOG_LOCATION);
    }
    m_lastError = GetLastError();
    m_changed = true;
}

GainPrivilege::~GainPrivilege() {
    if (!m_changed) return;
    // Writes back the previous state that the constructor's call stored in m_state.
    AdjustTokenPrivileges(m_token, FALSE, &m_state, sizeof m_state, nullptr, nullptr);
    m_lastError = GetLastError();
}

}  // namespace corvisan
