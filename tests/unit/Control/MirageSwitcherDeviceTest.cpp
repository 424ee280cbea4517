// Needs the POSIX platform's test hooks. It fills and breaks the layer's device table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MirageSwitcherTest.h"
#include "platform/devices.h"

namespace {

namespace devices = orbex::platform::devices;
using orbex::test::MirageSwitcherTest;

// Builds one entry for the device table; the defaults describe the device the search should
// accept: class Display, first hardware id exactly "dfmirage", description "Mirage Driver", with
// the final flag false.
devices::Device mirrorDevice(const char* id = "ROOT\\DISPLAY\\0000",
                             std::vector<std::string> hardwareIds = {"dfmirage"},
                             const char* deviceClass = "Display") {
    // The class GUID is looked up from the class name, so the "Net" and "Monitor" variants carry a
    // different class GUID as well as a different class name.
    return devices::Device{id,
                           deviceClass,
                           devices::knownClassGuid(deviceClass),
                           std::move(hardwareIds),
                           "Mirage Driver",
                           false};
}

TEST_F(MirageSwitcherTest, FindsTheDisplayDeviceByItsExactFirstHardwareId) {
    struct Case {
        const char* name;
        std::vector<devices::Device> table;
        bool found;
    };
    // In "after other devices" the PCI entry has the wrong hardware id and the Net entry the wrong
    // class, so only the last entry matches. The capitals, second-id and Monitor cases show that
    // the id match is case-sensitive, that only the first hardware id counts and that the class
    // must be Display.
    const std::vector<Case> cases = {
        {"no device", {}, false},
        {"the mirror device", {mirrorDevice()}, true},
        {"after other devices",
         {mirrorDevice("PCI\\VEN_1234", {"PCI\\VEN_1234&DEV_1111"}),
          mirrorDevice("ROOT\\NET\\0000", {"dfmirage"}, "Net"), mirrorDevice("ROOT\\DISPLAY\\1")},
         true},
        {"hardware id in capitals", {mirrorDevice("ROOT\\DISPLAY\\0000", {"DFMIRAGE"})}, false},
        {"dfmirage only as a second hardware id",
         {mirrorDevice("ROOT\\DISPLAY\\0000", {"vga", "dfmirage"})},
         false},
        {"other class", {mirrorDevice("ROOT\\DISPLAY\\0000", {"dfmirage"}, "Monitor")}, false},
        // Longer than the first buffers: both are grown until the id and property fit.
        {"long instance id and hardware id list",
         {mirrorDevice(("ROOT\\DISPLAY\\" + std::string(300, '7')).c_str(),
                       {"dfmirage", std::string(400, 'x')})},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the table that the previous case left, removing each listed device by its
        // instance id.
        for (const auto& device : devices::list()) devices::remove(device.instanceId);
        for (const auto& device : c.table) ASSERT_TRUE(devices::add(device));
        EXPECT_EQ(m_switcher.findMirrorDevice(), c.found);
        if (c.found) {
            // The description is read from the device the search found, so it is only checked when
            // the search succeeded.
            EXPECT_EQ(m_switcher.deviceProperty(SPDRP_DEVICEDESC), "Mirage Driver");
        }
        EXPECT_EQ(m_switcher.enable(), c.found);
        // In every found case the match is the table's last entry. The && stops before
        // c.table.back() when nothing was found, so the empty table never reaches back().
        for (const auto& device : devices::list()) {
            EXPECT_EQ(device.enabled, c.found && device.instanceId == c.table.back().instanceId)
                << device.instanceId;
        }
    }
    // The streamed front() is only evaluated when the expectation fails, so an empty log never
    // reaches it.
    EXPECT_TRUE(logMessages().empty()) << logMessages().front();
}

TEST_F(MirageSwitcherTest, SwitchAroundTheHelperAndEachSetupApiFailureWarns) {
    ASSERT_TRUE(devices::add(mirrorDevice()));
    // With the channel's mirror switch on, starting the helper enables the device and ending it
    // disables it again.
    m_channel.m_mirageSwitcher = true;
    m_vnc.setExePath(L"orbexh.exe");
    m_vnc.start();
    EXPECT_TRUE(devices::find("ROOT\\DISPLAY\\0000")->enabled);
    m_vnc.endVncProcess();
    EXPECT_FALSE(devices::find("ROOT\\DISPLAY\\0000")->enabled);
    EXPECT_EQ(logCount("Enabling Mirage Driver"), 1u);
    EXPECT_EQ(logCount("Disabling Mirage Driver"), 1u);
    EXPECT_EQ(logCount("Cannot"), 0u);

    struct Case {
        const char* function;
        DWORD code;
        const char* warning;  // nullptr: the failure ends the search without a warning
    };
    // The three nullptr rows fail in the enumeration, instance id and property steps, which end
    // the search silently. The two reported codes print as eight lowercase hex digits after "gle".
    const std::vector<Case> cases = {
        {"SetupDiGetClassDevs", ERROR_ACCESS_DENIED, "SetupDiGetClassDevs fail"},
        {"SetupDiEnumDeviceInfo", ERROR_INVALID_DATA, nullptr},
        {"SetupDiGetDeviceInstanceId", ERROR_INVALID_HANDLE, nullptr},
        {"SetupDiGetDeviceRegistryProperty", ERROR_INVALID_DATA, nullptr},
        {"SetupDiSetClassInstallParams", ERROR_ACCESS_DENIED,
         "SetupDiSetClassInstallParams gle 00000005"},
        {"SetupDiChangeState", static_cast<DWORD>(ERROR_NO_SUCH_DEVINST),
         "SetupDiChangeState gle e000020b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // The named SetupAPI call now fails with this code; passing 0 at the end of the case
        // clears it, so each case fails only at its own function.
        devices::injectFailure(c.function, c.code);
        // Counts are taken before the start, so each case expects exactly one new warning whatever
        // earlier cases logged.
        const std::size_t enableWarnings = logCount("Cannot enable Mirage Driver");
        const std::size_t warnings = c.warning ? logCount(c.warning) : 0;
        m_vnc.start();
        EXPECT_FALSE(devices::find("ROOT\\DISPLAY\\0000")->enabled);
        // Every failure, whether it is reported or not, also ends in the single generic enable
        // warning.
        EXPECT_EQ(logCount("Cannot enable Mirage Driver"), enableWarnings + 1);
        if (c.warning) {
            EXPECT_EQ(logCount(c.warning), warnings + 1);
        }
        devices::injectFailure(c.function, 0);
    }
}

}  // namespace
