// Needs the POSIX platform's test hooks. It logs users on through the session table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempPlatformRoot.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using orbex::platform::openHandleCount;
namespace sessions = orbex::platform::sessions;

// Uses EXPECT rather than ASSERT so a failed lookup is reported with its last error and the case
// goes on with a zero LUID.
LUID luidOf(const wchar_t* name) {
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid)) << GetLastError();
    return luid;
}

// The attributes the token holds for a privilege, or -1 when it does not hold it.
long attributesOf(HANDLE token, const wchar_t* name) {
    // The first GetTokenInformation call has no buffer and only learns the size; the second fills
    // a buffer of that size.
    const LUID luid = luidOf(name);
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size));
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        // Matches privileges on the LUID's low part alone. A privilege missing from the token
        // gives -1, as the NotHeld case expects.
        if (privileges->Privileges[i].Luid.LowPart == luid.LowPart) {
            return static_cast<long>(privileges->Privileges[i].Attributes);
        }
    }
    return -1;
}

// The fixture builds m_root before m_handles is counted, so its own state is set up first.
// TearDown then requires the same open-handle count, which means each case must close every token
// handle it opens.
class TokenTest : public ::testing::Test {
protected:
    // A private copy of the process token, so a case never changes the process's own.
    HANDLE systemToken() {
        HANDLE own = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
        HANDLE copy = nullptr;
        EXPECT_TRUE(DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                     TokenPrimary, &copy));
        CloseHandle(own);
        return copy;
    }
    // Logs ann on in session 1 with DISPLAY=:42 in her environment and returns her token. Cases
    // that call this log session 1 off again themselves.
    HANDLE userToken() {
        EXPECT_TRUE(sessions::logon(1, L"LAB", L"ann", {L"DISPLAY=:42"}));
        HANDLE token = nullptr;
        EXPECT_TRUE(WTSQueryUserToken(1, &token)) << GetLastError();
        return token;
    }
    void TearDown() override { EXPECT_EQ(openHandleCount(), m_handles); }

    orbex::platform::test::TempPlatformRoot m_root;
    std::size_t m_handles = openHandleCount();
};

// Privilege names are matched regardless of case; an unknown name fails with
// ERROR_NO_SUCH_PRIVILEGE.
TEST_F(TokenTest, LookupPrivilegeValueKnowsNamesIgnoringCase) {
    EXPECT_EQ(luidOf(L"SeTcbPrivilege").LowPart, 7u);
    EXPECT_EQ(luidOf(L"setcbprivilege").LowPart, 7u);
    EXPECT_EQ(luidOf(L"SeImpersonatePrivilege").LowPart, 29u);
    LUID luid{};
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
}

// One row of the parameterized table. newAttributes is the change requested. lastError,
// previousCount and previousAttributes (its enabled bit only) are what the call must report. after
// is what attributesOf must then read, -1 meaning not held.
struct AdjustCase {
    const char* what;
    bool userToken;
    const wchar_t* privilege;
    DWORD newAttributes;
    DWORD lastError;
    DWORD previousCount;
    DWORD previousAttributes;
    long after;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const AdjustCase& c, std::ostream* out) { *out << c.what; }

class AdjustTokenPrivilegesTest : public TokenTest,
                                  public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(AdjustTokenPrivilegesTest, PreviousStateListsOnlyWhatChanged) {
    const AdjustCase& c = GetParam();
    HANDLE token = c.userToken ? userToken() : systemToken();
    TOKEN_PRIVILEGES state{1, {{luidOf(c.privilege), c.newAttributes}}};
    // Prefilled with 99 so the test can see the call overwrite the count, e.g. with 0 when nothing
    // changed.
    TOKEN_PRIVILEGES previous{99, {{{0, 0}, 99}}};
    DWORD length = 0;
    // A last error that a successful call fails to set shows up here as 12345, not as the expected
    // 0 or ERROR_NOT_ALL_ASSIGNED.
    SetLastError(12345);
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &state, sizeof previous, &previous, &length));
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(previous.PrivilegeCount, c.previousCount);
    // The previous state lists a privilege only when its attributes actually changed.
    if (c.previousCount == 1) {
        EXPECT_EQ(previous.Privileges[0].Luid.LowPart, state.Privileges[0].Luid.LowPart);
        EXPECT_EQ(previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED, c.previousAttributes);
    }
    EXPECT_EQ(attributesOf(token, c.privilege), c.after);

    // Putting the previous state back restores what was there.
    const long before = c.previousCount == 1 ? static_cast<long>(c.previousAttributes) : c.after;
    // Feeding the previous state back undoes the change; a previous count of 0 makes this call
    // change nothing.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, sizeof previous, nullptr, nullptr));
    // Skipped for a privilege the token does not hold, whose -1 has no enabled bit to compare.
    if (c.after >= 0) {
        EXPECT_EQ(attributesOf(token, c.privilege) & SE_PRIVILEGE_ENABLED,
                  before & SE_PRIVILEGE_ENABLED);
    }
    CloseHandle(token);
    if (c.userToken) sessions::logoff(1);
}

// EnableHeldDisabled, traced: SeBackupPrivilege is held but disabled. Enabling it reports one
// previous entry with the enabled bit clear and leaves it plain ENABLED. EnableAlreadyEnabled
// changes nothing, so its previous count is 0. NotHeld succeeds with ERROR_NOT_ALL_ASSIGNED,
// leaving the privilege absent (-1).
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustTokenPrivilegesTest,
    ::testing::Values(AdjustCase{"EnableHeldDisabled", false, L"SeBackupPrivilege",
                                 SE_PRIVILEGE_ENABLED, 0, 1, 0, SE_PRIVILEGE_ENABLED},
                      AdjustCase{"EnableAlreadyEnabled", false, L"SeTcbPrivilege",
                                 SE_PRIVILEGE_ENABLED, 0, 0, 0,
                                 SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT},
                      AdjustCase{"DisableEnabled", false, L"SeDebugPrivilege", 0, 0, 1,
                                 SE_PRIVILEGE_ENABLED, SE_PRIVILEGE_ENABLED_BY_DEFAULT},
                      AdjustCase{"NotHeld", true, L"SeDebugPrivilege", SE_PRIVILEGE_ENABLED,
                                 ERROR_NOT_ALL_ASSIGNED, 0, 0, -1},
                      AdjustCase{"UserShutdown", true, L"SeShutdownPrivilege", SE_PRIVILEGE_ENABLED,
                                 0, 1, 0, SE_PRIVILEGE_ENABLED}),
    [](const auto& info) { return info.param.what; });

// A handle opened with TOKEN_QUERY only lacks the right to adjust, so the call fails with
// ERROR_ACCESS_DENIED.
TEST_F(TokenTest, AdjustNeedsAccessAndRoomForThePreviousState) {
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
    TOKEN_PRIVILEGES state{1, {{luidOf(L"SeBackupPrivilege"), SE_PRIVILEGE_ENABLED}}};
    EXPECT_FALSE(AdjustTokenPrivileges(own, FALSE, &state, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(own);

    HANDLE token = systemToken();
    DWORD length = 0;
    TOKEN_PRIVILEGES previous{};
    // A 4-byte buffer cannot hold the previous state: the call fails and sets length to the size
    // it needs. The check happens before any change, which the next assertion confirms.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &state, 4, &previous, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, sizeof(TOKEN_PRIVILEGES));
    EXPECT_EQ(attributesOf(token, L"SeBackupPrivilege"), 0);  // nothing changed
    CloseHandle(token);
}

// Both handles reach the same process token, so a change made through the first is read through
// the second, and so is the restore.
TEST_F(TokenTest, TheProcessTokenIsOneObject) {
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &first));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &second));
    TOKEN_PRIVILEGES state{1, {{luidOf(L"SeSecurityPrivilege"), SE_PRIVILEGE_ENABLED}}};
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    ASSERT_TRUE(AdjustTokenPrivileges(first, FALSE, &state, sizeof previous, &previous, &length));
    EXPECT_EQ(attributesOf(second, L"SeSecurityPrivilege"), SE_PRIVILEGE_ENABLED);
    ASSERT_TRUE(AdjustTokenPrivileges(first, FALSE, &previous, sizeof previous, nullptr, nullptr));
    EXPECT_EQ(attributesOf(second, L"SeSecurityPrivilege"), 0);
    CloseHandle(first);
    CloseHandle(second);
}

// Moving a token to session 3 succeeds only because that session was logged on first and the
// caller's own token has SeTcbPrivilege enabled.
TEST_F(TokenTest, SessionIdChangeNeedsTcbPrivilegeAndAnExistingSession) {
    ASSERT_TRUE(sessions::logon(3, L"LAB", L"bob", {}));
    HANDLE token = systemToken();
    DWORD session = 3;
    ASSERT_TRUE(SetTokenInformation(token, TokenSessionId, &session, sizeof session))
        << GetLastError();
    DWORD read = 0;
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenSessionId, &read, sizeof read, &length));
    EXPECT_EQ(read, 3u);

    // A session id with no session behind it is refused with ERROR_INVALID_PARAMETER.
    DWORD none = 0xFFFFFFFF;
    EXPECT_FALSE(SetTokenInformation(token, TokenSessionId, &none, sizeof none));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Without SeTcbPrivilege enabled in the caller's own token the change is refused.
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
    TOKEN_PRIVILEGES off{1, {{luidOf(L"SeTcbPrivilege"), 0}}};
    TOKEN_PRIVILEGES previous{};
    // This changes the process's own token, so the restore below has to run before later cases
    // rely on SeTcbPrivilege.
    ASSERT_TRUE(AdjustTokenPrivileges(own, FALSE, &off, sizeof previous, &previous, &length));
    DWORD zero = 0;
    EXPECT_FALSE(SetTokenInformation(token, TokenSessionId, &zero, sizeof zero));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    ASSERT_TRUE(AdjustTokenPrivileges(own, FALSE, &previous, sizeof previous, nullptr, nullptr));
    EXPECT_TRUE(SetTokenInformation(token, TokenSessionId, &zero, sizeof zero));
    CloseHandle(own);
    CloseHandle(token);
}

// An impersonation duplicate carries its own privileges: enabling SeRestorePrivilege on it leaves
// the primary copy untouched.
TEST_F(TokenTest, DuplicatesAreIndependentAndTyped) {
    HANDLE primary = systemToken();
    HANDLE impersonation = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(primary, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &impersonation));
    TOKEN_TYPE type{};
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(impersonation, TokenType, &type, sizeof type, &length));
    EXPECT_EQ(type, TokenImpersonation);
    TOKEN_PRIVILEGES state{1, {{luidOf(L"SeRestorePrivilege"), SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(AdjustTokenPrivileges(impersonation, FALSE, &state, 0, nullptr, nullptr));
    EXPECT_EQ(attributesOf(impersonation, L"SeRestorePrivilege"), SE_PRIVILEGE_ENABLED);
    EXPECT_EQ(attributesOf(primary, L"SeRestorePrivilege"), 0);

    HANDLE queryOnly = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary,
                                 &queryOnly));
    HANDLE again = nullptr;
    // A duplicate opened with TOKEN_QUERY only cannot itself be duplicated, so this fails with
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DuplicateTokenEx(queryOnly, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                  TokenPrimary, &again));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    for (HANDLE h : {primary, impersonation, queryOnly}) CloseHandle(h);
}

TEST_F(TokenTest, TokenUserNamesTheAccount) {
    // The sizing call has to fail with ERROR_INSUFFICIENT_BUFFER; the SID is then looked up as
    // domain and name.
    const auto accountOf = [](HANDLE token) {
        DWORD size = 0;
        EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buffer(size);
        EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
        char name[256];
        char domain[256];
        DWORD nameLength = sizeof name;
        DWORD domainLength = sizeof domain;
        SID_NAME_USE use{};
        EXPECT_TRUE(LookupAccountSidA(nullptr,
                                      reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name,
                                      &nameLength, domain, &domainLength, &use));
        return std::string(domain) + "\\" + name;
    };
    HANDLE system = systemToken();
    EXPECT_EQ(accountOf(system), "NT AUTHORITY\\SYSTEM");
    HANDLE user = userToken();
    EXPECT_EQ(accountOf(user), "LAB\\ann");

    // Once the user has logged off, the SID names nobody known.
    DWORD size = 0;
    // The SID is read before logoff, since the lookup after it is what is tested.
    GetTokenInformation(user, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(GetTokenInformation(user, TokenUser, buffer.data(), size, &size));
    ASSERT_TRUE(sessions::logoff(1));
    char name[8];
    char domain[8];
    DWORD nameLength = sizeof name;
    DWORD domainLength = sizeof domain;
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                   name, &nameLength, domain, &domainLength, &use));
    // The 8-character buffers are never used: the lookup fails with ERROR_NONE_MAPPED because the
    // SID no longer names an account.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    CloseHandle(system);
    CloseHandle(user);
}

TEST_F(TokenTest, EnvironmentBlockCarriesTheSessionsEnvironment) {
    setenv("ORBEX_TOKEN_TEST", "inherited", 1);
    HANDLE user = userToken();
    LPVOID block = nullptr;
    // TRUE asks for this process's environment as well, so the variable set above must appear next
    // to the session's DISPLAY and USERNAME.
    ASSERT_TRUE(CreateEnvironmentBlock(&block, user, TRUE));
    std::vector<std::wstring> entries;
    // The block is a run of null-terminated strings ended by an empty one; each step skips a
    // string and its terminator.
    for (auto* p = static_cast<const wchar_t*>(block); *p; p += wcslen(p) + 1)
        entries.emplace_back(p);
    // The lambda captures entries by reference, so it also sees the list refilled from the second
    // block.
    const auto has = [&](const std::wstring& e) {
        return std::find(entries.begin(), entries.end(), e) != entries.end();
    };
    EXPECT_TRUE(has(L"DISPLAY=:42"));
    EXPECT_TRUE(has(L"USERNAME=ann"));
    EXPECT_TRUE(has(L"ORBEX_TOKEN_TEST=inherited"));
    EXPECT_TRUE(DestroyEnvironmentBlock(block));

    // With FALSE the block keeps the session's variables but leaves out the inherited one.
    ASSERT_TRUE(CreateEnvironmentBlock(&block, user, FALSE));
    entries.clear();
    for (auto* p = static_cast<const wchar_t*>(block); *p; p += wcslen(p) + 1)
        entries.emplace_back(p);
    EXPECT_TRUE(has(L"DISPLAY=:42"));
    EXPECT_FALSE(has(L"ORBEX_TOKEN_TEST=inherited"));
    EXPECT_TRUE(DestroyEnvironmentBlock(block));
    unsetenv("ORBEX_TOKEN_TEST");
    CloseHandle(user);
}

}  // namespace
