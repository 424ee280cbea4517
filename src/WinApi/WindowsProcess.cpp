/*
 * Finds, opens and starts processes for the service. WindowsProcess opens a handle and a primary
 * token duplicate of its own process when it is built, and reads SIDs through a temporary
 * WindowsAccessToken over that token. Lookups go by executable name with ASCII-only case folding.
 * findProcess searches all processes in a Toolhelp snapshot; findProcessInSession uses
 * ConsoleProcesses to search only the active console session, read from a WTS enumeration.
 * createProcessAsUser starts a detached program under a given token and reports failure through an
 * invalid handle and id.
 */
#include "WinApi/WindowsProcess.h"

#include <vector>

#include "Control/PerformanceCounters.h"
#include "WinApi/WindowsAccessToken.h"
#include "logging/FileLog.h"

namespace corvisan {
namespace {

// Each byte widened as a signed value, as the names are passed in.
std::wstring widen(const std::string& name) {
    std::wstring wide;
    for (char c : name) wide += static_cast<wchar_t>(static_cast<signed char>(c));
    return wide;
}

bool equalIgnoringAsciiCase(const wchar_t* a, const std::wstring& b) {
    // Only A to Z are folded. Both strings must also end together: "app.exe" against "app.ex"
    // fails on length alone.
    const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    std::size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return a[i] == L'\0' && i == b.size();
}

}  // namespace

WindowsProcess::WindowsProcess() {
    // A real handle to the own process; like every handle of the service, never inherited.
    m_process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &opened)) {
        opened = nullptr;
        LOG_ERROR("failed to open access token, error %08x", static_cast<unsigned>(GetLastError()));
    }
    // If opening the token failed, opened is null, so this duplicate fails as well and m_token
    // stays null.
    if (!DuplicateTokenEx(opened, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                          &m_token)) {
        m_token = nullptr;
    }
    if (WindowsAccessToken::isValidHandle(opened)) CloseHandle(opened);
}

WindowsProcess::~WindowsProcess() {
    if (WindowsAccessToken::isValidHandle(m_process)) CloseHandle(m_process);
    if (WindowsAccessToken::isValidHandle(m_token)) CloseHandle(m_token);
}

ConsoleProcesses::ConsoleProcesses() : m_console(WTSGetActiveConsoleSessionId()) {
    // 0xFFFFFFFF means no session is attached to the console. The list then stays empty and open()
    // finds nothing.
    if (m_console == 0xFFFFFFFF) return;
    // The arguments are reserved 0 and version 1. The list returned here is freed by the
    // destructor.
    if (!WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &m_processes, &m_count)) {
        m_processes = nullptr;
        m_count = 0;
    }
}

ConsoleProcesses::~ConsoleProcesses() {
    if (m_processes) WTSFreeMemory(m_processes);
}

HANDLE ConsoleProcesses::open(const std::string& name) const {
    const std::wstring wanted = widen(name);
    for (DWORD i = 0; i < m_count; ++i) {
        const WTS_PROCESS_INFOW& p = m_processes[i];
        // Skips processes outside the console session, as well as entries that have no name.
        if (p.SessionId != m_console || !p.pProcessName ||
            !equalIgnoringAsciiCase(p.pProcessName, wanted)) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, p.ProcessId);
        if (process) {
            // The handle is returned only when its process id matches the listed one. Otherwise it
            // is closed and the search moves on.
            if (GetProcessId(process) == p.ProcessId) return process;
            CloseHandle(process);
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            // Access denied on a matching name ends the whole search, so later processes with the
            // same name are not tried.
            break;
        }
    }
    return INVALID_HANDLE_VALUE;
}

HANDLE WindowsProcess::findProcessInSession(const std::string& name) {
    return ConsoleProcesses().open(name);
}

HANDLE WindowsProcess::findProcess(const std::string& name) {
    const std::wstring wanted = widen(name);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    HANDLE found = INVALID_HANDLE_VALUE;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        // Only the first matching name is tried. If opening it fails, the result stays
        // INVALID_HANDLE_VALUE.
        if (!equalIgnoringAsciiCase(entry.szExeFile, wanted)) continue;
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process) {
            found = process;
        } else {
            LOG_ERROR("failed to open process %s with all access (err: %d)", name.c_str(),
                      static_cast<int>(GetLastError()));
        }
        break;
    }
    CloseHandle(snapshot);
    return found;
}

void WindowsProcess::createProcessAsUser(HANDLE token, const std::wstring& application,
                                         const std::wstring& commandLine, LPVOID environment,
                                         HANDLE& process, DWORD& processId) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring desktop = L"Winsta0\\default";
    // lpDesktop points into desktop, which lives until the call returns.
    startup.lpDesktop = desktop.data();
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');  // the call may write into the command line
    PROCESS_INFORMATION info{};
    // The environment block, when given, is taken as wide characters. Without one, no flag is
    // added.
    const DWORD flags = DETACHED_PROCESS | (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
    if (CreateProcessAsUserW(token, application.c_str(), line.data(), nullptr, nullptr, FALSE,
                             flags, environment, nullptr, &startup, &info)) {
        // The thread handle is closed here. The caller owns the process handle returned.
        CloseHandle(info.hThread);
        process = info.hProcess;
        processId = info.dwProcessId;
        return;
    }
    const DWORD error = GetLastError();
    LOG_ERROR("Error %u Creating process [%ls]", static_cast<unsigned>(error), application.c_str());
    PerformanceCounters::instance().add(1, "WinProc.createProcess");
    SetLastError(error);  // the caller reads the creation's code
    process = INVALID_HANDLE_VALUE;
    // On failure the caller gets INVALID_HANDLE_VALUE and id 0xFFFFFFFF, with the creation's error
    // still available through GetLastError.
    processId = 0xFFFFFFFF;
}

// Each call duplicates m_token into a temporary holder, which closes that duplicate once the SID
// has been read.
std::string WindowsProcess::userSid() const { return WindowsAccessToken(m_token).userSid(); }
std::string WindowsProcess::ownerSid() const { return WindowsAccessToken(m_token).ownerSid(); }

}  // namespace corvisan
