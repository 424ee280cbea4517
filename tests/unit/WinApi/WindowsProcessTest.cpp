// Needs the POSIX platform's test hooks. It adds process records to the session table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/ForeignProcess.h"
#include "Control/PerformanceCounters.h"
#include "LoggedTest.h"
#include "WinApi/WindowsProcess.h"
#include "platform/win32.h"

namespace {

namespace sessions = orbex::platform::sessions;
using corvisan::ConsoleProcesses;
using corvisan::WindowsProcess;
using orbex::platform::test::ForeignProcess;

// One process to add to the session table: its image name, its session id and whether opening it
// is refused.
struct Record {
    const wchar_t* name;
    DWORD session;
    bool protectedProcess;
};

// A table row giving the records to add, whether to disconnect, the name to search for and which
// record each of the two finders should return.
struct FinderCase {
    const char* what;
    std::vector<Record> before;  // records made before user 1 logs on at the console
    std::vector<Record> after;   // and after
    bool logoffFirst;            // no console session
    const char* wanted;
    int inSession;  // index over before+after of the expected result, -1: none
    // The same indexing for findProcess, which searches every session.
    int anywhere;
};

// Lets gtest show a case by its label.
void PrintTo(const FinderCase& c, std::ostream* out) { *out << c.what; }

class FinderTest : public orbex::test::LoggedTest,
                   public ::testing::WithParamInterface<FinderCase> {};

TEST_P(FinderTest, FindsTheExpectedProcess) {
    const FinderCase& c = GetParam();
    std::vector<DWORD> pids;
    // pids holds the ids in before-then-after order, which matches the indexes in the table rows.
    for (const Record& r : c.before)
        pids.push_back(sessions::addProcessRecord(r.name, r.session, r.protectedProcess));
    // Once this logon succeeds, session 1 is the console session.
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    for (const Record& r : c.after)
        pids.push_back(sessions::addProcessRecord(r.name, r.session, r.protectedProcess));
    if (c.logoffFirst) {
        ASSERT_TRUE(sessions::disconnect(1));
    }

    // For -1 it expects INVALID_HANDLE_VALUE; otherwise it expects a handle to the pid at that
    // index, and closes it.
    const auto check = [&](HANDLE found, int expected) {
        if (expected < 0) {
            EXPECT_EQ(found, INVALID_HANDLE_VALUE);
            return;
        }
        ASSERT_NE(found, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetProcessId(found), pids[static_cast<std::size_t>(expected)]);
        CloseHandle(found);
    };
    check(WindowsProcess::findProcessInSession(c.wanted), c.inSession);
    check(WindowsProcess::findProcess(c.wanted), c.anywhere);
}

// In ConsoleSessionFirst the session 0 match is listed first, yet findProcessInSession returns the
// session 1 record (index 1) while findProcess returns the first one (index 0). In
// AccessDeniedStopsTheSearch, a first match that cannot be opened ends both searches, even though
// an openable match follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinderTest,
    ::testing::Values(
        FinderCase{"ConsoleSessionFirst",
                   {{L"orbexh.exe", 0, false}},
                   {{L"orbexh.exe", 1, false}},
                   false,
                   "orbexh.exe",
                   1,
                   0},
        FinderCase{"NamesIgnoreCase", {}, {{L"ORBEXH.EXE", 1, false}}, false, "orbexh.exe", 0, 0},
        FinderCase{"AccessDeniedStopsTheSearch",
                   {},
                   {{L"orbexh.exe", 1, true}, {L"orbexh.exe", 1, false}},
                   false,
                   "orbexh.exe",
                   -1,
                   -1},
        FinderCase{"OtherSessionOnlyAnywhere",
                   {},
                   {{L"orbexh.exe", 2, false}},
                   false,
                   "orbexh.exe",
                   -1,
                   0},
        FinderCase{"NoConsoleSession", {}, {{L"orbexh.exe", 1, false}}, true, "orbexh.exe", -1, 0},
        FinderCase{
            "NoSuchName", {}, {{L"orbexh.exe", 1, false}}, false, "nosuchhelper.exe", -1, -1}),
    [](const auto& info) { return info.param.what; });

using WindowsProcessTest = orbex::test::LoggedTest;

// The console session's winlogon.exe is the logon's own record, which the table above cannot name
// by index: check it directly.
TEST_F(WindowsProcessTest, ConsoleSessionsLogonProcessIsFoundInSession) {
    // A session 0 winlogon.exe created before the logon; findProcess, which takes the first match,
    // is expected to return it.
    const DWORD early = sessions::addProcessRecord(L"winlogon.exe", 0, false);
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    HANDLE inSession = WindowsProcess::findProcessInSession("winlogon.exe");
    // A mixed-case name still matches.
    HANDLE anywhere = WindowsProcess::findProcess("WinLogon.exe");
    ASSERT_NE(inSession, INVALID_HANDLE_VALUE);
    ASSERT_NE(anywhere, INVALID_HANDLE_VALUE);
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetProcessId(inSession), &session));
    // The in-session result is the logon's own record in session 1.
    EXPECT_EQ(session, 1u);
    EXPECT_EQ(GetProcessId(anywhere), early);
    CloseHandle(inSession);
    CloseHandle(anywhere);
}

TEST_F(WindowsProcessTest, FindProcessLogsAMatchItMayNotOpen) {
    // The only match cannot be opened, so the search fails with error 5.
    sessions::addProcessRecord(L"winlogon.exe", 0, true);
    EXPECT_EQ(WindowsProcess::findProcess("winlogon.exe"), INVALID_HANDLE_VALUE);
    // The failed open is logged once and reported once.
    EXPECT_EQ(logCount("failed to open process winlogon.exe with all access (err: 5)"), 1u);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(WindowsProcessTest, OwnProcessAndTokenAreHeldAndReleased) {
    {
        WindowsProcess own;
        // A default-constructed WindowsProcess holds the current process and a primary token for
        // it.
        EXPECT_EQ(GetProcessId(own.process()), GetCurrentProcessId());
        EXPECT_NE(own.token(), nullptr);
        EXPECT_EQ(own.userSid(), "S-1-5-18");
        TOKEN_TYPE type{};
        DWORD length = 0;
        ASSERT_TRUE(GetTokenInformation(own.token(), TokenType, &type, sizeof type, &length));
        EXPECT_EQ(type, TokenPrimary);
    }
    // Leaving the block releases the process and token handles, returning to the count the fixture
    // recorded.
    EXPECT_EQ(orbex::platform::openHandleCount(), m_handles);
}

TEST_F(WindowsProcessTest, FailedCreationCountsAndLeavesAllOnes) {
    auto& counters = PerformanceCounters::instance();
    // Resets the counter so the checks below count from zero.
    counters.set(0, "WinProc.createProcess");
    WindowsProcess own;
    HANDLE process = nullptr;
    DWORD pid = 0;
    // A missing file fails the creation: the counter goes up by one, error 2 is logged with the
    // path, and process and pid are set to all ones.
    WindowsProcess::createProcessAsUser(own.token(), L"/nonexistent/orbexh.exe",
                                        L"\"/nonexistent/orbexh.exe\" -start", nullptr, process,
                                        pid);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(process, INVALID_HANDLE_VALUE);
    EXPECT_EQ(pid, 0xFFFFFFFFu);
    EXPECT_EQ(counters.get("WinProc.createProcess"), 1);
    EXPECT_EQ(logCount("Error 2 Creating process [/nonexistent/orbexh.exe]"), 1u);

    // A successful creation leaves the counter at 1, so it counts only failures.
    WindowsProcess::createProcessAsUser(own.token(), L"/bin/true", L"/bin/true", nullptr, process,
                                        pid);
    ASSERT_NE(process, INVALID_HANDLE_VALUE);
    // Waits up to ten seconds for the child to exit.
    EXPECT_EQ(WaitForSingleObject(process, 10'000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(GetProcessId(process), pid);
    EXPECT_EQ(counters.get("WinProc.createProcess"), 1);
    CloseHandle(process);
}

// Helpers found in the console session by one listing: those of another state root (another
// machine's) are none of them, and one that ends between the listing and the lookup is passed
// over rather than opened under an id that is gone.
TEST_F(WindowsProcessTest, ConsoleListingPassesOverOtherRootsAndProcessesThatEnded) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    // Only helpers carrying this root in their environment belong to this machine's session table.
    const std::string ownRoot = "ORBEX_SESSION_ROOT=" + m_root.path().string();
    // A name no other program of the machine has.
    const std::string name = "helper-" + std::to_string(GetCurrentProcessId()) + ".exe";
    // Three processes share the name: one under another root in session 1, one under this root in
    // session 2, and one under this root in session 1.
    ForeignProcess otherRoot("/opt/" + name,
                             {"ORBEX_SESSION_ID=1", "ORBEX_SESSION_ROOT=/var/lib/another-orbex"});
    ForeignProcess otherSession("/opt/" + name, {"ORBEX_SESSION_ID=2", ownRoot});
    ForeignProcess helper("/opt/" + name, {"ORBEX_SESSION_ID=1", ownRoot});
    for (const ForeignProcess* p : {&otherRoot, &otherSession, &helper}) ASSERT_TRUE(p->started());

    // Only the helper under this root in session 1 qualifies for the console listing.
    HANDLE found = ConsoleProcesses().open(name);
    ASSERT_NE(found, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetProcessId(found), helper.pid());
    CloseHandle(found);
    // Of any session, the first in the listing; never the other root's.
    found = WindowsProcess::findProcess(name);
    ASSERT_NE(found, INVALID_HANDLE_VALUE);
    // Both processes under this root qualify here, and the smaller of their pids is the one
    // expected.
    EXPECT_EQ(GetProcessId(found), std::min(otherSession.pid(), helper.pid()));
    CloseHandle(found);

    // The listing is taken while the helper is still running.
    const ConsoleProcesses listing;
    helper.end();
    // Opening through the earlier listing fails once the helper has ended, and a new listing finds
    // nothing.
    EXPECT_EQ(listing.open(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ConsoleProcesses().open(name), INVALID_HANDLE_VALUE);
}

}  // namespace
