// The service's own process (a real handle and a primary copy of its token) and the process
// operations that start the capture helper in the console session.
#pragma once

#include <string>

#include "platform/win32.h"

namespace corvisan {

class WindowsProcess {
public:
    WindowsProcess();
    virtual ~WindowsProcess();
    WindowsProcess(const WindowsProcess&) = delete;
    WindowsProcess& operator=(const WindowsProcess&) = delete;

    // The first process of that name (ASCII letters compared without case) in the active console
    // session, opened with all access; INVALID_HANDLE_VALUE when there is none, or when a match
    // may not be opened (access denied ends the search).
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
