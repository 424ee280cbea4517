// The wizard's flows against the real orbexd, registered with the platform's service manager
// from an install folder of the case's own, and recorder-sim on a loopback address of the case's
// own: what each case starts, it stops.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../Support.h"
#include "QtWizardDriver.h"
#include "platform/TempPlatformRoot.h"
#include "platform/win32.h"

namespace orbex::wizard::test {

using Lines = std::vector<std::string>;

inline orbex::test::ToolRun orbexplat(const std::string& arguments) {
    return orbex::test::runTool(ORBEXPLAT, arguments);
}

inline bool containsLine(const Lines& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

class WizardFlowFixture : public ::testing::Test {
protected:
    WizardFlowFixture() : m_install(m_root.path() / "install") {
        std::filesystem::create_directories(m_install / "bin");
        std::filesystem::create_directories(m_install / "log");
        std::filesystem::copy_file(ORBEXD, m_install / "bin" / "orbexd");
    }
    ~WizardFlowFixture() override {
        if (!m_serviceCreated) return;
        // A service the stop did not end would run on after the case and its root: it is killed.
        if (orbex::test::contains(orbexplat("sc stop Orbexd --wait 15000").output, "STOPPED")) {
            return;
        }
        if (const auto pid = orbex::test::processRunning(m_install / "bin" / "orbexd")) {
            kill(*pid, SIGKILL);
            orbex::test::eventually([&] { return orbex::test::processEnded(*pid); });
        }
    }

    std::wstring programPath() const { return (m_install / "bin" / "ph_config").wstring(); }

    void createService() {
        const auto r = orbexplat("sc create Orbexd binPath= '\"" +
                                 (m_install / "bin" / "orbexd").string() + "\"' start= demand");
        ASSERT_EQ(r.status, 0) << r.output;
        m_serviceCreated = true;
    }
    void startRecorder(const std::vector<std::string>& options) {
        std::vector<std::string> args = {
            RECORDER_SIM, "--address", address, "--folder", (m_root.path() / "sim").string(),
            "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        m_recorder = std::make_unique<orbex::test::ChildProcess>(args);
        ASSERT_TRUE(m_recorder->started());
        ASSERT_TRUE(
            orbex::test::eventually([&] { return containsLine(recorderLines(), "listening on"); }));
    }
    Lines recorderLines() const {
        return orbex::test::readLines(m_root.path() / "sim" / "records.log");
    }
    std::string serviceState() { return orbexplat("sc query Orbexd").output; }
    // The start type the wizard left in the service's registration.
    DWORD startType() {
        DWORD value = 0, type = 0, size = sizeof value;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Orbexd", 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return 0;
        RegQueryValueExW(key, L"Start", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        return value;
    }
    std::wstring wideAddress() const { return std::wstring(address.begin(), address.end()); }

    // Waits, running the dialog thread's tasks, until the status log shows `line`.
    static bool logShows(QtWizardDriver& w, const QString& line) {
        return w.processUntil([&] { return w.statusLog().split('\n').contains(line); });
    }
    // Every status line in order: the lines given must come in this order (others may lie
    // between them).
    static void expectInOrder(const QString& log, const std::vector<QString>& lines) {
        qsizetype at = 0;
        for (const QString& line : lines) {
            const qsizetype found = log.indexOf(line, at);
            EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n"
                                << log.toStdString();
            if (found >= 0) at = found + line.size();
        }
    }

    orbex::platform::test::TempPlatformRoot m_root;
    std::filesystem::path m_install;
    std::string address = orbex::test::ownLoopbackAddress(100);
    std::unique_ptr<orbex::test::ChildProcess> m_recorder;
    bool m_serviceCreated = false;
};

}  // namespace orbex::wizard::test
