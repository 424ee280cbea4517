// POSIX declarations of the Windows wait calls the system makes.
#pragma once

#include "platform/win32/base.h"

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_FAILED 0xFFFFFFFFu

// Waits on the clock of the layer (a test clock included) until the object is signalled: a process
// or its thread when the process has ended.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
