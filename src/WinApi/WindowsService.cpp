/*
 * Implements the service base. registerService installs controlTrampoline with this object as
 * context and then runs the body on the calling thread. The Service Control Manager calls
 * handlerEx on its own thread to stop the body or to forward power, pre-shutdown and session
 * events. Status changes from both threads go through setState under the status lock.
 */
#include "WinApi/WindowsService.h"

#include "Control/PerformanceCounters.h"
#include "Control/RuntimeStateControl.h"
#include "Control/SessionEvent.h"
#include "WinApi/names.h"
#include "logging/FileLog.h"

namespace corvisan {

WindowsService::WindowsService(std::shared_ptr<RuntimeStateControl> control)
    : m_control(std::move(control)) {
    m_status.dwServiceType = SERVICE_WIN32;
    m_status.dwCurrentState = SERVICE_START_PENDING;
    m_status.dwControlsAccepted = kAcceptedControls;
    // The counter holds 32 bits: the seconds wrap in 2038, as the table's values do.
    PerformanceCounters::instance().set(static_cast<std::int32_t>(secondsSince1970()),
                                        "Orbexd.startedAt");
}

void WindowsService::fillServiceTable(LPSERVICE_MAIN_FUNCTIONW serviceMain) {
    // The entry's field is a non-const LPWSTR, hence the cast of the name.
    m_serviceTable[0].lpServiceName = const_cast<LPWSTR>(name());
    m_serviceTable[0].lpServiceProc = serviceMain;
    m_serviceTable[1] = SERVICE_TABLE_ENTRYW{};
}

void WindowsService::setSessionEventHandler(SessionChangeHandler* handler) {
    {
        std::lock_guard lock(m_statusLock);
        // Only the record changes here. The Service Control Manager learns the wider set with the
        // next setState, so call this before the state that should carry it is reported.
        m_status.dwControlsAccepted = kAcceptedWithSessions;
    }
    m_sessionHandler = handler;
}

bool WindowsService::registerService() {
    // this becomes the context that controlTrampoline casts back, so the object must outlive every
    // control.
    m_statusHandle = RegisterServiceCtrlHandlerExW(name(), &controlTrampoline, this);
    if (m_statusHandle == nullptr) return false;
    // run() blocks until the body has ended, so true is returned only afterwards.
    run();
    return true;
}

void WindowsService::setState(DWORD state) {
    std::lock_guard lock(m_statusLock);
    m_status.dwCurrentState = state;
    m_status.dwWin32ExitCode = NO_ERROR;
    if (m_statusHandle != nullptr) SetServiceStatus(m_statusHandle, &m_status);
}

bool WindowsService::reportDispatcherFailure() {
    // GetLastError is read first, so call this straight after the dispatcher call fails, before
    // any other call can change the last error.
    LOG_ERROR("StartServiceCtrlDispatcher failed with err code %s", winErrorName(GetLastError()));
    return false;
}

DWORD WINAPI WindowsService::controlTrampoline(DWORD control, DWORD eventType, LPVOID eventData,
                                               LPVOID context) {
    return static_cast<WindowsService*>(context)->handlerEx(control, eventType, eventData);
}

DWORD WindowsService::handlerEx(DWORD control, DWORD eventType, LPVOID eventData) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // stop() returns once the body has ended, so STOPPED is reported only after the body
            // is done.
            stop();
            setState(SERVICE_STOPPED);
            // Forgotten, not closed: later status calls do nothing.
            m_statusHandle = nullptr;
            return NO_ERROR;
        case SERVICE_CONTROL_POWEREVENT:
            if (m_control == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
            // Only suspend and automatic resume are handled. Any other power event type, such as
            // PBT_APMRESUMESUSPEND, gets ERROR_CALL_NOT_IMPLEMENTED.
            if (eventType == PBT_APMSUSPEND) {
                m_control->onSuspend();
                m_control->postEvent(SESSION_EVENT_CLIENT_SUSPEND, "");
                return NO_ERROR;
            }
            if (eventType == PBT_APMRESUMEAUTOMATIC) {
                m_control->onResume();
                m_control->postEvent(SESSION_EVENT_CLIENT_RESUME, "");
                return NO_ERROR;
            }
            return ERROR_CALL_NOT_IMPLEMENTED;
        case SERVICE_CONTROL_SESSIONCHANGE:
            if (m_sessionHandler == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
            return m_sessionHandler->onSessionChange(eventType, eventData);
        case SERVICE_CONTROL_PRESHUTDOWN:
            if (m_control == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
            m_control->postEvent(SESSION_EVENT_CLIENT_SHUTDOWN, "");
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

}  // namespace corvisan
