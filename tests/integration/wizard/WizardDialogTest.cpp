// The whole dialog on a scripted view, with the platform's real pipes and Service Control Manager
// and the scripted service as "orbexd": what the administrator sees when a setup run cannot be
// served, has not ended, or waits for a service that is stopping, and what Close then reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "SetupRunner.h"
#include "WizardFixture.h"
#include "platform/testing.h"

namespace {

using namespace orbex::wizard::test;

class WizardDialogTest : public DialogFixture {
protected:
    ~WizardDialogTest() override {
        // The dialog's run ends before the service it waits for goes.
        dialog.reset();
        if (m_service != nullptr) {
            SERVICE_STATUS status{};
            ControlService(m_service, SERVICE_CONTROL_STOP, &status);
            const DWORD pid = serviceStatus().dwProcessId;
            if (pid != 0) kill(static_cast<pid_t>(pid), SIGKILL);
            CloseServiceHandle(m_service);
        }
        if (m_manager != nullptr) CloseServiceHandle(m_manager);
    }

    // The scripted service as "orbexd", stopped, with the steps of its next start.
    void registerScriptedService(const std::vector<std::string>& steps) {
        writeServiceScript(m_root.path(), steps);
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr);
        const std::wstring image =
            L"\"" + std::filesystem::path(SETUP_PIPE_SERVICE).wstring() + L"\"";
        m_service =
            CreateServiceW(m_manager, L"orbexd", L"orbexd", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_service, nullptr) << GetLastError();
        m_serviceRegistered = true;
    }

    SERVICE_STATUS_PROCESS serviceStatus() { return queryService(m_service); }

    // From the intro to the status page of a new channel's setup run.
    void applyNewChannel() {
        open();
        ASSERT_TRUE(view.Click(IDC_NEXT));
        ASSERT_EQ(view.shownPage(), IDD_DLG_NEW_CONNECTION);
        fillNewChannel();
        ASSERT_TRUE(view.Click(IDC_NEXT));
        ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
    }

    // Close, answered Yes: the code the dialog ends with.
    int closeWithYes() {
        view.answers.push_back(IDYES);
        EXPECT_TRUE(view.Click(IDCANCEL));
        return view.result.value_or(-1);
    }

    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

constexpr const wchar_t* kWaitingLog =
    L"Applying Changes...\r\nWaiting for the service to stop...\r\n";

// The scripted service running, then held in SERVICE_STOP_PENDING: it answered the stop control
// and goes on running. The runner's wait for it runs on the platform's test clock.
class StoppingServiceDialogTest : public WizardDialogTest {
protected:
    using TestClock = orbex::platform::TestClock;

    // The dialog's waits end before the clock they wait on.
    ~StoppingServiceDialogTest() override { dialog.reset(); }

    // Its next start follows `steps`.
    void holdServiceStopping(const std::vector<std::string>& steps) {
        registerScriptedService({});
        m_stopping = holdStopPending(m_service, m_root.path(), steps);
        ASSERT_NE(m_stopping, 0u);
    }
    bool reaches(DWORD state) { return serviceReaches(m_service, state); }

    // Next on the new-channel page returns while the service is waited for: the status page
    // shows the wait, and only Close leads away.
    void applyWhileStopping() {
        applyNewChannel();
        EXPECT_EQ(view.title.GetText(), L"Setup Status");
        EXPECT_EQ(statusLog(), kWaitingLog);
        EXPECT_EQ(headline(), L"Please wait until the setup completes...");
        EXPECT_FALSE(view.back.IsEnabled());
        EXPECT_FALSE(view.next.IsEnabled());
        EXPECT_TRUE(view.close.IsEnabled());
        // The runner's stop wait and its run's watchdog.
        ASSERT_TRUE(TestClock::waitForWaiters(2));
    }

    // Plays the dialog's thread until the status log holds `line`; false after the bound.
    bool logShows(const std::wstring& line) {
        return orbex::test::eventually(
            [&] { return statusLog().find(line + L"\r\n") != std::wstring::npos; });
    }

    orbex::platform::ScopedTestClock m_clock;
    DWORD m_stopping = 0;
};

// While the service stops the dialog takes input (Esc asks, No keeps the wizard, the disabled
// buttons take no click); once it has stopped, the run goes on as from a stopped service.
TEST_F(StoppingServiceDialogTest, WaitTakesInputThenTheServiceStartsAndReports) {
    holdServiceStopping({"open", "message " + hex("SETUPOK")});
    applyWhileStopping();
    view.answers.push_back(IDNO);
    view.PressEsc();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, L"Are you sure you want to exit?");
    EXPECT_FALSE(view.result);
    EXPECT_FALSE(view.Click(IDC_BACK));
    EXPECT_FALSE(view.Click(IDC_NEXT));
    EXPECT_EQ(statusLog(), kWaitingLog);

    kill(static_cast<pid_t>(m_stopping), SIGKILL);  // its stop completes
    ASSERT_TRUE(reaches(SERVICE_STOPPED));
    TestClock::advance(corvisan::SetupRunner::kStopPollMs);
    ASSERT_TRUE(logShows(L"Setup is complete."))
        << std::string(statusLog().begin(), statusLog().end());
    EXPECT_EQ(statusLog(), std::wstring(kWaitingLog) +
                               L"Starting Service\r\nService is started\r\nAttempting to "
                               L"connect...\r\nSetup is complete.\r\n");
    EXPECT_EQ(headline(), L"The setup has completed successfully.");
    EXPECT_EQ(view.next.GetText(), L"Finish");
    EXPECT_TRUE(view.next.IsEnabled());
    EXPECT_FALSE(view.back.IsEnabled());
    EXPECT_NE(serviceStatus().dwProcessId, m_stopping);
}

// A service that does not stop within the bound fails the start as before: Back leads to the
// page again, and Close ends with exit code 1.
TEST_F(StoppingServiceDialogTest, ServiceThatNeverStopsFailsTheStartAfterTheBound) {
    holdServiceStopping({});
    applyWhileStopping();
    TestClock::advance(corvisan::SetupRunner::kStopWaitMs);
    ASSERT_TRUE(
        logShows(L"The Corvisan Pixel Herald (orbexd) service did not stop. Please "
                 L"manually stop and start the Corvisan Pixel Herald (orbexd) service."));
    EXPECT_EQ(headline(), L"Failed to start the service.");
    EXPECT_TRUE(view.back.IsEnabled());
    EXPECT_FALSE(view.next.IsEnabled());
    EXPECT_TRUE(corvisan::g_setupFailed);
    EXPECT_FALSE(dialog->Runner().RunPending());
    EXPECT_EQ(serviceStatus().dwProcessId, m_stopping);
    EXPECT_EQ(closeWithYes(), IDCANCEL);  // exit code 1
}

// Close during the wait ends the wizard as during any run that has not ended, and nothing of the
// run goes on: the service that stops afterwards stays stopped.
TEST_F(StoppingServiceDialogTest, CloseDuringTheWaitEndsWithExitCodeOneAndStartsNothing) {
    holdServiceStopping({"open", "message " + hex("SETUPOK")});
    applyWhileStopping();
    EXPECT_EQ(closeWithYes(), IDCANCEL);  // exit code 1
    dialog.reset();
    EXPECT_EQ(TestClock::waiters(), 0);
    kill(static_cast<pid_t>(m_stopping), SIGKILL);
    ASSERT_TRUE(reaches(SERVICE_STOPPED));
    TestClock::advance(corvisan::SetupRunner::kStopWaitMs);
    dialogThread.Drain();
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// The service stops while "Are you sure you want to exit?" is open, and the wait's outcome
// reaches the dialog's thread there: nothing is started behind the question. Yes then ends with
// exit code 1 and the service stays stopped; No lets the run go on from the outcome it kept.
class ServiceStopsDuringTheQuestionTest : public StoppingServiceDialogTest,
                                          public ::testing::WithParamInterface<int> {};

TEST_P(ServiceStopsDuringTheQuestionTest, NothingStartsUntilItIsAnswered) {
    const int answer = GetParam();
    holdServiceStopping({"open", "message " + hex("SETUPOK")});
    applyWhileStopping();
    view.answers.push_back(answer);
    view.whileNextMessageShows = [&] {
        kill(static_cast<pid_t>(m_stopping), SIGKILL);  // its stop completes
        ASSERT_TRUE(reaches(SERVICE_STOPPED));
        TestClock::advance(corvisan::SetupRunner::kStopPollMs);
        // The box's loop runs the one task posted meanwhile: the wait's outcome.
        EXPECT_EQ(dialogThread.WaitAndDrain(std::chrono::seconds(10)), 1u);
        EXPECT_EQ(statusLog(), kWaitingLog);
        EXPECT_EQ(headline(), L"Please wait until the setup completes...");
        EXPECT_TRUE(view.close.IsEnabled());
        EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    };
    ASSERT_TRUE(view.Click(IDCANCEL));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, L"Are you sure you want to exit?");

    if (answer == IDYES) {
        EXPECT_EQ(view.result, IDCANCEL);  // exit code 1
        dialog.reset();
        dialogThread.Drain();
        EXPECT_EQ(TestClock::waiters(), 0);
        EXPECT_EQ(statusLog(), kWaitingLog);
        EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        return;
    }
    EXPECT_FALSE(view.result);
    ASSERT_TRUE(logShows(L"Setup is complete."))
        << std::string(statusLog().begin(), statusLog().end());
    EXPECT_EQ(statusLog(), std::wstring(kWaitingLog) +
                               L"Starting Service\r\nService is started\r\nAttempting to "
                               L"connect...\r\nSetup is complete.\r\n");
    EXPECT_EQ(headline(), L"The setup has completed successfully.");
    EXPECT_NE(serviceStatus().dwProcessId, m_stopping);
    EXPECT_FALSE(corvisan::g_setupFailed);
}

INSTANTIATE_TEST_SUITE_P(YesOrNo, ServiceStopsDuringTheQuestionTest, ::testing::Values(IDYES, IDNO),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == IDYES ? "Yes" : "No");
                         });

// Another program holds the setup pipe's name: the run fails at once, and the service is not
// started to report to that program.
TEST_F(WizardDialogTest, PipeHeldByAnotherProgramFailsTheSetupAtOnce) {
    registerScriptedService({"open", "message " + hex("SETUPOK")});
    orbex::test::ChildProcess squatter({SETUP_PIPE_SERVICE, "squat"});
    ASSERT_TRUE(squatter.started());
    ASSERT_TRUE(orbex::test::eventually(
        [] { return WaitNamedPipeW(L"\\\\.\\pipe\\PHSetup", 0) != FALSE; }));
    applyNewChannel();
    EXPECT_EQ(statusLog(),
              L"Applying Changes...\r\nError 0x00000005 creating named pipe. Please restart your "
              L"computer and run this setup again.\r\n");
    EXPECT_EQ(headline(), L"The setup has failed to complete.");
    EXPECT_TRUE(view.close.IsEnabled());
    EXPECT_TRUE(view.back.IsEnabled());
    EXPECT_FALSE(view.next.IsEnabled());
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(closeWithYes(), IDCANCEL);  // exit code 1
}

// A run still waiting for its final word is no success: Close ends with exit code 1.
TEST_F(WizardDialogTest, CloseWhileTheRunWaitsEndsWithExitCodeOne) {
    registerScriptedService({"open", "message " + hex("Connected to recorder")});
    applyNewChannel();
    ASSERT_TRUE(orbex::test::eventually(
        [&] { return statusLog().find(L"Connected to recorder\r\n") != std::wstring::npos; }));
    EXPECT_EQ(headline(), L"Please wait until the setup completes...");
    EXPECT_FALSE(corvisan::g_setupFailed);
    EXPECT_TRUE(view.close.IsEnabled());
    EXPECT_EQ(closeWithYes(), IDCANCEL);  // exit code 1
}

}  // namespace
