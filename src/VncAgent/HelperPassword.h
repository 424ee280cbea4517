// The VNC password the capture helper is configured with: the REG_SZ "HelperPassword" of the
// service key, which only the service's account may read, and the one rule by which the service
// and the helper both turn it into the 8-byte key of VNC authentication. There is no built-in
// password; a missing value gives an empty one (VNC authentication then fails and says so). Never
// logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace HelperPassword {

constexpr const wchar_t* kValueName = L"HelperPassword";
constexpr std::size_t kKeyLength = 8;

// The value's text; empty when it is missing or no REG_SZ.
std::wstring read();

// The VNC key of a password: its first eight characters, one byte each (their Latin-1 code), the
// rest zero; characters after the eighth are not used. Only printable Latin-1 characters can be
// in the key: false, with the reason in why (which never shows the password), when one of
// the first eight is anything else; key is then all zeros.
bool toKey(std::wstring_view password, std::uint8_t (&key)[kKeyLength], std::string& why);

}  // namespace HelperPassword
