// The helper password setting: read from the service key, empty when missing, and turned into the
// VNC key by the one rule the service and the helper share.
#include <gtest/gtest.h>

#include <cstdio>

#include "../platform/TempPlatformRoot.h"
#include "Control/ConfigurationFile.h"
#include "HelperPasswordCases.h"
#include "VncAgent/HelperPassword.h"
#include "WinApi/win_registry.h"

namespace {

// Opens the helper password value in the service subkey of the machine key, the place read() looks
// for it.
corvisan::RegistryValueIO passwordValue() {
    corvisan::RegistryKey machine(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath);
    corvisan::RegistryKey service = machine.subkey(ConfigurationFile::kServiceKeyName);
    return service.value(HelperPassword::kValueName);
}

// Two lowercase hex digits per key byte, the form used by the case table; the three-byte buffer
// leaves room for snprintf's NUL.
std::string hex(const std::uint8_t (&key)[HelperPassword::kKeyLength]) {
    std::string out;
    for (std::uint8_t b : key) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

TEST(HelperPassword, MissingValueGivesNoPassword) {
    orbex::platform::test::TempPlatformRoot root;
    EXPECT_EQ(HelperPassword::read(), L"");
}

TEST(HelperPassword, OtherTypeGivesNoPassword) {
    orbex::platform::test::TempPlatformRoot root;
    // A DWORD stored under the password's name reads as no password at all.
    passwordValue().setDword(1234);
    EXPECT_EQ(HelperPassword::read(), L"");
}

TEST(HelperPassword, EmptyPasswordGivesTheKeyOfZeros) {
    // The key is filled with nonzero bytes first, so the check sees toKey overwrite every byte
    // with zero.
    std::uint8_t key[HelperPassword::kKeyLength] = {1, 2, 3};
    std::string why;
    EXPECT_TRUE(HelperPassword::toKey(L"", key, why));
    EXPECT_EQ(hex(key), "0000000000000000");
}

class HelperPasswordKey : public ::testing::TestWithParam<helperpassword::Case> {};

TEST_P(HelperPasswordKey, FromTheRegistryValueToTheKeyBytes) {
    const auto& c = GetParam();
    orbex::platform::test::TempPlatformRoot root;
    passwordValue().setWString(c.value);
    const std::wstring read = HelperPassword::read();
    EXPECT_EQ(read, c.value);
    std::uint8_t key[HelperPassword::kKeyLength];
    std::string why;
    const bool made = HelperPassword::toKey(read, key, why);
    // An empty expected key marks a refused case. A refused key is still zeroed, and rfind(..., 0)
    // == 0 checks that the reason begins with the expected text.
    if (*c.key) {
        EXPECT_TRUE(made) << why;
        EXPECT_EQ(hex(key), c.key);
    } else {
        EXPECT_FALSE(made);
        EXPECT_EQ(hex(key), "0000000000000000");
        EXPECT_EQ(why.rfind(c.error, 0), 0u) << why;
    }
}

// Test names are taken from the case names.
INSTANTIATE_TEST_SUITE_P(Cases, HelperPasswordKey, ::testing::ValuesIn(helperpassword::cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
