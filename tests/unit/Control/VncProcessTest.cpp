// Needs the POSIX platform's test hooks. It builds console sessions in the session table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "../WinApi/LoggedTest.h"
#include "Control/ChannelConfiguration.h"
#include "Control/ConfigurationFile.h"
#include "Control/MirrorDriver.h"
#include "Control/PerformanceCounters.h"
#include "Control/RateWindowCounter.h"
#include "Control/VncHelperLink.h"
#include "Control/VncProcess.h"
#include "WinApi/WindowsAccessToken.h"
#include "WinApi/WindowsProcess.h"
#include "WinApi/win_registry.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

namespace sessions = orbex::platform::sessions;
using orbex::platform::TestClock;

class FakeMirror : public MirrorDriver {
public:
    bool requestedMirageUse() override { return requested; }
    bool mirageAttachedToDesktop() override { return attached; }
    bool mirageIsActive() override { return active; }
    bool enable() override {
        ++enables;
        return false;
    }
    bool disable() override {
        ++disables;
        return true;
    }
    bool requested = false;
    bool attached = false;
    bool active = false;
    int enables = 0;
    int disables = 0;
};

// The helper stand-in: listens on HELPER_ADDR:HELPER_PORT of its environment once the file
// HELPER_GO exists (at once when it is not set), or only sleeps without HELPER_PORT. It keeps the
// program name it was started under, as the real helper does.
constexpr const char* kHelperScript = R"(#!/bin/bash
if [ -n "$HELPER_PORT" ]; then
exec -a "$0" python3 -c '
import os, socket, time
go = os.environ.get("HELPER_GO")
while go and not os.path.exists(go):
    time.sleep(0.01)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((os.environ["HELPER_ADDR"], int(os.environ["HELPER_PORT"])))
s.listen(1)
time.sleep(600)
'
fi
exec -a "$0" sleep 600
)";

class VncProcessTest : public orbex::test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_helper = (m_root.path() / "bin" / "orbexh.exe").string();
        std::filesystem::create_directories(m_root.path() / "bin");
        std::ofstream(m_helper) << kHelperScript;
        chmod(m_helper.c_str(), 0700);
        for (const char* name : {"VncProcess.StartOrbexh", "VncProcess.StartOrbexhFailed",
                                 "VncProcess.FailedToReachConsoleSession", "VncProcess.Running",
                                 "VncProcess.ProcStatus"}) {
            PerformanceCounters::instance().set(0, name);
        }
    }
    void TearDown() override {
        // A case that ended early leaves its start sleeping on the test clock: it runs out.
        if (m_started.valid()) {
            while (m_started.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                if (TestClock::waiters() > 0) TestClock::advance(1000);
            }
        }
        m_vnc.endVncProcess();
        LoggedTest::TearDown();
    }

    // Starts the helper on a thread of its own; the case moves the test clock for its sleeps.
    std::future<bool>& startInBackground() {
        m_started = std::async(std::launch::async, [&] { return m_vnc.start(); });
        return m_started;
    }
    // Waits until that start sleeps on the test clock; false once it has ended instead, or after
    // a real minute: before its first sleep it creates a process, which a loaded machine (or the
    // thread sanitizer) can take seconds for.
    bool startSleeps() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (TestClock::waiters() < 1) {
            if (m_started.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready ||
                std::chrono::steady_clock::now() >= end) {
                return false;
            }
        }
        return true;
    }

    // A user at the console whose session environment tells the helper where to listen.
    void logon(bool listen, bool waitForGo = false) {
        std::vector<std::wstring> environment{L"HELPER_ADDR=" +
                                              std::wstring(kAddress, kAddress + 10)};
        if (listen) environment.push_back(L"HELPER_PORT=" + std::to_wstring(m_port));
        if (waitForGo) environment.push_back(L"HELPER_GO=" + orbex::platform::fromUtf8(goFile()));
        ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", environment));
    }
    std::string goFile() const { return (m_root.path() / "go").string(); }

    // Runs body while moving the test clock on whenever the code under test sleeps or waits, once
    // `from` has held, and at the latest after a real minute.
    template <class F, class From>
    auto withClockDrivenFrom(F body, From from) {
        auto result = std::async(std::launch::async, body);
        const auto latest = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        bool driving = false;
        while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            driving = driving || from() || std::chrono::steady_clock::now() >= latest;
            if (driving && TestClock::waiters() > 0) TestClock::advance(100);
        }
        return result.get();
    }
    template <class F>
    auto withClockDriven(F body) {
        return withClockDrivenFrom(body, [] { return true; });
    }
    // Ends the helpers: a wait for a killed process's end lasts as long as the end really takes,
    // however slow the machine; the clock moves on (and the waits time out) only for a process
    // that has not ended after a real minute.
    void endHelpers() {
        withClockDrivenFrom(
            [&] {
                m_vnc.endVncProcess();
                return 0;
            },
            [] { return false; });
    }

    // Whether anything listens on the case's address and port yet (real time).
    bool somethingListens() const {
        DWORD size = 0;
        GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
        std::vector<BYTE> buffer(size + 64 * sizeof(MIB_TCPROW_OWNER_PID));
        size = static_cast<DWORD>(buffer.size());
        if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                                0) != NO_ERROR) {
            return false;
        }
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            if (table->table[i].dwLocalAddr == inet_addr(kAddress) &&
                table->table[i].dwLocalPort == htons(m_port)) {
                return true;
            }
        }
        return false;
    }
    // Waits (real time) until something listens on the case's address and port, the started
    // helper has ended, or a real minute has passed; the start is sleeping on the test clock.
    void awaitListener() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!somethingListens() && WaitForSingleObject(m_vnc.process(), 0) != WAIT_OBJECT_0 &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Starts the helper and lets the listening checks run only once it really listens (a helper
    // that never does fails the start).
    bool startListeningHelper() {
        std::future<bool>& started = startInBackground();
        if (startSleeps()) awaitListener();
        while (started.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (TestClock::waiters() > 0) TestClock::advance(100);
        }
        return started.get();
    }

    static constexpr const char* kAddress = "127.0.0.71";
    orbex::platform::ScopedTestClock m_clock;
    std::uint16_t m_port = static_cast<std::uint16_t>(20000 + getpid() % 20000);
    std::string m_helper;
    ChannelConfiguration m_channel;
    FakeMirror m_mirror;
    int m_pauses = 0;
    VncProcess m_vnc{m_channel, m_mirror, [this] { ++m_pauses; }};
    std::future<bool> m_started;
};

TEST_F(VncProcessTest, StartsTheHelperInTheConsoleSessionAndSeesItListen) {
    logon(true);
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    ASSERT_TRUE(startListeningHelper());
    EXPECT_EQ(m_vnc.status(), 1);
    EXPECT_EQ(PerformanceCounters::instance().get("VncProcess.ProcStatus"), 1);
    EXPECT_EQ(PerformanceCounters::instance().get("VncProcess.StartOrbexh"), 1);
    EXPECT_EQ(logCount("VNC process is listening"), 1u);
    EXPECT_GE(m_pauses, 1);
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(m_vnc.pid(), &session));
    EXPECT_EQ(session, 1u);
    EXPECT_EQ(logCount("creating process \"" + m_helper + "\""), 1u);
    EXPECT_EQ(logCount(m_helper + " process created, PID " + std::to_string(m_vnc.pid())), 1u);

    // The privileges are back as they were: SeSecurityPrivilege is off again.
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
    LUID security{};
    LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &security);
    DWORD size = 0;
    GetTokenInformation(own, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(GetTokenInformation(own, TokenPrivileges, buffer.data(), size, &size));
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        if (privileges->Privileges[i].Luid.LowPart == security.LowPart) {
            EXPECT_EQ(privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED, 0u);
        }
    }
    CloseHandle(own);

    // A killed helper is seen as not running; the end still closes its handle.
    ASSERT_TRUE(TerminateProcess(m_vnc.process(), 9));
    ASSERT_EQ(WaitForSingleObject(m_vnc.process(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(m_vnc.status(), 0);
    m_vnc.endVncProcess();
    EXPECT_EQ(m_vnc.process(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_vnc.status(), 0);
}

TEST_F(VncProcessTest, ThirdListeningCheckSucceedsForAHelperListeningAfterTwoAndAHalfSeconds) {
    logon(true, true);
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    const ULONGLONG begin = GetTickCount64();
    std::future<bool>& started = startInBackground();
    for (int second = 1; second <= 2; ++second) {
        ASSERT_TRUE(startSleeps());
        TestClock::advance(1000);
        // That check has begun (its line is written before it reads the connection table).
        while (logCount("Waiting for VNC process to listen") < static_cast<std::size_t>(second)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The second check has been made once the third sleep has begun; only then may the helper
    // listen, or a slow second check would already find it.
    ASSERT_TRUE(startSleeps());
    std::ofstream(goFile()) << "go";
    awaitListener();
    TestClock::advance(1000);
    EXPECT_TRUE(started.get());
    EXPECT_EQ(logCount("Waiting for VNC process to listen"), 3u);
    EXPECT_EQ(logCount("VNC process is listening"), 1u);
    EXPECT_EQ(GetTickCount64() - begin, 3000u);
}

TEST_F(VncProcessTest, AnotherProcessesListenerIsNotTheHelper) {
    logon(false);  // the helper never listens
    WSADATA winsock{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = inet_addr(kAddress);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(other, 1), 0);
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    EXPECT_FALSE(withClockDriven([&] { return m_vnc.start(); }));
    EXPECT_EQ(logCount("Waiting for VNC process to listen"), 10u);
    EXPECT_EQ(logCount("VNC process is listening"), 0u);
    EXPECT_EQ(logCount("orbexh (PID " + std::to_string(m_vnc.pid()) +
                       ") did not listen within 10 checks"),
              1u);
    EXPECT_EQ(m_vnc.status(), 1);  // created, and left to the end as any helper

    // A connection to that listener is not the helper's either.
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(m_vnc.ownsPeerOf(client));
    EXPECT_EQ(logCount("orbexh connection refused: 127.0.0.71:" + std::to_string(m_port) +
                       " is held by process " + std::to_string(GetCurrentProcessId()) +
                       ", not by the helper started (PID " + std::to_string(m_vnc.pid()) + ")"),
              1u)
        << logText();
    closesocket(client);
    closesocket(other);
    WSACleanup();
}

TEST_F(VncProcessTest, ConnectionToTheStartedHelperIsItsOwnBeforeItIsAccepted) {
    logon(true);
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    ASSERT_TRUE(startListeningHelper());
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // The stand-in never accepts: the connection waits in its listener's queue.
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = inet_addr(kAddress);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(m_vnc.ownsPeerOf(client));
    EXPECT_EQ(logCount("orbexh connection refused"), 0u);
    closesocket(client);
    WSACleanup();
}

TEST_F(VncProcessTest, HelperThatEndsBeforeListeningFailsTheStartAtTheNextCheck) {
    // The stand-in cannot read its port and ends at once.
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {L"HELPER_ADDR=127.0.0.71", L"HELPER_PORT=x"}));
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    std::future<bool>& started = startInBackground();
    ASSERT_TRUE(startSleeps());  // created; the first check's sleep has begun
    while (m_vnc.process() == INVALID_HANDLE_VALUE ||
           WaitForSingleObject(m_vnc.process(), 0) != WAIT_OBJECT_0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    TestClock::advance(1000);
    EXPECT_FALSE(started.get());
    // Its end is seen without a look at the connection table.
    EXPECT_EQ(logCount("Waiting for VNC process to listen"), 0u);
    EXPECT_EQ(logCount("orbexh (PID " + std::to_string(m_vnc.pid()) + ") ended before it listened"),
              1u);
}

TEST_F(VncProcessTest, EndTerminatesItsHelperAndEveryOtherOfTheConsoleSession) {
    logon(false);
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    EXPECT_FALSE(withClockDriven([&] { return m_vnc.start(); })) << logText();  // never listening
    ASSERT_NE(m_vnc.process(), INVALID_HANDLE_VALUE) << logText();
    // One more helper in the console session, left from an earlier run.
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
    corvisan::WindowsAccessToken console(own);
    CloseHandle(own);
    ASSERT_TRUE(console.moveToActiveConsoleSession());
    HANDLE stale = INVALID_HANDLE_VALUE;
    DWORD stalePid = 0;
    const std::wstring path = orbex::platform::fromUtf8(m_helper);
    corvisan::WindowsProcess::createProcessAsUser(console.handle(), path, L"\"" + path + L"\"",
                                                  nullptr, stale, stalePid);
    ASSERT_NE(stale, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    CloseHandle(stale);
    const DWORD own_pid = m_vnc.pid();

    endHelpers();
    EXPECT_EQ(m_vnc.process(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_vnc.pid(), own_pid);  // kept after the end
    EXPECT_EQ(logCount("orbexh terminated"), 1u);
    EXPECT_EQ(logCount("Terminating console process"), 1u)
        << "helper " << own_pid << ", the other " << stalePid << "\n"
        << logText();
    EXPECT_EQ(logCount("Console process terminated"), 1u);
    EXPECT_EQ(PerformanceCounters::instance().get("VncProcess.Running"), 0);
    EXPECT_EQ(corvisan::WindowsProcess::findProcessInSession("orbexh.exe"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_mirror.disables, 0);  // the switch is off
}

// A restart lists the machine's processes once: the listing in which the end found no helper
// left also gives the logon process of the start.
TEST_F(VncProcessTest, ARestartListsTheProcessesOnce) {
    logon(false);
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    std::vector<DWORD> pids;
    for (int restart = 0; restart < 2; ++restart) {
        const std::uint64_t listings = sessions::processListings();
        // The end waits for the killed helper as long as its end really takes; the clock runs
        // from the new helper's creation on, through its listen checks (it never listens).
        const std::size_t created = logCount("process created, PID");
        EXPECT_FALSE(
            withClockDrivenFrom([&] { return m_vnc.restart(); },
                                [&] { return logCount("process created, PID") > created; }));
        EXPECT_EQ(sessions::processListings() - listings, 1u) << "restart " << restart;
        ASSERT_EQ(m_vnc.status(), 1);
        pids.push_back(m_vnc.pid());
    }
    EXPECT_NE(pids[0], pids[1]);
    EXPECT_EQ(PerformanceCounters::instance().get("VncProcess.StartOrbexh"), 2);
    EXPECT_EQ(logCount("orbexh terminated"), 1u);
    EXPECT_EQ(logCount("failed to find winlogon.exe process handle"), 0u);
}

TEST_F(VncProcessTest, ConsoleReconnectAfterTheFourthUnreachableSession) {
    logon(false);
    ASSERT_TRUE(sessions::setState(1, WTSDown));
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_FALSE(withClockDriven([&] { return m_vnc.start(); }));
        EXPECT_EQ(m_vnc.consoleFailures(), attempt == 4 ? 0 : attempt);
        EXPECT_EQ(logCount("Locking Console"), attempt == 4 ? 1u : 0u);
    }
    EXPECT_EQ(PerformanceCounters::instance().get("VncProcess.FailedToReachConsoleSession"), 4);
    EXPECT_EQ(PerformanceCounters::instance().get("VncProcess.StartOrbexhFailed"), 4);
    EXPECT_EQ(logCount("failed to create process " + m_helper + " (err: 233)"), 4u);
    EXPECT_EQ(m_pauses, 4);
    // Session 0 holds the console now, locked.
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0u);
    EXPECT_TRUE(sessions::find(0)->locked);
}

TEST_F(VncProcessTest, PrivilegeThatCannotBeGainedFailsTheStartAndRestoresTheOthers) {
    logon(true);
    VncProcess vnc(m_channel, m_mirror, nullptr,
                   {L"SeTcbPrivilege", L"SeSecurityPrivilege", L"SeNoSuchPrivilege"});
    vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    EXPECT_FALSE(vnc.start());
    EXPECT_EQ(vnc.process(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(logCount("failed to lookup value of SeNoSuchPrivilege"), 1u);
    EXPECT_EQ(reports().size(), 1u);
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &own));
    LUID security{};
    LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &security);
    TOKEN_PRIVILEGES probe{1, {{security, SE_PRIVILEGE_ENABLED}}};
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    // Enabling it again changes it: it had been put back to disabled.
    ASSERT_TRUE(AdjustTokenPrivileges(own, FALSE, &probe, sizeof previous, &previous, &length));
    EXPECT_EQ(previous.PrivilegeCount, 1u);
    AdjustTokenPrivileges(own, FALSE, &previous, sizeof previous, nullptr, nullptr);
    CloseHandle(own);
}

TEST_F(VncProcessTest, FailuresBeforeTheCreationAreLoggedAndReported) {
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    EXPECT_FALSE(m_vnc.start());  // nobody logged on: no logon process
    EXPECT_EQ(logCount("failed to find winlogon.exe process handle"), 1u);

    m_vnc.setExePath(L"orbexh.exe");
    EXPECT_FALSE(m_vnc.start());
    EXPECT_EQ(logCount("helper path is not absolute: \"orbexh.exe\""), 1u);
    EXPECT_EQ(reports().size(), 2u);
}

TEST_F(VncProcessTest, LogonProcessOfAnotherSessionGivesTheEnvironment) {
    logon(true);
    ASSERT_TRUE(sessions::connect(0));  // the console's session has no logon process
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    m_vnc.setHelperEndpoint(kAddress, m_port);
    ASSERT_TRUE(startListeningHelper());
    EXPECT_EQ(logCount("VNC process is listening"), 1u);  // HELPER_PORT came from session 1
    DWORD session = 99;
    ASSERT_TRUE(ProcessIdToSessionId(m_vnc.pid(), &session));
    EXPECT_EQ(session, 0u);
}

TEST_F(VncProcessTest, MirrorDriverValueIsWrittenBeforeEveryStartAndTheSwitchFollowsTheSetting) {
    const auto useMirrorDriver = [] {
        corvisan::RegistryKey key(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexh\\Default");
        corvisan::RegistryValueIO value = key.value(L"UseMirrorDriver");
        return value.queryDword() ? static_cast<int>(value.number()) : -1;
    };
    m_mirror.requested = m_mirror.attached = m_mirror.active = true;
    m_vnc.setExePath(L"orbexh.exe");
    m_vnc.start();
    EXPECT_EQ(useMirrorDriver(), 1);
    EXPECT_EQ(m_mirror.enables, 0);
    m_mirror.active = false;
    m_vnc.start();
    EXPECT_EQ(useMirrorDriver(), 0);
    EXPECT_EQ(PerformanceCounters::instance().get("VncProcess.MirageEnabled"), 0);

    m_channel.m_mirageSwitcher = true;
    m_vnc.start();
    EXPECT_EQ(m_mirror.enables, 1);
    EXPECT_EQ(logCount("Cannot enable Mirage Driver"), 1u);
    m_vnc.endVncProcess();
    EXPECT_EQ(m_mirror.disables, 1);
    EXPECT_EQ(logCount("Disabling Mirage Driver"), 1u);
    EXPECT_EQ(logCount("Cannot disable Mirage Driver"), 0u);
    m_channel.m_mirageSwitcher = false;
}

TEST_F(VncProcessTest, StaleHandleStatusFailureIsReportedOnce) {
    logon(false);
    m_vnc.setExePath(orbex::platform::fromUtf8(m_helper));
    EXPECT_FALSE(withClockDriven([&] { return m_vnc.start(); }));  // created, never listening
    ASSERT_NE(m_vnc.process(), INVALID_HANDLE_VALUE);
    const std::size_t reportsBefore = reports().size();
    // The handle goes stale under the object (closed elsewhere).
    const HANDLE handle = m_vnc.process();
    ASSERT_TRUE(TerminateProcess(handle, 0));
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    for (int pass = 0; pass < 5; ++pass) EXPECT_EQ(m_vnc.status(), 0);
    EXPECT_EQ(logCount("GetExitCodeProcess Call Fails GLE 6"), 1u);
    EXPECT_EQ(reports().size(), reportsBefore + 1);
    EXPECT_FALSE(CloseHandle(handle));
}

// The loop asks for the helper's state on every pass; a helper found running is believed for a
// second without asking the system again, and an end of the link forgets it at once.
TEST_F(VncProcessTest, HelperLinkBelievesARunningHelperForOneSecond) {
    logon(false);
    ConfigurationFile configuration;
    configuration.m_channel = m_channel;
    RateWindowCounter rates;
    VncHelperLink link(
        configuration, m_mirror, rates, [] {}, [] { return std::wstring(); });
    link.setHelperEndpoint(kAddress, m_port);
    link.setExecutablePath(orbex::platform::fromUtf8(m_helper));
    withClockDriven([&] {
        link.reconnect(true);
        return 0;
    });
    ASSERT_EQ(link.status(), 1);
    ASSERT_TRUE(TerminateProcess(link.process().process(), 9));
    ASSERT_EQ(WaitForSingleObject(link.process().process(), INFINITE),
              static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(link.process().status(), 0);
    TestClock::advance(VncHelperLink::kRunningTrustedMs - 1);
    EXPECT_EQ(link.status(), 1) << "found running less than a second ago";
    TestClock::advance(1);
    EXPECT_EQ(link.status(), 0);
    EXPECT_EQ(link.status(), 0) << "a helper found gone is asked for on every pass";
    link.end();
    EXPECT_EQ(link.status(), 0);
}

TEST_F(VncProcessTest, HelperLinkRestartsAndEndsTheRealHelper) {
    logon(false);
    int pauses = 0;
    ConfigurationFile configuration;
    configuration.m_channel = m_channel;
    RateWindowCounter rates;
    VncHelperLink link(
        configuration, m_mirror, rates, [&] { ++pauses; }, [] { return std::wstring(); });
    link.setHelperEndpoint(kAddress, m_port);
    link.setExecutablePath(orbex::platform::fromUtf8(m_helper));
    EXPECT_EQ(link.status(), 0);
    withClockDriven([&] {
        link.reconnect(true);
        return 0;
    });
    EXPECT_EQ(link.status(), 1);
    EXPECT_GT(pauses, 0);
    // The stand-in helper listens but speaks no RFB: the handshake fails and is counted.
    EXPECT_TRUE(link.hasConnection());
    EXPECT_FALSE(link.vncConnected());
    EXPECT_EQ(link.connectFailures(), 1);
    const DWORD first = link.process().pid();
    withClockDriven([&] {
        link.reconnect(true);
        return 0;
    });
    EXPECT_EQ(link.status(), 1);
    EXPECT_NE(link.process().pid(), first);
    EXPECT_EQ(link.connectFailures(), 2);
    EXPECT_EQ(logCount("orbexh terminated"), 1u);
    link.end();
    EXPECT_EQ(link.status(), 0);
    EXPECT_FALSE(link.hasConnection());
}

}  // namespace
