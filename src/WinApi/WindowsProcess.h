// The service's own process (a real handle and a primary copy of its token) and the process
// operations that start the capture helper in the console session.
#pragma once

#include <string>

#include "platform/win32.h"

namespace corvisan {

// One listing of the processes of the active console session, in which several names can be
// looked up: listing every process of the machine is the costly part of a lookup.
class ConsoleProcesses {
public:
    // Lists the processes; the listing is empty without a console session or when it fails.
    ConsoleProcesses();
    ~ConsoleProcesses();
    ConsoleProcesses(const ConsoleProcesses&) = delete;
    ConsoleProcesses& operator=(const ConsoleProcesses&) = delete;

    // The first listed process of that name (ASCII letters compared without case), opened with
    // all access; INVALID_HANDLE_VALUE when there is none, or when a match may not be opened
    // (access denied ends the search).
    HANDLE open(const std::string& name) const;

private:
    DWORD m_console = 0xFFFFFFFF;
    WTS_PROCESS_INFOW* m_processes = nullptr;
    DWORD m_count = 0;
};

class WindowsProcess {
public:
    WindowsProcess();
    virtual ~WindowsProcess();
    WindowsProcess(const WindowsProcess&) = delete;
    WindowsProcess& operator=(const WindowsProcess&) = delete;

    // The first process of that name in the active console session, from a listing of its own
    // (ConsoleProcesses::open).
    static HANDLE findProcessInSession(const std::string& name);
    // The first process of that name in any session (Tool Help order).
    static HANDLE findProcess(const std::string& name);
    // Starts application on the desktop "Winsta0\default" with the token, detached, with the
    // environment block (wide) when one is given. On failure both outputs are all ones.
    static void createProcessAsUser(HANDLE token, const std::wstring& application,
                                    const std::wstring& commandLine, LPVOID environment,
                                    HANDLE& process, DWORD& processId);

    // "DOMAIN\user" of the process token's user and owner.
    std::string userSid() const;
    std::string ownerSid() const;

    HANDLE process() const { return m_process; }
    HANDLE token() const { return m_token; }

private:
    HANDLE m_process = nullptr;
    HANDLE m_token = nullptr;
};

}  // namespace corvisan
