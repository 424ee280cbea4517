/*
 * Tests how the switcher reads HKEY_LOCAL_MACHINE to decide whether the helper uses the mirror
 * driver. It checks three things: a request key, an attached video id on a DISPLAY instance whose
 * Service is dfmirage, and that instance's ActiveService. The helpers below write those keys. Each
 * case wipes them, builds one state and checks the three predicates. It then starts the helper,
 * which must store UseMirrorDriver as 1 only when all three hold, and as 0 otherwise.
 */
#include "MirageSwitcherTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Control/ConfigurationFile.h"
#include "MirageSwitcher.h"
#include "WinApi/win_registry.h"

namespace {

using orbex::test::MirageSwitcherTest;

// Instance keys are formed by appending the instance name, e.g. kInstances + L"0000".
constexpr const wchar_t* kInstances = L"SYSTEM\\CurrentControlSet\\Enum\\Root\\DISPLAY\\";
// A video id's key here, followed by "\\0000", holds its Attach.ToDesktop value.
constexpr const wchar_t* kVideo = L"SYSTEM\\CurrentControlSet\\Control\\Video\\";

// Constructing the key is enough to make it exist, which request() and the installedMirageDriver
// check rely on.
corvisan::RegistryKey machineKey(const std::wstring& path) {
    return corvisan::RegistryKey(HKEY_LOCAL_MACHINE, path);
}

// A DISPLAY device instance with the given driver service, video id and activity.
void addInstance(const std::wstring& instance, const char* service, const char* videoId,
                 const char* activeService) {
    machineKey(kInstances + instance).value(L"Service").setString(service);
    // A nullptr leaves the subkey out, as instance 0000 does in "the second instance decides".
    if (videoId != nullptr) {
        machineKey(kInstances + instance + L"\\Device Parameters")
            .value(L"VideoID")
            .setString(videoId);
    }
    if (activeService != nullptr) {
        machineKey(kInstances + instance + L"\\Control")
            .value(L"ActiveService")
            .setString(activeService);
    }
}

void attach(const std::wstring& videoId, DWORD value) {
    machineKey(kVideo + videoId + L"\\0000").value(L"Attach.ToDesktop").setDword(value);
}

// Only the key's presence counts; no value is written.
void request() { machineKey(L"Software\\Corvisan\\requestedMirageUse"); }

int useMirrorDriver() {
    corvisan::RegistryKey key(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexh\\Default");
    corvisan::RegistryValueIO value = key.value(L"UseMirrorDriver");
    // Gives -1 when queryDword fails, so a missing write differs from a written 0.
    return value.queryDword() ? static_cast<int>(value.number()) : -1;
}

TEST_F(MirageSwitcherTest, RegistryChecksDecideTheHelpersMirrorDriverValue) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        // The expected results of requestedMirageUse, mirageAttachedToDesktop and mirageIsActive,
        // in that order.
        bool requested, attached, active;
    };
    // The full driver state: instance 0000 served and active under dfmirage, with video id {VID-A}
    // attached.
    const auto installed = [] {
        addInstance(L"0000", "dfmirage", "{VID-A}", "dfmirage");
        attach(L"{VID-A}", 1);
    };
    // "Attach.ToDesktop stored as a string" shows the value must be a DWORD of 1. "service name in
    // capitals" fails both the attached and the active check although ActiveService is dfmirage,
    // so both checks only look at instances whose Service matches exactly. "another active
    // service" stays attached but not active.
    const std::vector<Case> cases = {
        {"nothing", [] {}, false, false, false},
        {"request key present but empty, no driver", request, true, false, false},
        {"installed, attached, active, requested",
         [&] {
             request();
             installed();
         },
         true, true, true},
        {"installed and active but not requested", installed, false, true, true},
        {"not attached",
         [] {
             request();
             addInstance(L"0000", "dfmirage", "{VID-A}", "dfmirage");
             attach(L"{VID-A}", 0);
         },
         true, false, true},
        {"the second instance decides",
         [] {
             request();
             addInstance(L"0000", "dfmirage", nullptr, nullptr);
             addInstance(L"0001", "dfmirage", "{VID-B}", "dfmirage");
             attach(L"{VID-B}", 1);
         },
         true, true, true},
        {"Attach.ToDesktop stored as a string",
         [] {
             request();
             addInstance(L"0000", "dfmirage", "{VID-A}", "dfmirage");
             machineKey(std::wstring(kVideo) + L"{VID-A}\\0000")
                 .value(L"Attach.ToDesktop")
                 .setString("1");
         },
         true, false, true},
        {"video key missing",
         [] {
             request();
             addInstance(L"0000", "dfmirage", "{VID-A}", "dfmirage");
         },
         true, false, true},
        {"another driver's instance",
         [] {
             request();
             addInstance(L"0000", "vga", "{VID-A}", "vga");
             attach(L"{VID-A}", 1);
         },
         true, false, false},
        {"service name in capitals",
         [] {
             request();
             addInstance(L"0000", "DFMIRAGE", "{VID-A}", "dfmirage");
             attach(L"{VID-A}", 1);
         },
         true, false, false},
        {"another active service",
         [] {
             request();
             addInstance(L"0000", "dfmirage", "{VID-A}", "vga");
             attach(L"{VID-A}", 1);
         },
         true, true, false},
    };
    m_vnc.setExePath(L"orbexh.exe");  // relative: the start ends after the driver steps
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes every key that earlier cases wrote, so each case starts from an empty state.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM");
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\requestedMirageUse");
        c.setUp();
        EXPECT_EQ(m_switcher.requestedMirageUse(), c.requested);
        EXPECT_EQ(m_switcher.mirageAttachedToDesktop(), c.attached);
        EXPECT_EQ(m_switcher.mirageIsActive(), c.active);
        m_vnc.start();
        // Each start rewrites the value, so the 0 expected in "installed and active but not
        // requested" overwrites the 1 written by the case before it.
        EXPECT_EQ(useMirrorDriver(), c.requested && c.attached && c.active ? 1 : 0);
    }
    // installedMirageDriver depends only on whether its key exists, and that key is created only
    // after the loop.
    EXPECT_FALSE(m_switcher.installedMirageDriver());
    machineKey(L"Software\\Corvisan\\installedMirageDriver");
    EXPECT_TRUE(m_switcher.installedMirageDriver());
}

}  // namespace
