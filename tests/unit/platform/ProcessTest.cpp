// Needs the POSIX platform's test hooks. It uses the session table and POSIX processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ForeignProcess.h"
#include "ObservedWait.h"
#include "SignalSetting.h"
#include "TempPlatformRoot.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

using orbex::platform::fromUtf8;
using orbex::platform::openHandleCount;
using orbex::platform::test::ForeignProcess;
using orbex::platform::test::ObservedWait;
using orbex::platform::test::observeWait;
namespace sessions = orbex::platform::sessions;

// The fixture records the layer's open handle count and checks it again in TearDown, so a process,
// thread or token handle a test leaves open fails that test.
class ProcessTest : public ::testing::Test {
protected:
    // m_handles is set when the fixture is constructed, before the test body runs, so any
    // difference here is handles the test left open.
    void TearDown() override { EXPECT_EQ(openHandleCount(), m_handles); }

    // Writes a /bin/sh script into the temporary root and makes it executable by its owner only
    // (0700), so it can be started as a program; the full path comes back.
    std::string writeScript(const std::string& name, const std::string& body) {
        const auto path = m_root.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0700);
        return path.string();
    }
    std::string readText(const std::string& name) { return readFile(m_root.path() / name); }
    // Reads a whole file into a string; a file that cannot be opened yields nothing to copy, so
    // the result is empty.
    static std::string readFile(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Duplicates this process's own token as a primary token and sets its session id on it, giving
    // CreateProcessAsUserW a token that places the child in that session; the caller closes the
    // token it gets back.
    HANDLE tokenInSession(DWORD session) {
        HANDLE own = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
        HANDLE token = nullptr;
        EXPECT_TRUE(DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                     TokenPrimary, &token));
        EXPECT_TRUE(SetTokenInformation(token, TokenSessionId, &session, sizeof session));
        CloseHandle(own);
        return token;
    }
    // Starts commandLine under token as a detached process, with a Unicode environment block when
    // one is given. The line is copied first because CreateProcessAsUserW takes a writable buffer.
    // On failure the expectation reports GetLastError and a zeroed PROCESS_INFORMATION comes back,
    // which the tests catch by checking hProcess against null.
    PROCESS_INFORMATION start(HANDLE token, const std::wstring& commandLine,
                              LPVOID environment = nullptr, const wchar_t* application = nullptr,
                              const wchar_t* directory = nullptr) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.lpDesktop = const_cast<LPWSTR>(L"Winsta0\\default");
        std::wstring line = commandLine;
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcessAsUserW(token, application, line.data(), nullptr, nullptr, FALSE,
                                         DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, environment,
                                         directory, &startup, &info))
            << GetLastError();
        return info;
    }

    orbex::platform::test::TempPlatformRoot m_root;
    // Declared after m_root, so the count is taken once the temporary root exists.
    std::size_t m_handles = openHandleCount();
};

TEST_F(ProcessTest, ChildGetsArgumentsEnvironmentAndFolderAndItsExitCodeIsRead) {
    // The script writes its session variable, GREETING, its argument count, both arguments and its
    // working folder, separated by bars, into the file named by OUT, then exits with 7.
    const std::string script =
        writeScript("child.sh",
                    "printf '%s|%s|%s|%s|%s|%s' \"$ORBEX_SESSION_ID\" \"$GREETING\" \"$#\" \"$1\" "
                    "\"$2\" \"$(pwd)\" > \"$OUT\"\nexit 7\n");
    const std::wstring out = fromUtf8((m_root.path() / "out.txt").string());
    // Each NAME=value entry ends in a zero and the block ends in one more zero, the layout
    // CREATE_UNICODE_ENVIRONMENT blocks use.
    const std::wstring block = L"GREETING=hello there" + std::wstring(1, L'\0') + L"OUT=" + out +
                               std::wstring(1, L'\0') + std::wstring(1, L'\0');
    HANDLE token = tokenInSession(0);
    const std::wstring folder = fromUtf8(m_root.path().string());
    // The script path and "two words" are quoted and the quote in a\"b is escaped, so the child
    // must see exactly two arguments, two words and a"b; that is the "2|two words|a\"b" part of
    // the expected output.
    PROCESS_INFORMATION info = start(token, L"\"" + fromUtf8(script) + L"\" \"two words\" a\\\"b",
                                     const_cast<wchar_t*>(block.data()), nullptr, folder.c_str());
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10'000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The thread handle is signalled too once the process has ended; a zero timeout is enough
    // because the process wait has already returned.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    // The first field is 0 because the token was put in session 0, and the last field is the
    // folder passed to start as the working folder.
    EXPECT_EQ(readText("out.txt"), "0|hello there|2|two words|a\"b|" + m_root.path().string());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(token);
}

// With the child signal ignored the kernel discards a child's exit: the child has ended, and how
// is not known, which is never a success.
TEST_F(ProcessTest, ChildWhoseExitWasDiscardedEndsWithNoSuccess) {
    // While this setting lives, SIGCHLD is ignored, so the child's exit status is discarded and
    // cannot be collected by the layer.
    const orbex::platform::test::SignalSetting discarded(SIGCHLD, SIG_IGN);
    const std::string go = (m_root.path() / "go").string();
    HANDLE token = tokenInSession(0);
    PROCESS_INFORMATION info =
        start(token, fromUtf8(writeScript(
                         "wait.sh", "while [ ! -e '" + go + "' ]; do sleep 0.01; done\nexit 0\n")));
    ASSERT_NE(info.hProcess, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // Creating the go file lets the child leave its loop and exit with 0.
    std::ofstream{go};
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // The script exits with 0, yet the code read is ERROR_WAIT_NO_CHILDREN, because the exit
    // status was discarded.
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_WAIT_NO_CHILDREN));
    for (HANDLE h : {info.hThread, info.hProcess, token}) CloseHandle(h);
}

TEST_F(ProcessTest, TerminatedChildReportsTheGivenCodeAndBelongsToItsTokensSession) {
    // Session 1 is logged on in the session table first, so a token in that session can start a
    // process there.
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    HANDLE token = tokenInSession(1);
    PROCESS_INFORMATION info = start(token, L"/bin/sleep 30");
    ASSERT_NE(info.hProcess, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);

    // Starts at 99, so the check shows ProcessIdToSessionId really wrote the session.
    DWORD session = 99;
    ASSERT_TRUE(ProcessIdToSessionId(info.dwProcessId, &session));
    EXPECT_EQ(session, 1u);
    bool listed = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == info.dwProcessId) {
            listed = true;
            // The snapshot names the process by its program's file name without the folder, so
            // /bin/sleep lists as sleep; its parent is this test process.
            EXPECT_EQ(std::wstring(entry.szExeFile), L"sleep");
            EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
        }
    }
    EXPECT_TRUE(listed);
    CloseHandle(snapshot);

    // A second handle on the same child sees the same end.
    HANDLE second = OpenProcess(PROCESS_ALL_ACCESS, FALSE, info.dwProcessId);
    ASSERT_NE(second, nullptr);
    // The child is ended through the first handle, and the wait and the exit code are read through
    // the second, so both handles must share one end state.
    ASSERT_TRUE(TerminateProcess(info.hProcess, 3));
    EXPECT_EQ(WaitForSingleObject(second, 10'000), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(GetExitCodeProcess(second, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_FALSE(TerminateProcess(info.hProcess, 4));  // already ended
    for (HANDLE h : {second, info.hThread, info.hProcess, token}) CloseHandle(h);
}

// A child that has ended but is not collected yet (nobody has waited for it) stays in /proc as a
// zombie; the layer's process list shows it no more, so a caller that ends every process of a name
// does not find the one it has just ended once again.
TEST_F(ProcessTest, AnEndedChildNotYetCollectedIsNotListed) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    HANDLE token = tokenInSession(1);
    // /bin/sh -c true ends at once; nothing waits for it yet, so it stays a zombie.
    PROCESS_INFORMATION info = start(token, L"/bin/sh -c true");
    ASSERT_NE(info.hProcess, nullptr);
    const std::string stat = "/proc/" + std::to_string(info.dwProcessId) + "/stat";
    // The state letter follows the command name, which sits in parentheses. rfind takes the last
    // ')' because the name may itself contain one, and the letter is two characters on, past the
    // space. For "123 (sh) Z", close is 7 and index 9 holds Z.
    const auto zombie = [&] {
        const std::string text = readFile(stat);
        const auto close = text.rfind(')');
        return close != std::string::npos && text.compare(close + 2, 1, "Z") == 0;
    };
    // Polls every 5 ms for up to 20 s until the child shows as a zombie.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!zombie() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(zombie()) << "the child did not end within 20 s";
    bool listed = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == info.dwProcessId) listed = true;
    }
    EXPECT_FALSE(listed);
    CloseHandle(snapshot);
    // Waiting on the handle still succeeds afterwards and collects the child, so no zombie
    // outlives the test.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10'000), static_cast<DWORD>(WAIT_OBJECT_0));
    for (HANDLE h : {info.hThread, info.hProcess, token}) CloseHandle(h);
}

// While a process loads a program, /proc shows it without arguments or environment for a moment,
// so neither its program nor its session can be told: it is left out of the listings until they
// can (not counted to the services' session). Here another root's process loads itself again and
// again under a helper's name.
TEST_F(ProcessTest, AProcessLoadingAProgramIsNotListed) {
    // exec "$0" replaces the script with itself over and over, so the process keeps passing
    // through the moment of loading a program.
    const std::string script = writeScript("orbexh.exe", "exec \"$0\"\n");
    std::string argument = script;
    // The environment names session 1 of another state root. The process is started with
    // posix_spawn and not through the layer.
    std::vector<std::string> environment{"ORBEX_SESSION_ID=1",
                                         "ORBEX_SESSION_ROOT=/var/lib/another-orbex"};
    std::vector<char*> argv{argument.data(), nullptr};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int listed = 0;
    bool enumerated = true;
    // Lists up to 200 times and stops early if an enumeration fails; listed must stay 0 over every
    // listing, since a single sighting fails the test.
    for (int listing = 0; listing < 200 && enumerated; ++listing) {
        WTS_PROCESS_INFOW* info = nullptr;
        DWORD count = 0;
        enumerated = WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count);
        for (DWORD i = 0; i < count; ++i) {
            if (info[i].ProcessId == static_cast<DWORD>(pid)) ++listed;
        }
        if (info) WTSFreeMemory(info);
    }
    // Still loading itself: it never ends on its own.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    // The looping child is killed and reaped before the expectations are checked, so it never
    // outlives the test.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(enumerated);
    EXPECT_EQ(listed, 0);
}

TEST_F(ProcessTest, WaitTimesOutOnTheLayersClock) {
    // Replaces the layer's clock for this test, so a time-out passes only when the test advances
    // that clock.
    orbex::platform::ScopedTestClock clock;
    HANDLE token = tokenInSession(0);
    PROCESS_INFORMATION info = start(token, L"/bin/sleep 30");
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(info.hProcess, 3000); });
    // Blocks until one waiter sleeps on the test clock, so advance cannot run before the wait has
    // begun counting its 3000 ms.
    ASSERT_TRUE(orbex::platform::TestClock::waitForWaiters(1));
    // Advancing by exactly the time-out ends the wait with WAIT_TIMEOUT while the 30 s sleep is
    // still running.
    orbex::platform::TestClock::advance(3000);
    waiter.join();
    EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
    // The child is ended and waited for, so its handles are closed on a process that has ended.
    ASSERT_TRUE(TerminateProcess(info.hProcess, 0));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    for (HANDLE h : {info.hThread, info.hProcess, token}) CloseHandle(h);
}

// Waits on a process sleep until it ends, however many wait on it and through which handle; each
// then reads the code it ended with. (A wait that looked every 5 ms would go to sleep about 80
// times while the child runs.)
TEST_F(ProcessTest, WaitsSleepUntilTheProcessEndsAndAllOfThemWake) {
    HANDLE token = tokenInSession(0);
    PROCESS_INFORMATION info = start(token, fromUtf8(writeScript("end.sh", "sleep 0.4\nexit 9\n")));
    ASSERT_NE(info.hProcess, nullptr);
    // The second handle has only SYNCHRONIZE and limited query rights, which must be enough to
    // wait on the process and read its exit code.
    HANDLE second =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.dwProcessId);
    ASSERT_NE(second, nullptr);
    std::vector<std::future<ObservedWait>> waits;
    waits.push_back(observeWait(info.hProcess, INFINITE));
    // A wait on the thread handle ends together with the process.
    waits.push_back(observeWait(info.hThread, INFINITE));
    waits.push_back(observeWait(second, 60'000));
    for (auto& wait : waits) {
        ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const ObservedWait ended = wait.get();
        EXPECT_EQ(ended.result, static_cast<DWORD>(WAIT_OBJECT_0));
        // The bound of 10 lies far below the roughly 80 sleeps that checking every 5 ms would take
        // over the 0.4 s run.
        EXPECT_LE(ended.sleeps, 10) << "after " << ended.took.count() << " ms";
    }
    for (HANDLE process : {info.hProcess, second}) {
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 9u);
    }
    for (HANDLE h : {second, info.hThread, info.hProcess, token}) CloseHandle(h);
}

TEST_F(ProcessTest, TimedWaitOnARunningProcessSleepsUntilItsTimeOut) {
    HANDLE token = tokenInSession(0);
    PROCESS_INFORMATION info = start(token, L"/bin/sleep 30");
    ASSERT_NE(info.hProcess, nullptr);
    // A 300 ms wait on a child that sleeps for 30 s must time out.
    const ObservedWait timed = observeWait(info.hProcess, 300).get();
    EXPECT_EQ(timed.result, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(timed.took.count(), 299);  // the clock counts whole milliseconds
    EXPECT_LE(timed.sleeps, 10);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // Ended while a wait without a time-out sleeps on it.
    auto endless = observeWait(info.hProcess, INFINITE);
    // The child is terminated only after one waiter sleeps, so its end has to wake a wait that is
    // already asleep.
    ASSERT_TRUE(orbex::platform::TestClock::waitForWaiters(1));
    ASSERT_TRUE(TerminateProcess(info.hProcess, 4));
    ASSERT_EQ(endless.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(endless.get().result, static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 4u);
    for (HANDLE h : {info.hThread, info.hProcess, token}) CloseHandle(h);
}

TEST_F(ProcessTest, CreationFailuresKeepTheWindowsCodes) {
    // Each failing creation must leave the Windows error code in GetLastError.
    HANDLE primary = tokenInSession(0);
    HANDLE impersonation = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(primary, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &impersonation));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = L"x";
    // Every attempt shares the same startup data, line and result; only the token and the
    // application change.
    const auto create = [&](HANDLE token, const wchar_t* application) {
        return CreateProcessAsUserW(token, application, line.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &info);
    };
    EXPECT_FALSE(create(primary, L"/nonexistent/orbexh.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A token duplicated as an impersonation token cannot start a process, which fails with
    // ERROR_BAD_TOKEN_TYPE.
    EXPECT_FALSE(create(impersonation, L"/bin/true"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_TOKEN_TYPE));

    // A session that is going down cannot be reached.
    ASSERT_TRUE(sessions::logon(2, L"LAB", L"ann", {}));
    // Session 2 is logged on first, so the refusal comes from its WTSDown state and not from an
    // unknown session.
    HANDLE inTwo = tokenInSession(2);
    ASSERT_TRUE(sessions::setState(2, WTSDown));
    EXPECT_FALSE(create(inTwo, L"/bin/true"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    for (HANDLE h : {primary, impersonation, inTwo}) CloseHandle(h);
}

TEST_F(ProcessTest, OpenProcessChecksTheId) {
    // Process id 0 is refused with ERROR_INVALID_PARAMETER, while the current process opens and
    // reads as still running.
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE self = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    CloseHandle(self);
}

// What the listings and the session lookup say of one process that the layer did not start.
struct Seen {
    bool inWts = false;
    // All ones to begin with, so a session left unset differs from session 0.
    DWORD wtsSession = 0xFFFFFFFF;
    std::wstring wtsName;
    bool inSnapshot = false;
    std::wstring snapshotName;
    DWORD threads = 0;
    bool sessionKnown = false;
    DWORD session = 0xFFFFFFFF;
};

// Looks the pid up in the WTS enumeration, in a toolhelp snapshot and through
// ProcessIdToSessionId, so a test can check that all three agree. The session lookup is the last
// call, so GetLastError afterwards reports its failure.
Seen seenOf(DWORD pid) {
    Seen seen;
    WTS_PROCESS_INFOW* info = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count));
    for (DWORD i = 0; i < count; ++i) {
        if (info[i].ProcessId != pid) continue;
        seen.inWts = true;
        seen.wtsSession = info[i].SessionId;
        seen.wtsName = info[i].pProcessName;
    }
    WTSFreeMemory(info);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != pid) continue;
        seen.inSnapshot = true;
        seen.snapshotName = entry.szExeFile;
        seen.threads = entry.cntThreads;
    }
    CloseHandle(snapshot);
    seen.sessionKnown = ProcessIdToSessionId(pid, &seen.session);
    return seen;
}

// A placeholder entry, replaced in the test by ORBEX_SESSION_ROOT with the fixture's temporary
// root, because that path is known only at run time.
const std::string kThisRoot = "ORBEX_SESSION_ROOT=(this root)";

struct ForeignCase {
    const char* what;
    std::string firstArgument;
    // kThisRoot stands for the entry that names this case's state root.
    std::vector<std::string> environment;
    // Whether all three lookups should find the process; session and name are compared only when
    // it is listed.
    bool listed;
    DWORD session;
    const wchar_t* name;
};

// googletest prints a parameter through this, so each case shows by its description and not as raw
// bytes.
void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.what; }

class ForeignProcessTest : public ProcessTest, public ::testing::WithParamInterface<ForeignCase> {};

// Its name comes from its first argument (the kernel's name when that is empty), its session from
// its environment; a session of another state root belongs to that root's machine and is not seen
// here at all.
TEST_P(ForeignProcessTest, IsListedByItsArgumentAndEnvironment) {
    const ForeignCase& c = GetParam();
    std::vector<std::string> environment;
    // Swaps the placeholder for the real root entry and keeps every other entry as given.
    for (const std::string& entry : c.environment) {
        environment.push_back(entry == kThisRoot ? "ORBEX_SESSION_ROOT=" + m_root.path().string()
                                                 : entry);
    }
    ForeignProcess process(c.firstArgument, environment);
    ASSERT_TRUE(process.started());
    const Seen seen = seenOf(process.pid());
    EXPECT_EQ(seen.inWts, c.listed);
    EXPECT_EQ(seen.inSnapshot, c.listed);
    EXPECT_EQ(seen.sessionKnown, c.listed);
    if (c.listed) {
        EXPECT_EQ(seen.wtsSession, c.session);
        EXPECT_EQ(seen.session, c.session);
        EXPECT_EQ(seen.wtsName, c.name);
        EXPECT_EQ(seen.snapshotName, c.name);
        // The started process runs a single thread.
        EXPECT_EQ(seen.threads, 1u);
    } else {
        // For a process that is not listed, the session lookup, the last call seenOf made, fails
        // with ERROR_INVALID_PARAMETER.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }

    // Once it has ended, nothing lists it or knows its session any more.
    process.end();
    const Seen gone = seenOf(process.pid());
    EXPECT_FALSE(gone.inWts);
    EXPECT_FALSE(gone.inSnapshot);
    EXPECT_FALSE(gone.sessionKnown);
}

// The name is the last part of the first argument, or sleep when that argument is empty. The
// session comes from ORBEX_SESSION_ID when the root entry names this root. Without a session id
// the process counts as session 0, even with another root. A session id with no root or with
// another root, or an empty environment, hides the process. The 9000-character argument and the
// 20000-character filler, before or after the entries, show that names and roots are found past a
// single read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignProcessTest,
    ::testing::Values(
        ForeignCase{"SessionOfThisRoot",
                    "/opt/helper/orbexh.exe",
                    {"ORBEX_SESSION_ID=1", kThisRoot},
                    true,
                    1,
                    L"orbexh.exe"},
        ForeignCase{"SessionOfAnotherRoot",
                    "/opt/helper/orbexh.exe",
                    {"ORBEX_SESSION_ID=1", "ORBEX_SESSION_ROOT=/var/lib/another-orbex"},
                    false,
                    0,
                    nullptr},
        ForeignCase{"SessionWithoutRoot", "orbexh.exe", {"ORBEX_SESSION_ID=1"}, false, 0, nullptr},
        ForeignCase{"NoSessionIsTheServicesSession",
                    "orbexh.exe",
                    {"PATH=/bin", "ORBEX_SESSION_ROOT=/var/lib/another-orbex"},
                    true,
                    0,
                    L"orbexh.exe"},
        // Cannot be told from an environment still being laid out while a program loads.
        ForeignCase{"EmptyEnvironment", "worker", {}, false, 0, nullptr},
        ForeignCase{"EmptyFirstArgumentGivesTheKernelsName",
                    "",
                    {"ORBEX_SESSION_ID=2", kThisRoot},
                    true,
                    2,
                    L"sleep"},
        // Longer than one read of the layer: the name is the end of it all the same.
        ForeignCase{"LongFirstArgument",
                    "/" + std::string(9000, 'd') + "/long.exe",
                    {"ORBEX_SESSION_ID=3", kThisRoot},
                    true,
                    3,
                    L"long.exe"},
        ForeignCase{"SessionAfterALargeEnvironment",
                    "big.exe",
                    {"FILLER=" + std::string(20000, 'x'), "ORBEX_SESSION_ID=4", kThisRoot},
                    true,
                    4,
                    L"big.exe"},
        ForeignCase{"RootOfALargeEnvironmentOfAnotherRoot",
                    "big.exe",
                    {"ORBEX_SESSION_ID=4", "FILLER=" + std::string(20000, 'x'),
                     "ORBEX_SESSION_ROOT=/var/lib/another-orbex"},
                    false,
                    0,
                    nullptr}),
    [](const auto& info) { return info.param.what; });

// The snapshot counts the threads of each process (the kernel's count, not another field of it).
TEST_F(ProcessTest, SnapshotCountsTheThreadsOfAProcess) {
    // Three threads block on a shared future, so they are surely alive when the snapshot is taken;
    // with the main thread that makes at least 4. They are released and joined before the asserts,
    // so a failure does not leave them running.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> extra;
    for (int i = 0; i < 3; ++i) extra.emplace_back([released] { released.wait(); });
    const Seen own = seenOf(GetCurrentProcessId());
    release.set_value();
    for (auto& thread : extra) thread.join();
    ASSERT_TRUE(own.inSnapshot);
    EXPECT_GE(own.threads, 4u);
}

}  // namespace
