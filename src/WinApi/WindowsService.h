// Base class of a Windows service in one process: holds the status record and handle, fills the
// service table for the dispatcher, registers the control handler through a static trampoline,
// reports status changes and answers the service controls. Power events and the pre-shutdown
// control go to the runtime controller it is given; session changes to the registered handler.
// The concrete service (GlimService) supplies the name, the body and the stop.
#pragma once

#include <memory>
#include <mutex>

#include "platform/win32.h"

class RuntimeStateControl;

namespace corvisan {

class WindowsService {
public:
    // Receives SERVICE_CONTROL_SESSIONCHANGE; registered by the process entry, not owned.
    class SessionChangeHandler {
    public:
        virtual ~SessionChangeHandler() = default;
        virtual DWORD onSessionChange(DWORD eventType, LPVOID eventData) = 0;
    };

    // Accepted controls before and after a session-change handler is registered.
    static constexpr DWORD kAcceptedControls =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;
    static constexpr DWORD kAcceptedWithSessions =
        kAcceptedControls | SERVICE_ACCEPT_SESSIONCHANGE | SERVICE_ACCEPT_PRESHUTDOWN;

    // control may be empty: power events and pre-shutdown are then not passed on.
    explicit WindowsService(std::shared_ptr<RuntimeStateControl> control);
    WindowsService(const WindowsService&) = delete;
    WindowsService& operator=(const WindowsService&) = delete;
    // The status handle is never closed: the Service Control Manager owns it.
    virtual ~WindowsService() = default;

    virtual const wchar_t* name() const = 0;
    // The service body; returns when it has ended.
    virtual void run() = 0;
    // Ends the body and returns once it has ended.
    virtual void stop() = 0;
    virtual DWORD handlerEx(DWORD control, DWORD eventType, LPVOID eventData);

    // Entry 0: this service's name and main function; entry 1 ends the table.
    void fillServiceTable(LPSERVICE_MAIN_FUNCTIONW serviceMain);
    SERVICE_TABLE_ENTRYW* serviceTable() { return m_serviceTable; }
    void setSessionEventHandler(SessionChangeHandler* handler);
    // Registers the control handler and, when that succeeds, runs the body.
    bool registerService();
    // Sets the current state (exit code 0) and reports it when a status handle is held.
    void setState(DWORD state);
    // Logs and reports the dispatcher's failure; answers false.
    bool reportDispatcherFailure();

    // A copy: the service thread and the control handler report states from two threads.
    SERVICE_STATUS status() const {
        std::lock_guard lock(m_statusLock);
        return m_status;
    }

    // The HANDLER_FUNCTION_EX given to the Service Control Manager; context is the service.
    static DWORD WINAPI controlTrampoline(DWORD control, DWORD eventType, LPVOID eventData,
                                          LPVOID context);

protected:
    const std::shared_ptr<RuntimeStateControl>& control() const { return m_control; }

private:
    mutable std::mutex m_statusLock;
    SERVICE_STATUS m_status{};
    SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
    SERVICE_TABLE_ENTRYW m_serviceTable[2]{};
    SessionChangeHandler* m_sessionHandler = nullptr;
    std::shared_ptr<RuntimeStateControl> m_control;
};

}  // namespace corvisan
