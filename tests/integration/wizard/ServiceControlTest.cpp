// Stop, start and restart of the service from the wizard, through the platform's Service Control
// Manager: the scripted service for the failures, the real orbexd for the whole cycle.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "SetupRunner.h"
#include "WizardFixture.h"
#include "platform/testing.h"

namespace {

using corvisan::SetupRunner;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kAlreadyStopped =
    "The Corvisan Pixel Herald (orbexd) service was already stopped.";

class ServiceControlTest : public orbex::wizard::test::WizardFixture {
protected:
    Lines lines() const { return m_runner.LogLines(); }

    SetupRunner m_runner{m_dialog};
};

TEST_F(ServiceControlTest, UnregisteredServiceIsNotFound) {
    const std::string notFound =
        "Error 0x00000424 Unable to find the Corvisan Pixel Herald (orbexd) service. Please "
        "check that the Corvisan Pixel Herald (orbexd) service exists.";
    EXPECT_FALSE(m_runner.StopService());
    EXPECT_EQ(lines(), (Lines{notFound}));
    EXPECT_FALSE(m_runner.StartOrRestartService());
    EXPECT_EQ(lines(), (Lines{notFound, notFound}));
}

TEST_F(ServiceControlTest, StopStartRestartAndStopWithTheirLinesAndStartTypes) {
    registerService(SETUP_PIPE_SERVICE);
    script({});
    EXPECT_TRUE(m_runner.StopService());
    EXPECT_EQ(lines(), (Lines{"Stopping Service", kAlreadyStopped}));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_DEMAND_START));

    m_runner.ClearLog();
    EXPECT_TRUE(m_runner.StartOrRestartService());
    EXPECT_EQ(lines(), (Lines{"Starting Service", "Service is started"}));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_AUTO_START));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    const DWORD first = serviceProcessId();

    m_runner.ClearLog();
    EXPECT_TRUE(m_runner.StartOrRestartService());
    EXPECT_EQ(lines(), (Lines{"Restarting Service", "Service restarted"}));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    EXPECT_NE(serviceProcessId(), first);

    m_runner.ClearLog();
    EXPECT_TRUE(m_runner.StopService());
    EXPECT_EQ(lines(), (Lines{"Stopping Service", "Stopped Service"}));
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_DEMAND_START));
}

TEST_F(ServiceControlTest, StopThatReturnsBeforeStoppedFailsTheRestart) {
    registerService(SETUP_PIPE_SERVICE);
    script({"stop-returns-early"});
    ASSERT_TRUE(StartServiceW(m_service, 0, nullptr));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    EXPECT_FALSE(m_runner.StartOrRestartService());
    EXPECT_EQ(lines(),
              (Lines{"Restarting Service",
                     "Error 0x00000420 Unable to restart Corvisan Pixel Herald (orbexd). Please "
                     "manually start the Corvisan Pixel Herald (orbexd) service."}));
}

constexpr const char* kDidNotStop =
    "The Corvisan Pixel Herald (orbexd) service did not stop. Please manually stop and start the "
    "Corvisan Pixel Herald (orbexd) service.";

// A service held in SERVICE_STOP_PENDING by the Service Control Manager: it answered the stop
// control and goes on running. The runner's wait for it runs on the platform's test clock.
class StoppingServiceTest : public ServiceControlTest {
protected:
    void SetUp() override {
        ServiceControlTest::SetUp();
        registerService(SETUP_PIPE_SERVICE);
        script({"stop-returns-early"});
        ASSERT_TRUE(StartServiceW(m_service, 0, nullptr));
        ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
        ASSERT_TRUE(serviceReaches(SERVICE_STOP_PENDING));
        m_stopping = serviceProcessId();
    }

    // Starts or restarts on a thread of its own; the runner waits on the test clock.
    void startOnThread() {
        m_thread = std::thread([this] { m_started = m_runner.StartOrRestartService(); });
        ASSERT_TRUE(orbex::platform::TestClock::waitForWaiters(1));
    }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    void TearDown() override {
        // A case that stopped early leaves the runner waiting on the test clock: its wait ends.
        if (m_thread.joinable()) orbex::platform::TestClock::advance(SetupRunner::kStopWaitMs);
        join();
        ServiceControlTest::TearDown();
    }

    orbex::platform::ScopedTestClock m_clock;
    std::thread m_thread;
    bool m_started = false;
    DWORD m_stopping = 0;
};

TEST_F(StoppingServiceTest, ServiceThatStopsIsThenStarted) {
    startOnThread();
    EXPECT_TRUE(lines().empty());
    kill(static_cast<pid_t>(m_stopping), SIGKILL);  // its stop completes
    ASSERT_TRUE(serviceReaches(SERVICE_STOPPED));
    orbex::platform::TestClock::advance(SetupRunner::kStopPollMs);
    join();
    EXPECT_TRUE(m_started);
    EXPECT_EQ(lines(), (Lines{"Starting Service", "Service is started"}));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    EXPECT_NE(serviceProcessId(), m_stopping);
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_AUTO_START));
}

TEST_F(StoppingServiceTest, ServiceThatNeverStopsFailsWithALineSayingSo) {
    startOnThread();
    orbex::platform::TestClock::advance(SetupRunner::kStopWaitMs);
    join();
    EXPECT_FALSE(m_started);
    EXPECT_EQ(lines(), (Lines{kDidNotStop}));
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(serviceProcessId(), m_stopping);
}

TEST_F(ServiceControlTest, PendingServiceIsLeftAlone) {
    registerService(SETUP_PIPE_SERVICE);
    script({"stay-pending"});
    ASSERT_TRUE(StartServiceW(m_service, 0, nullptr));
    ASSERT_TRUE(serviceReaches(SERVICE_START_PENDING));
    const DWORD pid = serviceProcessId();
    EXPECT_TRUE(m_runner.StartOrRestartService());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(serviceProcessId(), pid);
}

TEST_F(ServiceControlTest, RealServiceUnderAnyCaseOfItsName) {
    const fs::path install = m_root.path() / "install";
    fs::create_directories(install / "bin");
    fs::create_directories(install / "log");
    fs::copy_file(ORBEXD, install / "bin" / "orbexd");
    registerService(install / "bin" / "orbexd");
    SetupRunner runner(m_dialog, L"Orbexd");

    EXPECT_TRUE(runner.StartOrRestartService());
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    const DWORD first = serviceProcessId();
    EXPECT_TRUE(runner.StartOrRestartService());
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    EXPECT_NE(serviceProcessId(), first);
    EXPECT_TRUE(runner.StopService());
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(runner.LogLines(),
              (Lines{"Starting Service", "Service is started", "Restarting Service",
                     "Service restarted", "Stopping Service", "Stopped Service"}));
}

}  // namespace
