// Texts for Windows and recorder-library codes in log messages. Pure lookups: no state, no
// failure; an unknown code gives the table's fallback text.
#pragma once

#include <cstdint>

namespace corvisan {

// Symbolic name of a Windows error code, "Unknown ERROR" for codes outside the table.
const char* winErrorName(std::uint32_t code);
// Name of a KWMSG result code, "Unknown kwMsg ret code" for other values.
const char* kwMsgResultName(std::int32_t result);
// "SERVICE_CONTROL_STOP" .. "SERVICE_CONTROL_PRESHUTDOWN" for 1..15, "UNKNOWN" otherwise.
const char* serviceControlName(std::uint32_t control);
// "WTS_CONSOLE_CONNECT" .. "WTS_SESSION_REMOTE_CONTROL" for 1..9, "UNKNOWN" otherwise.
const char* sessionChangeName(std::uint32_t event);

}  // namespace corvisan
