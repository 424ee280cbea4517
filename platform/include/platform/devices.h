// The table of devices behind the layer's SetupAPI calls, for the layer's tools and tests (POSIX
// build only): what `orbexplat device` lists and changes, and the failures a test injects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/base.h"

namespace orbex::platform::devices {

struct Device {
    std::string instanceId;  // unique, compared without regard to case
    std::string deviceClass;
    std::string classGuid;
    std::vector<std::string> hardwareIds;  // the first one counts for most lookups
    std::string description;
    bool enabled = true;
};

// All present devices, in the order they were added.
std::vector<Device> list();
// False with ERROR_ALREADY_EXISTS when the instance id is taken.
bool add(const Device& device);
// False with ERROR_NO_SUCH_DEVINST when there is no such device.
bool remove(const std::string& instanceId);
bool setEnabled(const std::string& instanceId, bool enabled);
std::optional<Device> find(const std::string& instanceId);

// Makes every later call of the named SetupAPI function ("SetupDiGetClassDevs",
// "SetupDiEnumDeviceInfo", "SetupDiGetDeviceInstanceId", "SetupDiGetDeviceRegistryProperty",
// "SetupDiSetClassInstallParams", "SetupDiChangeState") fail with code; code 0 clears it.
void injectFailure(const std::string& function, DWORD code);
// The failure injected for function, 0 when none.
DWORD injectedFailure(const std::string& function);

// The class GUID text the layer gives a known class ("Display"), else empty.
std::string knownClassGuid(const std::string& deviceClass);

}  // namespace orbex::platform::devices
