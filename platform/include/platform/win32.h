// The one include for every Windows call the system makes. On Windows it is the SDK; elsewhere it
// is our own declarations of exactly the types, constants and functions the system uses, served by
// platform/posix with the same names, signatures and error contract.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <setupapi.h>
#include <tlhelp32.h>
#include <userenv.h>
#include <wtsapi32.h>

// The clock and the waits that time-outs are measured on go through the test clock seam, as the
// POSIX layer's do, so the engine's timing tests run on this build too.
#include "platform/clockseam.h"
#define GetTickCount64 orbex::platform::seam::getTickCount64
#define GetTickCount orbex::platform::seam::getTickCount
#define GetSystemTime orbex::platform::seam::getSystemTime
#define GetLocalTime orbex::platform::seam::getLocalTime
#define GetSystemTimeAsFileTime orbex::platform::seam::getSystemTimeAsFileTime
#define Sleep orbex::platform::seam::sleep
#define WaitForSingleObject orbex::platform::seam::waitForSingleObject
#define select orbex::platform::seam::select
#else
#include "platform/win32/base.h"
#include "platform/win32/clock.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/service.h"
#include "platform/win32/winsock.h"
#include "platform/win32/pipe.h"
#include "platform/win32/sync.h"
#include "platform/win32/session.h"
#include "platform/win32/token.h"
#include "platform/win32/process.h"
#include "platform/win32/iphlp.h"
#include "platform/win32/adapters.h"
#include "platform/win32/library.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/dialog.h"
#include "platform/win32/setupapi.h"
#endif
