// Starts a service's program as a detached process (its own session, reparented away from the
// caller, stdin from /dev/null, stdout and stderr appended to a file under the state root, every
// signal at its default and none blocked) that inherits the listening control socket as
// descriptor channel::kControlFd.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ServiceChannel.h"

namespace orbex::platform {

// Splits a Windows command line (an ImagePath) by the Windows rules: the program is the first
// token, quoted or up to the first blank; arguments are separated by blanks outside quotes, and
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote.
std::vector<std::string> splitCommandLine(std::wstring_view commandLine);

// Starts the program of commandLine for the service; returns a Windows error code
// (ERROR_FILE_NOT_FOUND or ERROR_ACCESS_DENIED when the program cannot be run).
LONG launchService(const std::wstring& serviceName, const std::wstring& commandLine,
                   const UniqueFd& listener);

}  // namespace orbex::platform
