// POSIX declarations of the Windows module, message-text, local-memory and page-memory calls the
// system makes.
#pragma once

#include <cstdarg>

#include "platform/win32/base.h"

using HLOCAL = HANDLE;

#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_RESOURCE_LANG_NOT_FOUND 15105L

// The path of the module's file; module null is the program itself.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary))

// Only system message texts (FORMAT_MESSAGE_FROM_SYSTEM) exist here, in English, with inserts
// left as they are. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a pointer to the
// pointer that receives a LocalAlloc'ed text, which the caller frees with LocalFree.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);
// Fills memory with zeros in a way the compiler cannot drop as a dead store; returns memory.
PVOID SecureZeroMemory(PVOID memory, SIZE_T bytes);

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define PAGE_READWRITE 0x04u
#define ERROR_INVALID_ADDRESS 487L

// Pages of their own, zero-filled, that VirtualFree gives back to the system at once. Served: a
// new region reserved and committed together (address null, MEM_COMMIT | MEM_RESERVE,
// PAGE_READWRITE) and the release of a whole region (size 0, MEM_RELEASE); anything else fails
// with ERROR_INVALID_PARAMETER.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

#define VER_PLATFORM_WIN32_NT 2

// Reports Windows 10.0 (build 19045) of the NT platform. The size field must be set to
// sizeof(OSVERSIONINFOW), else ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExW(LPOSVERSIONINFOW versionInfo);

// The folder for temporary files, ending with a path separator (TMPDIR, else /tmp/), and the
// system folder of the layer (system32 under the state root). Both return the length written
// without the terminating null, or the size needed when buffer is too small.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// Removes a file (never a folder: ERROR_ACCESS_DENIED, as on Windows); ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when there is none.
BOOL DeleteFileW(LPCWSTR fileName);
