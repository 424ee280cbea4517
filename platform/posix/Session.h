// The session table as the other calls of the layer read it.
#pragma once

#include <optional>

#include "platform/win32.h"

namespace orbex::platform::sessions {

constexpr DWORD kFirstRecordPid = 0x40000000;

// 0xFFFFFFFF when no session is attached to the console.
DWORD consoleSession();
std::optional<ProcessRecord> findProcessRecord(DWORD pid);
// Whether a process can be created in the session (it exists and is neither coming up nor going
// down).
bool acceptsProcesses(DWORD id);

}  // namespace orbex::platform::sessions
