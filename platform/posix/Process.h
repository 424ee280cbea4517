// The processes of the machine as the process, Tool Help and session calls see them.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace orbex::platform {

struct ProcessInfo {
    DWORD pid = 0;
    DWORD parentPid = 0;
    DWORD threads = 1;
    DWORD sessionId = 0;
    std::wstring name;
};

// The session table's process records first (as the system processes they stand for), then the
// real processes by id.
std::vector<ProcessInfo> listProcesses();

// Splits a command line by the Windows rules (quotes, and backslashes before quotes).
std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine);

}  // namespace orbex::platform
