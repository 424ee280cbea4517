// POSIX declarations of the Windows process calls the system makes.
//
// Processes are the real processes of the machine (/proc) plus the process records of the session
// table (platform/win32/session.h). A process's name is the file name of the program it was
// started under (its first argument), its session the ORBEX_SESSION_ID of its environment (0 when
// absent): CreateProcessAsUserW sets it from the token, so a process and its children belong to
// the session whose token started them. It also sets ORBEX_SESSION_ROOT: a process started under
// another state root belongs to that root's machine and is not listed here. The exit code of a
// process that is not a child of the caller cannot be read: it is 0 once the process has ended, or
// the code given to TerminateProcess.
#pragma once

#include "platform/win32/token.h"

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_CREATE_THREAD 0x0002u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_DUP_HANDLE 0x0040u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS 0x001F0FFFu

#define THREAD_TERMINATE 0x0001u

#define STILL_ACTIVE 259u

#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

#define ERROR_NO_MORE_FILES 18L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_DIRECTORY 267L

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Spawns the program (the application path, else the command line's first argument searched in
// PATH) with the command line split by the Windows rules. The token must be a primary token of a
// session that can take processes (233 while the session is being set up or torn down). Handles
// are never inherited; a detached process gets a session of its own and no standard streams.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                          DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
DWORD GetProcessId(HANDLE process);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

// A handle on a thread of this process (ERROR_INVALID_PARAMETER for one that does not exist).
HANDLE OpenThread(DWORD desiredAccess, BOOL inheritHandle, DWORD threadId);
// Ends the blocking pipe call (ConnectNamedPipe, ReadFile) the thread is in now with
// ERROR_OPERATION_ABORTED; ERROR_NOT_FOUND when it is in none. Needs THREAD_TERMINATE.
BOOL CancelSynchronousIo(HANDLE thread);

// Tool Help.
#define TH32CS_SNAPPROCESS 0x00000002u

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
