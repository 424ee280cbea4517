// Needs the POSIX platform's test hooks. It logs users on through the session table.
#include <gtest/gtest.h>

#include <vector>

#include "LoggedTest.h"
#include "WinApi/WindowsAccessToken.h"
#include "WinApi/WindowsSession.h"
#include "platform/win32.h"

namespace {

namespace sessions = orbex::platform::sessions;
using corvisan::GainPrivilege;
using corvisan::WindowsAccessToken;

// Returns 0 if the query fails, after failing the expectation.
DWORD sessionOf(HANDLE token) {
    DWORD session = 0;
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &length));
    return session;
}

// Looks up the privilege's LUID, then scans the token's privilege list for it; a privilege that is
// absent counts as not enabled.
bool enabled(HANDLE token, const wchar_t* name) {
    LUID luid{};
    LookupPrivilegeValueW(nullptr, name, &luid);
    DWORD size = 0;
    // The first call passes no buffer and only learns the size it needs.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size);
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        if (privileges->Privileges[i].Luid.LowPart == luid.LowPart) {
            return privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED;
        }
    }
    return false;
}

class AccessTokenTest : public orbex::test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Each test gets a full-access handle to the process's own token, which TearDown closes.
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &m_own));
    }
    void TearDown() override {
        CloseHandle(m_own);
        LoggedTest::TearDown();
    }
    HANDLE m_own = nullptr;
};

TEST_F(AccessTokenTest, MoveToActiveConsoleSessionGivesANewPrimaryTokenThere) {
    // The logon in session 2 gives the move an active console session to go to.
    ASSERT_TRUE(sessions::logon(2, L"LAB", L"ann", {}));
    WindowsAccessToken token(m_own);
    ASSERT_TRUE(token.valid());
    const HANDLE before = token.handle();
    ASSERT_TRUE(token.moveToActiveConsoleSession());
    // The move swaps the held handle for a new one instead of changing the process token.
    EXPECT_NE(token.handle(), before);
    EXPECT_EQ(sessionOf(token.handle()), 2u);
    EXPECT_EQ(sessionOf(m_own), 0u);  // the process's own token stays where it is
    TOKEN_TYPE type{};
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token.handle(), TokenType, &type, sizeof type, &length));
    EXPECT_EQ(type, TokenPrimary);
    // The moved token keeps the same user SID the process runs under.
    EXPECT_EQ(token.userSid(), "S-1-5-18");
}

TEST_F(AccessTokenTest, MoveFailsWithoutAConsoleSession) {
    WindowsAccessToken token(m_own);
    // With no logon there is no console session, so the move fails.
    EXPECT_FALSE(token.moveToActiveConsoleSession());
    EXPECT_TRUE(token.valid());  // it keeps the impersonation token
}

TEST_F(AccessTokenTest, CopiesHoldTheirOwnHandles) {
    WindowsAccessToken first(m_own);
    WindowsAccessToken second(first);
    // A copy duplicates the handle instead of sharing it, and copy assignment does the same.
    EXPECT_NE(first.handle(), second.handle());
    WindowsAccessToken third;
    third = second;
    EXPECT_TRUE(third.valid());
    third.close();
    EXPECT_FALSE(third.valid());
    // After close there is no token to query, so userSid throws.
    EXPECT_THROW(third.userSid(), WindowsAccessToken::GetTokenInformationError);
}

TEST_F(AccessTokenTest, GainPrivilegeEnablesForItsLifetime) {
    ASSERT_FALSE(enabled(m_own, L"SeSecurityPrivilege"));
    {
        GainPrivilege security(m_own, L"SeSecurityPrivilege");
        EXPECT_EQ(security.lastError(), 0u);
        // A privilege that was off is switched on, with no error recorded.
        EXPECT_TRUE(security.changed());
        EXPECT_TRUE(enabled(m_own, L"SeSecurityPrivilege"));
    }
    // The destructor switches the privilege back off, as it was before.
    EXPECT_FALSE(enabled(m_own, L"SeSecurityPrivilege"));
}

TEST_F(AccessTokenTest, AlreadyEnabledPrivilegeStaysEnabledAfterTheRestore) {
    ASSERT_TRUE(enabled(m_own, L"SeTcbPrivilege"));
    { GainPrivilege tcb(m_own, L"SeTcbPrivilege"); }
    EXPECT_TRUE(enabled(m_own, L"SeTcbPrivilege"));
}

TEST_F(AccessTokenTest, PrivilegeNotHeldIsNotAFailure) {
    // The user token from session 1 does not hold the debug privilege.
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    HANDLE user = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(1, &user));
    {
        GainPrivilege debug(user, L"SeDebugPrivilege");
        // Not holding the privilege is recorded in lastError rather than thrown, and nothing is
        // reported.
        EXPECT_EQ(debug.lastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
        EXPECT_FALSE(enabled(user, L"SeDebugPrivilege"));
    }
    EXPECT_FALSE(enabled(user, L"SeDebugPrivilege"));
    EXPECT_TRUE(reports().empty());
    CloseHandle(user);
}

TEST_F(AccessTokenTest, UnknownPrivilegeIsLoggedReportedAndThrown) {
    EXPECT_THROW(GainPrivilege(m_own, L"SeBogusPrivilege"),
                 GainPrivilege::FailedToGainPrivilegePushBack);
    // An unknown privilege name fails the lookup: it is logged once, reported once and thrown.
    EXPECT_EQ(logCount("failed to lookup value of SeBogusPrivilege"), 1u);
    ASSERT_EQ(reports().size(), 1u);
}

TEST_F(AccessTokenTest, RefusedAdjustmentIsLoggedWithTheErrorName) {
    HANDLE queryOnly = nullptr;
    // A handle with TOKEN_QUERY alone may not adjust privileges, so the adjustment fails with
    // access denied.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    EXPECT_THROW(GainPrivilege(queryOnly, L"SeBackupPrivilege"),
                 GainPrivilege::FailedToGainPrivilegePushBack);
    EXPECT_EQ(logCount("failed to gain SeBackupPrivilege privilege (err: ERROR_ACCESS_DENIED)"),
              1u);
    EXPECT_EQ(reports().size(), 1u);
    CloseHandle(queryOnly);
}

}  // namespace
