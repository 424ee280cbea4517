// POSIX declarations of the Windows wait calls and event objects the system uses.
#pragma once

#include "platform/win32/base.h"

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_FAILED 0xFFFFFFFFu

struct SECURITY_ATTRIBUTES;

// Event objects: a manual-reset event stays signalled until ResetEvent; an auto-reset event is
// reset by the one wait it ends.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits on the clock of the layer (a test clock included) until the object is signalled: a process
// or its thread when the process has ended.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
