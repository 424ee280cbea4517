// Texts for Windows and recorder-library codes in log messages. The code tables are pure lookups:
// no state, no failure; an unknown code gives the table's fallback text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace corvisan {

// Symbolic name of a Windows error code, "Unknown ERROR" for codes outside the table.
const char* winErrorName(std::uint32_t code);
// Name of a KWMSG result code, "Unknown kwMsg ret code" for other values.
const char* kwMsgResultName(std::int32_t result);
// "SERVICE_CONTROL_STOP" .. "SERVICE_CONTROL_PRESHUTDOWN" for 1..15, "UNKNOWN" otherwise.
const char* serviceControlName(std::uint32_t control);
// "WTS_CONSOLE_CONNECT" .. "WTS_SESSION_REMOTE_CONTROL" for 1..9, "UNKNOWN" otherwise.
const char* sessionChangeName(std::uint32_t event);

// A SID as text (S-1-5-18); false, with text untouched, when the system cannot convert it.
bool sidToString(PSID sid, std::wstring& text);

// The Windows major version as the service tells it apart: 5 to 8 as reported, 9 for any other
// (newer) version, and for a version that cannot be read.
std::uint32_t windowsMajorVersion();
// The same mapping of a reported major version.
std::uint32_t windowsMajorVersionOf(std::uint32_t reported);

// Name of the service's event-log source.
inline constexpr const wchar_t* kEventLogSourceName = L"Corvisan Lumen Trace Service";
// The process-wide event-log handle of that source, opened on first use (null when neither the
// log nor a registered source could be had) and closed at process exit. Nothing is reported
// through it.
const HANDLE& eventLogSource();

}  // namespace corvisan
