// The whole dialog on a scripted view, with the platform's real pipes and Service Control Manager
// and the scripted service as "orbexd": what the administrator sees when a setup run cannot be
// served or has not ended, and what Close then reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "WizardFixture.h"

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
        std::ofstream script(m_root.path() / "setup-pipe-service.script");
        for (const std::string& step : steps) script << step << '\n';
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

    SERVICE_STATUS_PROCESS serviceStatus() {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                             sizeof status, &needed);
        return status;
    }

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
