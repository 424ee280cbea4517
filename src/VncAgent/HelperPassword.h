// The VNC password the capture helper is configured with: the REG_SZ "HelperPassword" of the
// service key, which only the service's account may read. There is no built-in password; a missing
// value gives an empty one (VNC authentication then fails and says so). Never logged.
#pragma once

#include <string>

namespace HelperPassword {

constexpr const wchar_t* kValueName = L"HelperPassword";

std::string read();

}  // namespace HelperPassword
