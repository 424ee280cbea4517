// POSIX declarations of the Windows event-log calls the system makes. No event log exists here:
// OpenEventLogW finds none, and RegisterEventSourceW gives a handle to a source that nothing is
// ever reported through.
#pragma once

#include "platform/win32/base.h"

// Fails with ERROR_FILE_NOT_FOUND: there is no log to open. A server name other than null (the
// local computer) fails with ERROR_INVALID_PARAMETER.
HANDLE OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL CloseEventLog(HANDLE eventLog);
// A handle of the handle table, closed by DeregisterEventSource; null with
// ERROR_INVALID_PARAMETER for a remote server or a missing source name.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL DeregisterEventSource(HANDLE eventLog);
