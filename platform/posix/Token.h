// The layer's token objects, shared by the token, session and process calls.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HandleTable.h"
#include "platform/win32.h"

namespace orbex::platform {

struct Account {
    std::wstring domain;
    std::wstring user;

    bool isSystem() const;
    static Account system();
    // "DOMAIN\user" as passed to child processes in ORBEX_ACCOUNT.
    std::wstring text() const;
    static Account fromText(const std::wstring& text);
};

struct TokenPrivilege {
    LUID luid;
    DWORD attributes;  // SE_PRIVILEGE_ENABLED, SE_PRIVILEGE_ENABLED_BY_DEFAULT
};

struct TokenData {
    TOKEN_TYPE type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL level = SecurityImpersonation;
    DWORD sessionId = 0;
    Account account;
    std::vector<TokenPrivilege> privileges;
};

class TokenObject : public KernelObject {
public:
    explicit TokenObject(TokenData data) : m_data(std::move(data)) {}
    TokenData snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_data;
    }
    template <class F>
    auto update(F&& change) {
        std::lock_guard lock(m_mutex);
        return change(m_data);
    }

private:
    mutable std::mutex m_mutex;
    TokenData m_data;
};

// A primary token of the account in the session, with the privileges that account holds.
std::shared_ptr<TokenObject> makeToken(const Account& account, DWORD sessionId);
// The calling process's own token (one object for the process's lifetime).
std::shared_ptr<TokenObject> ownProcessToken();
// The token handle's object, or nullptr with ERROR_INVALID_HANDLE (or 5 when the handle lacks any
// of the access bits asked for).
std::shared_ptr<TokenObject> tokenFromHandle(HANDLE token, DWORD neededAccess);
// Access rights as granted for a token: MAXIMUM_ALLOWED becomes all access.
DWORD grantedTokenAccess(DWORD desired);

}  // namespace orbex::platform
