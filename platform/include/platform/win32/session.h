// POSIX declarations of the Windows session calls the system makes, and the administration of the
// layer's session table that orbexplat and tests use.
//
// The session table lives in the registry under
// HKLM\SYSTEM\CurrentControlSet\Control\Terminal Server\OrbexSessions: one subkey per session id
// with "State" (WTS_CONNECTSTATE_CLASS), "Domain", "User", "Locked" and "Environment" (REG_MULTI_SZ
// of NAME=VALUE, e.g. DISPLAY=:99), and the value "ConsoleSession" on the table's key (0xFFFFFFFF:
// no session attached to the console). Session 0, the services' session, always exists and holds no
// user. A logon registers the session's logon process "winlogon.exe" under the subkey "Processes"
// (one subkey per process id, with "Name", "SessionId" and "Protected"); such a record is listed by
// WTSEnumerateProcessesW and Tool Help snapshots, opens with OpenProcess (its token is the
// logged-on user's token of that session) and runs until the session logs off. A protected record
// refuses PROCESS_ALL_ACCESS with ERROR_ACCESS_DENIED. Record ids start at 0x40000000, above any
// Linux pid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/service.h"  // session change events and their notification
#include "platform/win32/token.h"

#define WTS_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))

enum WTS_CONNECTSTATE_CLASS {
    WTSActive = 0,
    WTSConnected = 1,
    WTSConnectQuery = 2,
    WTSShadow = 3,
    WTSDisconnected = 4,
    WTSIdle = 5,
    WTSListen = 6,
    WTSReset = 7,
    WTSDown = 8,
    WTSInit = 9,
};

enum WTS_INFO_CLASS {
    WTSUserName = 5,
    WTSDomainName = 7,
    WTSConnectState = 8,
    WTSSessionInfoEx = 25,
};

struct WTS_PROCESS_INFOW {
    DWORD SessionId;
    DWORD ProcessId;
    LPWSTR pProcessName;
    PSID pUserSid;
};
using PWTS_PROCESS_INFOW = WTS_PROCESS_INFOW*;

#define WTS_SESSIONSTATE_UNKNOWN 0xFFFFFFFF
#define WTS_SESSIONSTATE_LOCK 0x00000000
#define WTS_SESSIONSTATE_UNLOCK 0x00000001

#define WINSTATIONNAME_LENGTH 32
#define USERNAME_LENGTH 20
#define DOMAIN_LENGTH 17

struct WTSINFOEX_LEVEL1_W {
    ULONG SessionId;
    WTS_CONNECTSTATE_CLASS SessionState;
    LONG SessionFlags;
    WCHAR WinStationName[WINSTATIONNAME_LENGTH + 1];
    WCHAR UserName[USERNAME_LENGTH + 1];
    WCHAR DomainName[DOMAIN_LENGTH + 1];
    LONGLONG LogonTime;
    LONGLONG ConnectTime;
    LONGLONG DisconnectTime;
    LONGLONG LastInputTime;
    LONGLONG CurrentTime;
    DWORD IncomingBytes;
    DWORD OutgoingBytes;
    DWORD IncomingFrames;
    DWORD OutgoingFrames;
    DWORD IncomingCompressedBytes;
    DWORD OutgoingCompressedBytes;
};

union WTSINFOEX_LEVEL_W {
    WTSINFOEX_LEVEL1_W WTSInfoExLevel1;
};

struct WTSINFOEXW {
    DWORD Level;
    WTSINFOEX_LEVEL_W Data;
};

// 0xFFFFFFFF when no session is attached to the console.
DWORD WTSGetActiveConsoleSessionId();
// Needs SeTcbPrivilege enabled in the caller's token (1314); ERROR_NO_TOKEN without a user.
BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token);
BOOL WTSEnumerateProcessesW(HANDLE server, DWORD reserved, DWORD version,
                            PWTS_PROCESS_INFOW* processInfo, DWORD* count);
BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass,
                                 LPWSTR* buffer, DWORD* bytesReturned);
void WTSFreeMemory(PVOID memory);
BOOL WTSDisconnectSession(HANDLE server, DWORD sessionId, BOOL wait);
// Locks the session attached to the console; fails with ERROR_NOT_SUPPORTED when there is none.
BOOL LockWorkStation();

namespace orbex::platform::sessions {

struct SessionRecord {
    DWORD id = 0;
    WTS_CONNECTSTATE_CLASS state = WTSDisconnected;
    std::wstring domain;
    std::wstring user;
    bool locked = false;
    std::vector<std::wstring> environment;
};

struct ProcessRecord {
    DWORD pid = 0;
    std::wstring name;
    DWORD sessionId = 0;
    bool protectedProcess = false;
};

// Changes of the table; each delivers the matching SERVICE_CONTROL_SESSIONCHANGE event to the
// running services that accept it, as the Service Control Manager would. They fail with
// GetLastError set (87: bad id or already in that state, 2: no such session).
// A logon creates the session with its winlogon.exe record and attaches it to the console before
// anyone is logged on in it (WTS_CONSOLE_CONNECT), then logs the user on (state active,
// WTS_SESSION_LOGON).
bool logon(DWORD id, const std::wstring& domain, const std::wstring& user,
           const std::vector<std::wstring>& environment);
bool logoff(DWORD id);
bool lock(DWORD id);
bool unlock(DWORD id);
// Attaches the session to the console (the session there before is disconnected).
bool connect(DWORD id);
bool disconnect(DWORD id);
// Sets a session's connection state without any notification (a session coming up or going down).
bool setState(DWORD id, WTS_CONNECTSTATE_CLASS state);

std::optional<SessionRecord> find(DWORD id);
std::vector<SessionRecord> list();

// Process records of the table (beside the real processes of the machine).
DWORD addProcessRecord(const std::wstring& name, DWORD sessionId, bool protectedProcess);
std::vector<ProcessRecord> processRecords();

// Listings of the machine's processes this process has made (WTSEnumerateProcessesW, Tool Help
// snapshots), for tests that count them.
std::uint64_t processListings();

}  // namespace orbex::platform::sessions
