/*
 * Tests the service wrapper that sits between service control and the runtime controller. Each
 * fixture builds a controller from the fakes, shares one run-state atomic between that controller
 * and the service, and sends the file log into a temporary root so that tests can search its text.
 * The tests cover how control codes are dispatched, the stop control waiting for the loop on the
 * test clock, a console run, the restart path as a death test, and the banner text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../platform/TempPlatformRoot.h"
#include "Control/ConfigurationFile.h"
#include "ControlFakes.h"
#include "GlimService.h"
#include "logging/FileLog.h"
#include "platform/testing.h"

namespace {

namespace fs = std::filesystem;
using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

// Members are built in declaration order, and that order is needed: m_control takes the fakes'
// owning pointers through collaborators() and uses m_configuration and m_runState, and m_service
// is built last from all of them.
class GlimServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.path() / "log");
        // Set before any test body logs, so every line goes under the temporary root; log() reads
        // the same base name with ".log" added.
        FileLog::setPath((m_root.path() / "log" / "Orbexd").wstring());
    }

    // Rereads the whole file on each call in binary mode, so text logged since the last call is
    // seen and line endings stay as written.
    std::string log() const {
        std::ifstream in(m_root.path() / "log" / "Orbexd.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    orbex::platform::test::TempPlatformRoot m_root;
    ConfigurationFile m_configuration;
    std::atomic<std::int32_t> m_runState{RuntimeStateControl::RUN_BEFORE_LOOP};
    ControlFakes m_fakes;
    // After this, m_fakes holds only the raw pointers; they stay valid as long as m_control owns
    // the fakes.
    std::shared_ptr<RuntimeStateControl> m_control =
        std::make_shared<RuntimeStateControl>(m_configuration, m_runState, m_fakes.collaborators());
    GlimService m_service{m_configuration, m_runState, m_control};
};

TEST_F(GlimServiceTest, NameIsOrbexd) { EXPECT_EQ(std::wstring(m_service.name()), L"Orbexd"); }

// Both 200 and 128 take the custom path, but only the log line for 200 is checked; the service
// stays SERVICE_RUNNING and the controller is not asked to stop.
TEST_F(GlimServiceTest, CustomControlIsAnsweredNotImplementedAndTheServiceGoesOn) {
    m_service.setState(SERVICE_RUNNING);
    EXPECT_EQ(m_service.handlerEx(200, 0, nullptr), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(m_service.handlerEx(128, 0, nullptr), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_NE(log().find("error ["), std::string::npos);
    EXPECT_NE(log().find("got unimplemented custom service control 200"), std::string::npos);
    EXPECT_EQ(m_service.status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(m_control->stopRequested());
}

// These codes go to the base handler, which answers INTERROGATE as not implemented; the suspend
// power event returns NO_ERROR and reaches the modes fake's onSuspend, and no custom-control line
// is logged.
TEST_F(GlimServiceTest, ControlsBelowCustomGoToTheBaseHandler) {
    EXPECT_EQ(m_service.handlerEx(SERVICE_CONTROL_INTERROGATE, 0, nullptr),
              static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(m_service.handlerEx(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr),
              static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(m_fakes.modes->suspends, 1);
    EXPECT_EQ(log().find("custom service control"), std::string::npos);
}

// The stop control waits, polling, until the loop has ended; only then is SERVICE_STOPPED set.
TEST_F(GlimServiceTest, StopReturnsOnlyAfterTheLoopHasEnded) {
    // Time moves only when the test advances it, so every sleep of the loop and of the stop poll
    // waits on this clock.
    ScopedTestClock clock(1'000'000);
    std::thread loop([&] { runRuntimeControl(*m_control, L"/opt/orbexh.exe", m_runState); });
    // The stop control is sent only once the loop is blocked in its first pass, so it always finds
    // a running loop.
    ASSERT_TRUE(TestClock::waitForWaiters(1));  // the loop sleeps in its first pass
    std::atomic<bool> stopped{false};
    std::thread dispatcher([&] {
        m_service.handlerEx(SERVICE_CONTROL_STOP, 0, nullptr);
        stopped = true;
    });
    // Both sleep on the test clock: the loop in its pass, the stop in its 20 ms poll.
    while (!stopped) {
        // Advancing only when at least one thread sleeps means each step of kStopPollMs wakes a
        // sleeping poll or pass instead of moving the clock past them unseen.
        if (TestClock::waiters() >= 1) TestClock::advance(GlimService::kStopPollMs);
        // A short real pause lets the woken threads run before the state is read again.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Read in this order, a stopped service shows a loop that had ended before.
        if (m_service.status().dwCurrentState == SERVICE_STOPPED) {
            // Checked on every turn, so SERVICE_STOPPED is never seen while the loop is still
            // running.
            EXPECT_EQ(m_runState, RuntimeStateControl::RUN_STOPPED);
        }
    }
    dispatcher.join();
    loop.join();
    EXPECT_EQ(m_runState, RuntimeStateControl::RUN_STOPPED);
    EXPECT_EQ(m_service.status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    const std::string text = log();
    // The stop line must come before the loop's shutdown line in the log.
    const auto stopping = text.find("Runtime stopping");
    const auto ended = text.find("RuntimeStateControl thread shutting down");
    ASSERT_NE(stopping, std::string::npos);
    ASSERT_NE(ended, std::string::npos);
    EXPECT_LT(stopping, ended);
}

TEST_F(GlimServiceTest, StopWithoutControllerReturnsAtOnce) {
    // With no controller, stop returns at once and logs no stopping line.
    GlimService service(m_configuration, m_runState, nullptr);
    service.stop();
    EXPECT_EQ(log().find("Runtime stopping"), std::string::npos);
}

TEST_F(GlimServiceTest, RunHandsTheHelperPathToTheControllerAndStartsFromRunStateZero) {
    ScopedTestClock clock(1'000'000);
    // The stop is requested before run, so the loop that run starts ends at once and run returns
    // on this thread.
    m_runState = RuntimeStateControl::RUN_STOPPED;
    m_control->requestStop();
    m_service.setHelperPath(L"/opt/orbex/bin/orbexh.exe");
    m_service.run();
    EXPECT_EQ(m_fakes.helper->executablePath(), L"/opt/orbex/bin/orbexh.exe");
    EXPECT_EQ(m_runState, RuntimeStateControl::RUN_STOPPED);
    // Console run: no status handle, yet the record says running until a stop control.
    EXPECT_EQ(m_service.status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    const std::string text = log();
    // The start line carries productBanner() after the fixed prefix.
    EXPECT_NE(text.find("Starting Corvisan Pixel Herald : " + productBanner()), std::string::npos);
    // The registry holds no channel settings: the failed load is logged and the service goes on.
    EXPECT_NE(text.find("Error reading channel information from registry"), std::string::npos);
    EXPECT_NE(text.find("RuntimeStateControl run"), std::string::npos);
}

// The death test's child may be a new run of this program (always so on Windows), with a state
// root of its own: it logs where the parent's environment says.
TEST_F(GlimServiceTest, RestartRequestEndsTheProcessWithExitCodeOne) {
    // The child process reads the log base path from this variable; the parent sets it only when
    // it is absent, so a child started as a new run of the program keeps the parent's path.
    constexpr const char* kLogVariable = "ORBEX_TEST_RESTART_LOG";
    if (std::getenv(kLogVariable) == nullptr) {
        orbex::platform::setTestEnvironment(kLogVariable,
                                            (m_root.path() / "log" / "Orbexd").string().c_str());
    }
    // Parent and child both take the path from the environment, so the parent can read what the
    // child logged.
    const std::filesystem::path logPath = std::getenv(kLogVariable);
    EXPECT_EXIT(
        {
            FileLog::setPath(logPath.wstring());
            ScopedTestClock clock(1'000'000);
            m_fakes.recorder->restart = true;
            std::thread driver([] {
                // Whenever something sleeps on the test clock, it moves 100 ms, which with the
                // recorder fake's step time makes one loop pass; the thread is detached because it
                // never ends and the process exits through the restart.
                for (;;) {
                    if (TestClock::waiters() >= 1) TestClock::advance(100);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            driver.detach();
            m_service.run();
        },
        ::testing::ExitedWithCode(1), "");
    // Removed so that later tests do not inherit the path.
    orbex::platform::setTestEnvironment(kLogVariable, nullptr);
    const std::string text = log();
    const auto ended = text.find("RuntimeStateControl thread shutting down");
    ASSERT_NE(ended, std::string::npos);
    // The restart line is searched for after the shutdown line, so it must come after the loop has
    // ended.
    EXPECT_NE(text.find("Service Restarting", ended), std::string::npos);
}

TEST(ProductBannerTest, DisplayTextBuildAndVersion) {
    const std::string banner = productBanner();
    EXPECT_EQ(banner,
              "Corvisan Pixel Herald, desktop capture for the Corvisan call recorder suite"
              " build 2,8,0,2381");
    // 75 is the length of the display text before the build suffix.
    EXPECT_EQ(banner.size(), 75u + std::string(" build 2,8,0,2381").size());
}

}  // namespace
