// The helper password setting: read from the service key, empty when missing.
#include <gtest/gtest.h>

#include "../platform/TempPlatformRoot.h"
#include "Control/ConfigurationFile.h"
#include "VncAgent/HelperPassword.h"
#include "WinApi/win_registry.h"

namespace {

TEST(HelperPassword, ReadsTheServiceKeyValue) {
    orbex::platform::test::TempPlatformRoot root;
    corvisan::RegistryKey machine(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath);
    corvisan::RegistryKey service = machine.subkey(ConfigurationFile::kServiceKeyName);
    service.value(HelperPassword::kValueName).setString("s3cret!");
    EXPECT_EQ(HelperPassword::read(), "s3cret!");
}

TEST(HelperPassword, MissingValueGivesNoPassword) {
    orbex::platform::test::TempPlatformRoot root;
    EXPECT_EQ(HelperPassword::read(), "");
}

TEST(HelperPassword, OtherTypeGivesNoPassword) {
    orbex::platform::test::TempPlatformRoot root;
    corvisan::RegistryKey machine(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath);
    corvisan::RegistryKey service = machine.subkey(ConfigurationFile::kServiceKeyName);
    service.value(HelperPassword::kValueName).setDword(1234);
    EXPECT_EQ(HelperPassword::read(), "");
}

}  // namespace
