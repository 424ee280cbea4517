// POSIX declarations of the Windows access-token calls the system makes.
//
// Tokens are simulated objects of the layer: a type (primary or impersonation), a session id, an
// account (domain and user, whose SID the layer derives from the names) and the privileges held,
// each enabled or not. The process's own token is one shared object: a process started by
// CreateProcessAsUserW takes the session and account of the token it was started with (passed to
// it in ORBEX_SESSION_ID and ORBEX_ACCOUNT); any other process runs as NT AUTHORITY\SYSTEM in
// session 0, with the privileges of the Local System account. Tokens of logged-on users
// (WTSQueryUserToken, the logon process of a session) hold the privileges of a standard user.
#pragma once

#include "platform/win32/base.h"
#include "platform/win32/registry.h"  // standard access rights, security attributes

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define TOKEN_QUERY_SOURCE 0x0010u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_ADJUST_GROUPS 0x0040u
#define TOKEN_ADJUST_DEFAULT 0x0080u
#define TOKEN_ADJUST_SESSIONID 0x0100u
#define TOKEN_ALL_ACCESS 0x000F01FFu

#define ERROR_BAD_TOKEN_TYPE 1349L
#define ERROR_BAD_IMPERSONATION_LEVEL 1346L
#define ERROR_BAD_LENGTH 24L

enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous = 0,
    SecurityIdentification = 1,
    SecurityImpersonation = 2,
    SecurityDelegation = 3,
};

enum TOKEN_TYPE {
    TokenPrimary = 1,
    TokenImpersonation = 2,
};

enum TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups = 2,
    TokenPrivileges = 3,
    TokenOwner = 4,
    TokenType = 8,
    TokenImpersonationLevel = 9,
    TokenSessionId = 12,
};

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;

#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_PRIVILEGE_REMOVED 0x00000004u

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};

struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

struct TOKEN_OWNER {
    PSID Owner;
};

enum SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup = 2,
    SidTypeDomain = 3,
    SidTypeAlias = 4,
    SidTypeWellKnownGroup = 5,
};
using PSID_NAME_USE = SID_NAME_USE*;

// The process handle must be GetCurrentProcess() or a handle from OpenProcess; the new handle
// refers to that process's token (the same object for every call on the own process).
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
BOOL DuplicateTokenEx(HANDLE existing, DWORD desiredAccess, LPSECURITY_ATTRIBUTES attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE newToken);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                         DWORD infoLength, PDWORD returnLength);
// TokenSessionId only: needs SeTcbPrivilege enabled in the caller's process token (else 1314) and
// a session of the session table (else 87).
BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                         DWORD infoLength);
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                           PDWORD returnLength);
BOOL LookupAccountSidA(LPCSTR systemName, PSID sid, LPSTR name, LPDWORD nameLength,
                       LPSTR domainName, LPDWORD domainLength, PSID_NAME_USE use);
// The SID as text (S-1-5-18); the text is LocalAlloc'ed and freed by the caller with LocalFree.
// 1337 for a SID that is not revision 1, 87 for a null argument.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);

// The environment of the token's session over the calling process's own (when inherit is set), as
// a block of wide NAME=VALUE strings ended by an empty one; freed with DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL DestroyEnvironmentBlock(LPVOID environment);
