// The wizard's main dialog on a scripted view, under a platform root of the test's own: an
// install folder for the program (and the older configuration beside it), the service key, and
// a dialog thread the test drains. The dialog goes first, so its runner's pipe thread has ended
// before the view and the dialog thread go.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "Cph_configDlg.h"
#include "QueuedDialogThread.h"
#include "Resource.h"
#include "ScriptedView.h"
#include "ServiceKeyProbe.h"
#include "WizardGlobals.h"
#include "platform/win32.h"

namespace orbex::wizard::test {

class DialogFixture : public ::testing::Test {
protected:
    DialogFixture() : m_install(m_root.path() / "install") {
        std::filesystem::create_directories(m_install / "bin");
    }

    // The service is the machine's on Windows, not the test root's: a case removes what it made.
    ~DialogFixture() override {
        if (!m_serviceRegistered) return;
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager ? OpenServiceW(manager, L"orbexd", DELETE) : nullptr;
        EXPECT_NE(service, nullptr) << GetLastError();
        if (service) {
            EXPECT_TRUE(DeleteService(service)) << GetLastError();
            CloseServiceHandle(service);
        }
        if (manager) CloseServiceHandle(manager);
    }

    std::wstring programPath() const { return (m_install / "bin" / "ph_config").wstring(); }

    // Builds the dialog on the view and lets it make its pages and show the intro.
    void open() {
        dialog = std::make_unique<corvisan::Cph_configDlg>(view, dialogThread, programPath());
        view.Open(*dialog);
    }

    // The older product's configuration beside the install.
    void writeLegacyConfig(const std::string& xml) {
        std::filesystem::create_directories(m_install / "etc");
        std::ofstream(m_install / "etc" / "channelConfig.xml") << xml;
    }

    // A configured channel, as a successful claim leaves the service key.
    void storeConfiguredChannel(const std::wstring& id, const std::wstring& host) {
        storeText(L"Host", host);
        storeText(L"id", id);
        storeText(L"Username", L"svc");
        storeNumber(L"DetectType", 3);
        storeNumber(L"MaxCallDuration", 300);
        storeNumber(L"InactivityTimeout", 60);
    }

    // The service registered with the platform's service manager and stopped (its program is
    // never started by these tests).
    void registerStoppedService() {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE service =
            CreateServiceW(manager, L"orbexd", L"orbexd", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           L"/bin/false", nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        m_serviceRegistered = true;
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }

    // A REG_SZ value of the service key of any length; nothing when it is missing.
    static std::optional<std::wstring> storedLongText(const wchar_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        std::vector<wchar_t> text(4096);
        DWORD type = 0, size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LONG rc = RegQueryValueExW(key, name, nullptr, &type,
                                         reinterpret_cast<BYTE*>(text.data()), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
        return std::wstring(text.data());
    }

    FakePage& page(int resourceId) { return view.page(resourceId); }
    FakePage& statusPage() { return view.page(IDD_DLG_FINAL); }
    // The status log as the status page shows it, once the posted texts have run.
    std::wstring statusLog() {
        dialogThread.Drain();
        return statusPage().edit(IDC_STATUS_LOG).GetText();
    }
    std::wstring headline() { return statusPage().text(IDC_STATUS_HEADLINE); }

    // Fills the new-channel page with valid values.
    void fillNewChannel() {
        FakePage& p = page(IDD_DLG_NEW_CONNECTION);
        p.address(IDC_RECORDER_IP).SetText(L"10.20.30.40");
        ASSERT_TRUE(p.edit(IDC_CHANNEL_NAME).Type(L"Desk 7"));
        ASSERT_TRUE(p.edit(IDC_USERNAME).Type(L"ann"));
        ASSERT_TRUE(p.edit(IDC_PASSWORD).Type(L"s3cret"));
    }

    orbex::platform::test::TempPlatformRoot m_root;
    std::filesystem::path m_install;
    bool m_serviceRegistered = false;
    corvisan::QueuedDialogThread dialogThread;
    ScriptedView view;
    std::unique_ptr<corvisan::Cph_configDlg> dialog;
};

}  // namespace orbex::wizard::test
