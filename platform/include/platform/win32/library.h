// POSIX declarations of the Windows library-loading calls the system makes. The layer knows one
// module, "winsta.dll", whose export WinStationConnectW acts on the layer's session table; every
// other name fails with ERROR_MOD_NOT_FOUND (126).
#pragma once

#include <cstddef>

#include "platform/win32/base.h"

HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// Export of winsta.dll (not in the SDK headers; callers declare its type themselves): attaches the
// session to the console, where target (the console session, or 0xFFFFFFFF for none) was.
BOOLEAN WinStationConnectW(HANDLE server, ULONG sessionId, ULONG targetSessionId, LPCWSTR password,
                           BOOLEAN wait);

namespace orbex::platform {

// Loaded references not yet freed, over all modules (tests check that none leak).
std::size_t loadedLibraryReferences();
// Hides a module from LoadLibraryW, or only one of its exports from GetProcAddress (a machine
// without it); an empty export name hides the whole module.
void setModuleHidden(const wchar_t* module, const char* exportName, bool hidden);

}  // namespace orbex::platform
