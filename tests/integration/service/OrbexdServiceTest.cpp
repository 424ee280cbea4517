// orbexd end to end: run by hand it falls back to a console run; run by the platform's Service
// Control Manager it reports RUNNING, answers custom controls with 120 and stops only once its
// loop has ended. Each case installs its own copy of the program (install root = the parent of
// the program's folder) under its own platform root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../Support.h"
#include "TempPlatformRoot.h"

namespace {

using orbex::test::contains;
using orbex::test::eventually;
using orbex::test::ToolRun;

ToolRun orbexplat(const std::string& arguments) {
    return orbex::test::runTool(ORBEXPLAT, arguments);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class OrbexdService : public ::testing::Test {
protected:
    static constexpr const char* kRunning = "        STATE              : 4  RUNNING\n";
    static constexpr const char* kStopped = "        STATE              : 1  STOPPED\n";

    OrbexdService() : m_install(m_root.path() / "install") {
        fs::create_directories(m_install / "bin");
        fs::create_directories(m_install / "log");
        fs::copy_file(ORBEXD, program());
    }

    ~OrbexdService() override {
        if (m_consolePid > 0) {
            kill(m_consolePid, SIGKILL);
            waitpid(m_consolePid, nullptr, 0);
        }
        if (m_serviceCreated) {
            orbexplat("sc stop Orbexd --wait 10000");
        }
    }

    fs::path program() const { return m_install / "bin" / "orbexd"; }

    std::string log() const {
        std::ifstream in(m_install / "log" / "Orbexd.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool logShows(const std::string& part) const {
        return eventually([&] { return contains(log(), part); });
    }

    void startByHand() {
        m_consolePid = fork();
        if (m_consolePid == 0) {
            const std::string path = program().string();
            // The console run echoes the library's diagnostics; the test needs only the log.
            freopen("/dev/null", "w", stdout);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    void createService() {
        const ToolRun r =
            orbexplat("sc create Orbexd binPath= '\"" + program().string() + "\"' start= auto");
        ASSERT_EQ(r.status, 0) << r.output;
        m_serviceCreated = true;
    }

    bool serviceIs(const char* state) {
        return eventually([&] { return contains(orbexplat("sc query Orbexd").output, state); });
    }

    orbex::platform::test::TempPlatformRoot m_root;
    fs::path m_install;
    pid_t m_consolePid = -1;
    bool m_serviceCreated = false;
};

TEST_F(OrbexdService, StartedByHandRunsAsConsoleProgram) {
    startByHand();
    ASSERT_TRUE(logShows("RuntimeStateControl run")) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, " error [")) << text;
    EXPECT_TRUE(contains(text,
                         "StartServiceCtrlDispatcher failed with err code "
                         "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT"))
        << text;
    EXPECT_TRUE(contains(text, " warning [")) << text;
    EXPECT_TRUE(contains(text,
                         "Could not connect to service controller Orbexd.  Running as a "
                         "command line"))
        << text;
    EXPECT_TRUE(contains(text, "Starting Corvisan Pixel Herald : ")) << text;
    // The install root is the parent of the program's folder; its "etc" is created.
    EXPECT_TRUE(fs::is_directory(m_install / "etc"));
}

// The runtime state is built before the log path is set: its error is kept and written then.
TEST_F(OrbexdService, ErrorWhileTheRuntimeStateIsBuiltReachesTheLog) {
    std::ofstream(m_install / "etc") << "a file where the folder belongs";
    startByHand();
    ASSERT_TRUE(logShows("RuntimeStateControl run")) << log();
    const std::string text = log();
    const auto error = text.find("cannot create directory " + (m_install / "etc").string());
    ASSERT_NE(error, std::string::npos) << text;
    EXPECT_LT(error, text.find("StartServiceCtrlDispatcher failed")) << text;
}

TEST_F(OrbexdService, ServiceRunsAnswersCustomControlAndStopsAfterItsLoop) {
    createService();
    ToolRun r = orbexplat("sc start Orbexd");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(serviceIs(kRunning)) << orbexplat("sc query Orbexd").output;
    ASSERT_TRUE(logShows("RuntimeStateControl run")) << log();
    EXPECT_FALSE(contains(log(), "StartServiceCtrlDispatcher failed")) << log();

    r = orbexplat("sc control Orbexd 200");
    EXPECT_EQ(r.status, 120) << r.output;  // ERROR_CALL_NOT_IMPLEMENTED
    EXPECT_TRUE(contains(r.output, "[SC] ControlService FAILED 120:")) << r.output;
    EXPECT_TRUE(contains(log(), "got unimplemented custom service control 200")) << log();
    EXPECT_TRUE(contains(orbexplat("sc query Orbexd").output, kRunning));

    r = orbexplat("sc stop Orbexd --wait 10000");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, kStopped)) << r.output;
    // SERVICE_STOPPED is reported only once the loop has ended.
    const std::string text = log();
    const auto stopping = text.find("Runtime stopping");
    ASSERT_NE(stopping, std::string::npos) << text;
    EXPECT_NE(text.find("RuntimeStateControl thread shutting down", stopping), std::string::npos)
        << text;
}

TEST_F(OrbexdService, DebugStartSleepDelaysTheDispatcher) {
    createService();
    ASSERT_EQ(
        orbexplat(R"(reg add 'HKLM\Software\Corvisan\orbexd' /v DebugStartSleep /t REG_DWORD /d 2)")
            .status,
        0);
    const auto started = Clock::now();
    ASSERT_EQ(orbexplat("sc start Orbexd").status, 0);
    ASSERT_TRUE(serviceIs(kRunning));
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(2));
    // The pause comes before the dispatcher: the start line follows it.
    EXPECT_TRUE(logShows("Starting Corvisan Pixel Herald")) << log();
}

// The process entry registers the session-change handler before the dispatcher starts: a user at
// the console is looked up at once, and the service manager's session changes reach the handler.
TEST_F(OrbexdService, SessionChangesReachTheSessionHandler) {
    ASSERT_EQ(orbexplat("session logon 1 LAB ann").status, 0);
    createService();
    ASSERT_EQ(orbexplat("sc start Orbexd").status, 0);
    ASSERT_TRUE(serviceIs(kRunning));
    ASSERT_TRUE(logShows("GSI: Username ann domain LAB")) << log();

    ASSERT_EQ(orbexplat("session lock 1").status, 0);
    EXPECT_TRUE(logShows("WTS_SESSION_LOCK: LAB/ann")) << log();
    ASSERT_EQ(orbexplat("session logoff 1").status, 0);
    EXPECT_TRUE(logShows("WTS_SESSION_LOGOFF: ")) << log();
}

}  // namespace
