// The Service Control Manager across processes, with the test service program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "SignalSetting.h"
#include "TempPlatformRoot.h"
#include "platform/scm.h"
#include "platform/testing.h"
// Real sockets here: the area headers, not the umbrella with its Winsock declarations.
#include "platform/win32/base.h"
#include "platform/win32/service.h"

namespace {

using orbex::platform::deliverServiceControl;
using orbex::platform::openHandleCount;

class Scm : public ::testing::Test {
protected:
    void SetUp() override {
        m_handles = openHandleCount();
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr);
        const std::wstring image = L"\"" + widen(ORBEX_TEST_SERVICE) + L"\"";
        m_service =
            CreateServiceW(m_manager, L"OrbexTestService", L"Test service", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_service, nullptr) << GetLastError();
    }

    void TearDown() override {
        // Never leave a service process behind, whatever the test did, and let none of them
        // write into the root after it is gone.
        for (DWORD pid : m_pids) {
            if (!gone(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
        }
        EXPECT_TRUE(CloseServiceHandle(m_service));
        EXPECT_TRUE(CloseServiceHandle(m_manager));
        EXPECT_EQ(openHandleCount(), m_handles);
    }

    static std::wstring widen(const char* text) { return std::wstring(text, text + strlen(text)); }

    SERVICE_STATUS_PROCESS query() {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO,
                                         reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                         &needed));
        return status;
    }

    std::vector<std::string> events() const {
        std::ifstream in(m_root.path() / "test-service.events");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits (real time, bounded) for a process of the service to end. A zombie has ended: the
    // service is nobody's child, and its reaper need not be quick.
    static bool gone(DWORD pid) {
        for (int i = 0; i < 1000; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            const auto close = line.rfind(')');
            if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void startRunning(DWORD argc = 0, LPCWSTR* argv = nullptr) {
        ASSERT_TRUE(StartServiceW(m_service, argc, argv)) << GetLastError();
        // The start returns once ServiceMain runs; RUNNING follows at the service's own pace.
        for (int i = 0; i < 1000 && query().dwCurrentState != SERVICE_RUNNING; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(query().dwCurrentState, SERVICE_RUNNING);
        m_pids.push_back(query().dwProcessId);
    }

    orbex::platform::test::TempPlatformRoot m_root;
    std::size_t m_handles = 0;
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
    std::vector<DWORD> m_pids;  // every service process a test started
};

TEST_F(Scm, StartRunStopInTheOrderOfTheService) {
    LPCWSTR args[] = {L"one", L"two words"};
    startRunning(2, args);
    const SERVICE_STATUS_PROCESS running = query();
    EXPECT_NE(running.dwProcessId, 0u);
    EXPECT_NE(running.dwProcessId, GetCurrentProcessId());
    EXPECT_EQ(kill(static_cast<pid_t>(running.dwProcessId), 0), 0);
    EXPECT_EQ(running.dwControlsAccepted, 0x1C5u);
    EXPECT_EQ(events().at(0), "main OrbexTestService one two words");

    EXPECT_FALSE(StartServiceW(m_service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    // The handler's answer 120 to a custom control is the call's error.
    EXPECT_FALSE(ControlService(m_service, 200, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

    // The stop returns after the service has reported SERVICE_STOPPED, so a start can follow.
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // Stopped at once, with no process, even while the process may still be ending.
    const SERVICE_STATUS_PROCESS afterStop = query();
    EXPECT_EQ(afterStop.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(afterStop.dwProcessId, 0u);
    EXPECT_EQ(afterStop.dwWin32ExitCode, 0u);
    ASSERT_TRUE(gone(running.dwProcessId));
    EXPECT_EQ(query().dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(query().dwProcessId, 0u);
    EXPECT_EQ(events(), (std::vector<std::string>{"main OrbexTestService one two words",
                                                  "running " + std::to_string(running.dwProcessId),
                                                  "control 200", "control stop", "main returns",
                                                  "stopped reported", "dispatcher returned"}));

    EXPECT_FALSE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    startRunning();
    EXPECT_NE(query().dwProcessId, running.dwProcessId);
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
}

TEST_F(Scm, ControlSocketIsOwnerOnly) {
    startRunning();
    struct stat st {};
    ASSERT_EQ(stat((m_root.path() / "services" / "orbextestservice.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((m_root.path() / "services").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
}

// The service starts as a service manager starts it, whatever its starter ignored or blocked
// (some process managers ignore the child signal, and a child that ignores it has its own
// children's exits discarded).
TEST_F(Scm, ServiceStartsWithEverySignalAtItsDefaultAndNoneBlocked) {
    {
        using orbex::platform::test::SignalSetting;
        const SignalSetting child(SIGCHLD, SIG_IGN);
        const SignalSetting hangUp(SIGHUP, SIG_IGN);
        const SignalSetting user(SIGUSR1, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR2);
        sigset_t saved;
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
        startRunning();
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &saved, nullptr), 0);
    }
    std::ifstream in("/proc/" + std::to_string(query().dwProcessId) + "/status");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        const auto value = line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos) {
            fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    EXPECT_EQ(fields["SigIgn"], "0000000000000000");
    EXPECT_EQ(fields["SigBlk"], "0000000000000000");
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
}

TEST_F(Scm, DeliveredControlsReachTheHandlerWithTheirEventData) {
    startRunning();
    const WTSSESSION_NOTIFICATION logon{sizeof(WTSSESSION_NOTIFICATION), 3};
    EXPECT_EQ(deliverServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &logon,
                                    sizeof(logon)),
              1);
    // Delivered even when the handler answers 120.
    EXPECT_EQ(deliverServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, nullptr, 0),
              1);
    EXPECT_EQ(deliverServiceControl(SERVICE_CONTROL_PRESHUTDOWN, 0, nullptr, 0), 1);
    // Not among the accepted controls: the handler never sees it.
    EXPECT_EQ(deliverServiceControl(SERVICE_CONTROL_PARAMCHANGE, 0, nullptr, 0), 0);
    // Shutdown and the like are the SCM's own: ControlService refuses them.
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(m_service, SERVICE_CONTROL_SESSIONCHANGE, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    const auto lines = events();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "session 5 8 3");
    EXPECT_EQ(lines[3], "power 7 null");
    EXPECT_EQ(lines[4], "preshutdown");
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(deliverServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, &logon,
                                    sizeof(logon)),
              0);
}

TEST_F(Scm, ImagePathIsSplitByTheWindowsRules) {
    // Quotes group, \" is a quote, 2n backslashes before a quote are n, others stay as they are.
    const std::wstring image = L"  \"" + widen(ORBEX_TEST_SERVICE) +
                               L"\" plain \"two words\" a\\\"b c\\\\\"d e\" f\\g \"\"";
    ASSERT_TRUE(ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     SERVICE_NO_CHANGE, image.c_str(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    startRunning();
    EXPECT_EQ(events().at(0), "argv [plain] [two words] [a\"b] [c\\d e] [f\\g] []");
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
}

TEST_F(Scm, EveryRunningServiceGetsTheDelivery) {
    // A name unfit for a file name gets a socket of its own all the same.
    const std::wstring image = L"\"" + widen(ORBEX_TEST_SERVICE) + L"\"";
    SC_HANDLE second =
        CreateServiceW(m_manager, L"Second \u00d6rbex Service", nullptr, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    startRunning();
    ASSERT_TRUE(StartServiceW(second, 0, nullptr)) << GetLastError();
    SERVICE_STATUS status{};
    for (int i = 0; i < 1000 &&
                    (QueryServiceStatus(second, &status), status.dwCurrentState) != SERVICE_RUNNING;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SERVICE_STATUS_PROCESS secondStatus{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(second, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<LPBYTE>(&secondStatus), sizeof(secondStatus),
                                     &needed));
    ASSERT_EQ(secondStatus.dwCurrentState, SERVICE_RUNNING);
    m_pids.push_back(secondStatus.dwProcessId);
    EXPECT_NE(secondStatus.dwProcessId, query().dwProcessId);

    const WTSSESSION_NOTIFICATION unlock{sizeof(WTSSESSION_NOTIFICATION), 1};
    EXPECT_EQ(deliverServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_UNLOCK, &unlock,
                                    sizeof(unlock)),
              2);
    int seen = 0;
    for (const auto& line : events()) seen += line == "session 8 8 1";
    EXPECT_EQ(seen, 2);

    EXPECT_TRUE(ControlService(second, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(deliverServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_UNLOCK, &unlock,
                                    sizeof(unlock)),
              1);
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(DeleteService(second));
    EXPECT_TRUE(CloseServiceHandle(second));
}

TEST_F(Scm, ServiceWhoseProcessDiedIsStoppedAndStartsAgain) {
    startRunning();
    const DWORD pid = query().dwProcessId;
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(gone(pid));
    // Ended without reporting SERVICE_STOPPED: an unexpected end, as the recovery actions see it.
    EXPECT_EQ(query().dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(query().dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    startRunning();
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(query().dwWin32ExitCode, 0u);
}

TEST_F(Scm, ProgramWithoutDispatcherFailsTheStart) {
    ASSERT_TRUE(ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     SERVICE_NO_CHANGE, L"/bin/true", nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    EXPECT_FALSE(StartServiceW(m_service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    EXPECT_EQ(query().dwCurrentState, SERVICE_STOPPED);

    ASSERT_TRUE(ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     SERVICE_NO_CHANGE, L"/nonexistent/orbexd", nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(StartServiceW(m_service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A connection to the service's control socket, or -1.
int connectRaw(const std::filesystem::path& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    close(fd);
    return -1;
}

// Sends raw bytes on a connection and closes it; the service's answer, empty when none came.
std::vector<unsigned char> exchange(int fd, const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> reply(256);
    ssize_t n = -1;
    if (fd >= 0) {
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        n = recv(fd, reply.data(), reply.size(), 0);
        close(fd);
    }
    reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return reply;
}

// Sends raw bytes to the service's control socket; true when the service answered anything.
bool sendRaw(const std::filesystem::path& socketPath, const std::vector<unsigned char>& bytes) {
    return !exchange(connectRaw(socketPath), bytes).empty();
}

TEST_F(Scm, MalformedRequestsAreDroppedAndTheServiceGoesOn) {
    startRunning();
    const auto socketPath = m_root.path() / "services" / "orbextestservice.sock";
    // magic "OBSQ", kind, control, event type, payload length; then the payload.
    const std::vector<std::vector<unsigned char>> bad = {
        {},
        {1, 2, 3},
        {'X', 'B', 'S', 'Q', 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'O', 'B', 'S', 'Q', 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // Claims 4 GiB of event data, carries 2 bytes.
        {'O', 'B', 'S', 'Q', 3, 0, 0, 0, 14, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
        // Claims 4 bytes, carries 2.
        {'O', 'B', 'S', 'Q', 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 2},
    };
    for (const auto& bytes : bad) EXPECT_FALSE(sendRaw(socketPath, bytes));
    std::vector<unsigned char> huge(70 * 1024, 0);
    EXPECT_FALSE(sendRaw(socketPath, huge));
    // None of them reached the handler, and the service still answers.
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(query().dwCurrentState, SERVICE_RUNNING);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
}

// A client that a busy machine holds up between its connect and its request still gets its
// answer, and holds up no other client meanwhile.
TEST_F(Scm, PeerHeldUpBeforeItsRequestIsAnswered) {
    startRunning();
    const int held = connectRaw(m_root.path() / "services" / "orbextestservice.sock");
    ASSERT_GE(held, 0);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_EQ(query().dwCurrentState, SERVICE_RUNNING);
    // Held up for seconds, as an overloaded machine may hold a process.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // A status query: magic "OBSQ", kind 2, control, event type, no payload.
    const std::vector<unsigned char> reply =
        exchange(held, {'O', 'B', 'S', 'Q', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Magic "OBSR", result 0, not delivered, then the status: own process, running.
    ASSERT_EQ(reply.size(), 48u);
    EXPECT_EQ(
        std::vector<unsigned char>(reply.begin(), reply.begin() + 20),
        (std::vector<unsigned char>{
            'O', 'B', 'S', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, SERVICE_RUNNING, 0, 0, 0}));
    EXPECT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
}

TEST_F(Scm, ProgramRunByHandGets1063) {
    const std::string command = std::string("'") + ORBEX_TEST_SERVICE + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(events(), (std::vector<std::string>{"dispatcher failed 1063"}));
}

}  // namespace
