// The console session: which session is attached to it, and the way back to it when the capture
// helper cannot reach it (reconnect session 0 to the console and lock the workstation).
#pragma once

#include <cstdint>

namespace corvisan {

// All ones when no session is attached to the console.
std::uint32_t activeConsoleSessionId();

// Connects session 0 to the console and locks it. The result is confirmed: a session that cannot
// be confirmed locked is disconnected again, and when the console was not left locked a warning
// after "Locking Console" gives the reason.
void connectAndLockConsole();

}  // namespace corvisan
