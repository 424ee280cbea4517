#include "VncAgent/HelperPassword.h"

#include <algorithm>

#include "Control/ConfigurationFile.h"
#include "WinApi/win_registry.h"

namespace HelperPassword {

std::wstring read() {
    corvisan::RegistryKey machine(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath);
    corvisan::RegistryKey service = machine.subkeyForRead(ConfigurationFile::kServiceKeyName);
    corvisan::RegistryValueIO value = service.value(kValueName);
    if (!value.usable() || !value.queryString()) return {};
    return value.getWString();
}

bool toKey(std::wstring_view password, std::uint8_t (&key)[kKeyLength], std::string& why) {
    std::fill(std::begin(key), std::end(key), std::uint8_t{0});
    const std::size_t used = std::min(password.size(), kKeyLength);
    for (std::size_t i = 0; i < used; ++i) {
        const auto c = static_cast<std::uint32_t>(password[i]);
        // Control characters cannot be typed at a viewer, nor carried in the helper's password
        // file, which is read line by line.
        const bool printable = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
        if (!printable) {
            std::fill(std::begin(key), std::end(key), std::uint8_t{0});
            why = "character " + std::to_string(i + 1) +
                  " of the helper password is no printable Latin-1 character (U+0020 to U+007E, "
                  "U+00A0 to U+00FF), the only ones a VNC key can hold";
            return false;
        }
        key[i] = static_cast<std::uint8_t>(c);
    }
    return true;
}

}  // namespace HelperPassword
