// What the wizard's process tests share: their own platform root, the dialog's thread played by
// the test's thread, a status page that records what it was shown, and a service "orbexd"
// registered with the platform's Service Control Manager whose processes go with the test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../Support.h"
#include "QueuedDialogThread.h"
#include "ScriptedService.h"
#include "SetupResult.h"
#include "SetupStatusPage.h"
#include "TempPlatformRoot.h"
#include "platform/win32.h"

namespace orbex::wizard::test {

// Every call in order: "result N" or "log " + the edit text.
class RecordingPage : public corvisan::SetupStatusPage {
public:
    void ShowResult(int result) override {
        events.push_back("result " + std::to_string(result));
        results.push_back(result);
    }
    void ShowStatusLog(const std::string& text) override {
        events.push_back("log " + text);
        logText = text;
    }

    std::vector<std::string> events;
    std::vector<int> results;
    std::string logText;
};

class WizardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr);
    }

    void TearDown() override {
        if (m_service != nullptr) {
            // Whatever the test left running goes, before its root does.
            SERVICE_STATUS status{};
            ControlService(m_service, SERVICE_CONTROL_STOP, &status);
            const DWORD pid = serviceProcessId();
            if (pid != 0) kill(static_cast<pid_t>(pid), SIGKILL);
            CloseServiceHandle(m_service);
        }
        for (const std::string& line : scriptEvents()) {
            if (line.rfind("running ", 0) == 0) kill(std::stoi(line.substr(8)), SIGKILL);
        }
        if (m_manager != nullptr) CloseServiceHandle(m_manager);
    }

    // Registers the program as the service "orbexd" (started on demand).
    void registerService(const std::filesystem::path& program) {
        const std::wstring image = L"\"" + program.wstring() + L"\"";
        m_service =
            CreateServiceW(m_manager, L"orbexd", L"Pixel Herald", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_service, nullptr) << GetLastError();
    }

    SERVICE_STATUS_PROCESS serviceStatus() { return queryService(m_service); }
    DWORD serviceProcessId() { return serviceStatus().dwProcessId; }
    bool serviceReaches(DWORD state) { return test::serviceReaches(m_service, state); }

    // The start type the service's registration holds.
    DWORD startType() {
        HKEY key = nullptr;
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\orbexd", 0,
                          KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueExW(key, L"Start", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value),
                             &size);
            RegCloseKey(key);
        }
        return value;
    }

    // The scripted service's steps for its next start.
    void script(const std::vector<std::string>& steps) { writeServiceScript(m_root.path(), steps); }
    std::vector<std::string> scriptEvents() {
        return orbex::test::readLines(m_root.path() / "setup-pipe-service.events");
    }

    // Plays the dialog's thread until the page has been shown a result (false after limit).
    bool waitForResult(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_page.results.empty()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            m_dialog.WaitAndDrain(std::chrono::milliseconds(50));
        }
        m_dialog.Drain();
        return true;
    }

    orbex::platform::test::TempPlatformRoot m_root;
    corvisan::QueuedDialogThread m_dialog;
    RecordingPage m_page;
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

}  // namespace orbex::wizard::test
