// Stop, start and restart of the service from the wizard, through the platform's Service Control
// Manager: the scripted service for the failures, the real orbexd for the whole cycle.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SetupResult.h"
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

    // Starts or restarts a service that is not stopping: the outcome comes before the call ends.
    static bool startOrRestart(SetupRunner& runner) {
        auto started = std::make_shared<std::optional<bool>>();
        runner.StartOrRestartService([started](bool outcome) { *started = outcome; });
        EXPECT_TRUE(started->has_value()) << "no outcome when the call ended";
        return started->value_or(false);
    }

    SetupRunner m_runner{m_dialog};
};

TEST_F(ServiceControlTest, UnregisteredServiceIsNotFound) {
    const std::string notFound =
        "Error 0x00000424 Unable to find the Corvisan Pixel Herald (orbexd) service. Please "
        "check that the Corvisan Pixel Herald (orbexd) service exists.";
    EXPECT_FALSE(m_runner.StopService());
    EXPECT_EQ(lines(), (Lines{notFound}));
    EXPECT_FALSE(startOrRestart(m_runner));
    EXPECT_EQ(lines(), (Lines{notFound, notFound}));
}

TEST_F(ServiceControlTest, StopStartRestartAndStopWithTheirLinesAndStartTypes) {
    registerService(SETUP_PIPE_SERVICE);
    script({});
    EXPECT_TRUE(m_runner.StopService());
    EXPECT_EQ(lines(), (Lines{"Stopping Service", kAlreadyStopped}));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_DEMAND_START));

    m_runner.ClearLog();
    EXPECT_TRUE(startOrRestart(m_runner));
    EXPECT_EQ(lines(), (Lines{"Starting Service", "Service is started"}));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_AUTO_START));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    const DWORD first = serviceProcessId();

    m_runner.ClearLog();
    EXPECT_TRUE(startOrRestart(m_runner));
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
    EXPECT_FALSE(startOrRestart(m_runner));
    EXPECT_EQ(lines(),
              (Lines{"Restarting Service",
                     "Error 0x00000420 Unable to restart Corvisan Pixel Herald (orbexd). Please "
                     "manually start the Corvisan Pixel Herald (orbexd) service."}));
}

constexpr const char* kWaiting = "Waiting for the service to stop...";
constexpr const char* kDidNotStop =
    "The Corvisan Pixel Herald (orbexd) service did not stop. Please manually stop and start the "
    "Corvisan Pixel Herald (orbexd) service.";

// A service held in SERVICE_STOP_PENDING by the Service Control Manager: it answered the stop
// control and goes on running. The runner waits for it on a thread of its own, on the platform's
// test clock, and hands the outcome to the dialog's thread, which the test plays.
class StoppingServiceTest : public ServiceControlTest {
protected:
    void SetUp() override {
        ServiceControlTest::SetUp();
        registerService(SETUP_PIPE_SERVICE);
        m_stopping =
            orbex::wizard::test::holdStopPending(m_service, m_root.path(), {}, whileStopping());
        ASSERT_NE(m_stopping, 0u);
    }
    // What the stopping service does meanwhile.
    virtual std::vector<std::string> whileStopping() const { return {}; }
    // The wait ends before the clock it waits on.
    void TearDown() override {
        m_runner.CancelRun();
        ServiceControlTest::TearDown();
    }

    // The call, in a run as the apply step makes it, returns while the runner waits for the
    // service, with the line saying so.
    void start() {
        ASSERT_TRUE(m_runner.StartPipeServer());
        m_runner.StartOrRestartService([this](bool started) { m_started = started; });
        ASSERT_FALSE(m_started);
        ASSERT_EQ(lines(), (Lines{kWaiting}));
        // The wait and the run's watchdog.
        ASSERT_TRUE(TestClock::waitForWaiters(2));
    }
    // The stopping service ends: its stop completes.
    void endStoppingService() {
        kill(static_cast<pid_t>(m_stopping), SIGKILL);
        ASSERT_TRUE(serviceReaches(SERVICE_STOPPED));
    }
    // Plays the dialog's thread until the outcome has come; false after the bound.
    bool outcome() {
        return orbex::test::eventually([&] {
            m_dialog.Drain();
            return m_started.has_value();
        });
    }

    using TestClock = orbex::platform::TestClock;
    orbex::platform::ScopedTestClock m_clock;
    std::optional<bool> m_started;
    DWORD m_stopping = 0;
};

TEST_F(StoppingServiceTest, ServiceThatStopsIsThenStarted) {
    start();
    endStoppingService();
    TestClock::advance(SetupRunner::kStopPollMs);
    ASSERT_TRUE(outcome());
    EXPECT_EQ(m_started, true);
    EXPECT_EQ(lines(), (Lines{kWaiting, "Starting Service", "Service is started"}));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    EXPECT_NE(serviceProcessId(), m_stopping);
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_AUTO_START));
}

TEST_F(StoppingServiceTest, ServiceThatNeverStopsFailsWithALineSayingSo) {
    start();
    // Polls short of the bound find it still stopping.
    TestClock::advance(SetupRunner::kStopWaitMs - SetupRunner::kStopPollMs);
    ASSERT_TRUE(TestClock::waitForWaitersAtNow(2));
    m_dialog.Drain();
    EXPECT_FALSE(m_started);
    TestClock::advance(SetupRunner::kStopPollMs);
    ASSERT_TRUE(outcome());
    EXPECT_EQ(m_started, false);
    EXPECT_EQ(lines(), (Lines{kWaiting, kDidNotStop}));
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(serviceProcessId(), m_stopping);
}

// A cancel ends the wait at once, also when its outcome is already on its way to the dialog's
// thread (the parameter): nothing is started, and no outcome comes.
class CancelledStopWaitTest : public StoppingServiceTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(CancelledStopWaitTest, StartsNothing) {
    const bool outcomePosted = GetParam();
    start();
    if (outcomePosted) {
        endStoppingService();
        TestClock::advance(SetupRunner::kStopPollMs);
        // The wait has ended and posted what it found; the run's watchdog waits on.
        ASSERT_TRUE(orbex::test::eventually([] { return TestClock::waiters() == 1; }));
    }
    m_runner.CancelRun();
    EXPECT_EQ(TestClock::waiters(), 0);
    if (!outcomePosted) endStoppingService();
    TestClock::advance(SetupRunner::kStopWaitMs);
    m_dialog.Drain();
    EXPECT_FALSE(m_started);
    EXPECT_EQ(lines(), (Lines{kWaiting}));
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

INSTANTIATE_TEST_SUITE_P(WaitingOrPosted, CancelledStopWaitTest, ::testing::Bool());

// The run ends while the service stops, by a final word of the stopping service itself: the
// wait's outcome comes after, and nothing is started for a run that is over.
class RunEndedDuringTheStopWaitTest : public StoppingServiceTest {
protected:
    std::vector<std::string> whileStopping() const override {
        return {"on-signal", "open", "message " + orbex::wizard::test::hex("SETUPFAIL")};
    }
};

TEST_F(RunEndedDuringTheStopWaitTest, StartsNothing) {
    start();
    kill(static_cast<pid_t>(m_stopping), SIGUSR1);
    ASSERT_TRUE(orbex::test::eventually(
        [&] { return m_runner.Result() == corvisan::SETUP_RESULT_FAILED; }));
    // The run's watchdog has gone once its pipe thread has posted all it had.
    ASSERT_TRUE(orbex::test::eventually([] { return TestClock::waiters() == 1; }));
    m_dialog.Drain();
    EXPECT_EQ(lines(), (Lines{kWaiting, "Setup has Failed."}));

    endStoppingService();
    TestClock::advance(SetupRunner::kStopPollMs);
    // The one task posted now: the wait's outcome.
    EXPECT_EQ(m_dialog.WaitAndDrain(std::chrono::seconds(10)), 1u);
    EXPECT_FALSE(m_started);
    EXPECT_EQ(lines(), (Lines{kWaiting, "Setup has Failed."}));
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_DEMAND_START));
}

TEST_F(ServiceControlTest, PendingServiceIsLeftAlone) {
    registerService(SETUP_PIPE_SERVICE);
    script({"stay-pending"});
    ASSERT_TRUE(StartServiceW(m_service, 0, nullptr));
    ASSERT_TRUE(serviceReaches(SERVICE_START_PENDING));
    const DWORD pid = serviceProcessId();
    EXPECT_TRUE(startOrRestart(m_runner));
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

    EXPECT_TRUE(startOrRestart(runner));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    const DWORD first = serviceProcessId();
    EXPECT_TRUE(startOrRestart(runner));
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));
    EXPECT_NE(serviceProcessId(), first);
    EXPECT_TRUE(runner.StopService());
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(runner.LogLines(),
              (Lines{"Starting Service", "Service is started", "Restarting Service",
                     "Service restarted", "Stopping Service", "Stopped Service"}));
}

}  // namespace
