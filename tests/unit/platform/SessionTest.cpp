// Needs the POSIX platform's test hooks. It drives the session table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempPlatformRoot.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using orbex::platform::openHandleCount;
namespace sessions = orbex::platform::sessions;

// One row of a process listing. Both enumeration APIs are reduced to this shape so their results
// can be searched the same way.
struct Listed {
    DWORD session;
    DWORD pid;
    std::wstring name;
};

// Each name is copied into a std::wstring before WTSFreeMemory releases the array that
// WTSEnumerateProcessesW allocated, since pProcessName points into that array.
std::vector<Listed> wtsProcesses() {
    WTS_PROCESS_INFOW* info = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count));
    std::vector<Listed> out;
    for (DWORD i = 0; i < count; ++i) {
        out.push_back({info[i].SessionId, info[i].ProcessId, info[i].pProcessName});
    }
    WTSFreeMemory(info);
    return out;
}

// PROCESSENTRY32W carries no session, so each process's session is looked up separately with
// ProcessIdToSessionId. The loop stops when Process32NextW fails, and ERROR_NO_MORE_FILES shows
// that the list ended rather than failed.
std::vector<Listed> snapshotProcesses() {
    std::vector<Listed> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    // Process32FirstW needs dwSize set to the structure's size before the first call.
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        DWORD session = 0;
        ProcessIdToSessionId(entry.th32ProcessID, &session);
        out.push_back({session, entry.th32ProcessID, entry.szExeFile});
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);
    return out;
}

// m_handles is initialised after m_root, in declaration order, so TearDown's comparison catches
// any handle a case opens and leaves open.
class SessionTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(openHandleCount(), m_handles); }
    orbex::platform::test::TempPlatformRoot m_root;
    std::size_t m_handles = openHandleCount();
};

// With nobody logged on there is no console session and only session 0 exists. A token request
// fails with ERROR_NO_TOKEN for that existing session but with ERROR_FILE_NOT_FOUND for session 5,
// which does not exist.
TEST_F(SessionTest, NoConsoleSessionUntilSomeoneLogsOn) {
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
    ASSERT_EQ(sessions::list().size(), 1u);  // the services' session
    EXPECT_EQ(sessions::list()[0].id, 0u);
    HANDLE token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(0, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    EXPECT_FALSE(WTSQueryUserToken(5, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SessionTest, LogonCreatesTheConsoleSessionWithItsLogonProcess) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {L"DISPLAY=:7"}));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
    auto record = sessions::find(1);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, WTSActive);
    EXPECT_EQ(record->user, L"ann");

    // The logon process must show up in session 1 in both listings, because each listing finds its
    // session ids by a different route.
    for (const auto& listing : {wtsProcesses(), snapshotProcesses()}) {
        auto it = std::find_if(listing.begin(), listing.end(),
                               [](const Listed& p) { return p.name == L"winlogon.exe"; });
        ASSERT_NE(it, listing.end());
        EXPECT_EQ(it->session, 1u);
    }
    // The logon process opens, runs and gives the user's token of its session.
    const DWORD pid = sessions::processRecords().at(0).pid;
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(GetProcessId(process), pid);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
    DWORD session = 0;
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &length));
    EXPECT_EQ(session, 1u);
    // Even with PROCESS_ALL_ACCESS the logon process refuses to be terminated. It ends with
    // logoff, after which a wait with a zero timeout finds it signalled.
    EXPECT_FALSE(TerminateProcess(process, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(sessions::logoff(1));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(sessions::find(1));
    CloseHandle(token);
    CloseHandle(process);
}

// A second logon moves the console to the new session and disconnects the first one. connect moves
// it back, and disconnecting the console session leaves no console at all. Logon refuses id 0, the
// services' session, and refuses an id already in use with ERROR_ALREADY_EXISTS.
TEST_F(SessionTest, ConnectMovesTheConsoleAndDisconnectReleasesIt) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    ASSERT_TRUE(sessions::logon(2, L"LAB", L"bob", {}));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 2u);
    EXPECT_EQ(sessions::find(1)->state, WTSDisconnected);
    ASSERT_TRUE(sessions::connect(1));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
    EXPECT_EQ(sessions::find(2)->state, WTSDisconnected);
    ASSERT_TRUE(sessions::disconnect(1));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
    EXPECT_FALSE(sessions::connect(9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(sessions::logon(0, L"LAB", L"x", {}));
    EXPECT_FALSE(sessions::logon(1, L"LAB", L"x", {}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(SessionTest, SessionInformationReportsNamesStateAndLock) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    // Reads SessionFlags of session 1 from level-1 extended information, and the reply must be
    // exactly one WTSINFOEXW. SessionFlags is a LONG, so it is cast to DWORD for comparing with
    // the lock-state constants.
    const auto lockFlags = [] {
        LPWSTR buffer = nullptr;
        DWORD bytes = 0;
        EXPECT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSSessionInfoEx,
                                                &buffer, &bytes));
        EXPECT_EQ(bytes, sizeof(WTSINFOEXW));
        const LONG flags = reinterpret_cast<WTSINFOEXW*>(buffer)->Data.WTSInfoExLevel1.SessionFlags;
        WTSFreeMemory(buffer);
        return static_cast<DWORD>(flags);
    };
    EXPECT_EQ(lockFlags(), static_cast<DWORD>(WTS_SESSIONSTATE_UNLOCK));
    // LockWorkStation locks the console session, here session 1. The table and the reported flags
    // then both show it locked until sessions::unlock.
    ASSERT_TRUE(LockWorkStation());
    EXPECT_TRUE(sessions::find(1)->locked);
    EXPECT_EQ(lockFlags(), static_cast<DWORD>(WTS_SESSIONSTATE_LOCK));
    ASSERT_TRUE(sessions::unlock(1));
    EXPECT_EQ(lockFlags(), static_cast<DWORD>(WTS_SESSIONSTATE_UNLOCK));

    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    ASSERT_TRUE(
        WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 1, WTSUserName, &buffer, &bytes));
    EXPECT_EQ(std::wstring(buffer), L"ann");
    WTSFreeMemory(buffer);
    // Session 4 was never logged on, so asking for its user name fails.
    EXPECT_FALSE(
        WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 4, WTSUserName, &buffer, &bytes));
}

// With no session logged on there is no console to lock, so LockWorkStation fails with
// ERROR_NOT_SUPPORTED.
TEST_F(SessionTest, LockWorkStationNeedsAConsoleSession) {
    EXPECT_FALSE(LockWorkStation());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// WinStationConnectW is reached by name through LoadLibraryW and GetProcAddress. Connecting
// session 1, the console session, moves the console to session 0 and leaves session 1
// disconnected. FreeLibrary must then drop the last library reference.
TEST_F(SessionTest, WinStationConnectAttachesTheSessionWhereTheConsoleWas) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    HMODULE winsta = LoadLibraryW(L"WINSTA.DLL");
    ASSERT_NE(winsta, nullptr);
    using Connect = BOOLEAN (*)(HANDLE, ULONG, ULONG, LPCWSTR, BOOLEAN);
    auto connect = reinterpret_cast<Connect>(GetProcAddress(winsta, "WinStationConnectW"));
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect(nullptr, 0, 7, L"", FALSE));  // 7 is not where the console is
    EXPECT_TRUE(connect(nullptr, 0, 1, L"", FALSE));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0u);
    EXPECT_EQ(sessions::find(1)->state, WTSDisconnected);
    EXPECT_TRUE(FreeLibrary(winsta));
    EXPECT_EQ(orbex::platform::loadedLibraryReferences(), 0u);
}

// A record added with its last argument true refuses PROCESS_ALL_ACCESS with ERROR_ACCESS_DENIED.
// It can still be opened for PROCESS_QUERY_LIMITED_INFORMATION, and that handle is closed so
// TearDown's count matches.
TEST_F(SessionTest, ProtectedProcessRefusesAllAccess) {
    const DWORD pid = sessions::addProcessRecord(L"csrss.exe", 0, true);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(limited, nullptr);
    CloseHandle(limited);
}

}  // namespace
