// A service for the tests of the platform's Service Control Manager. It behaves as the system's
// service does (the stop control returns only once the body has ended and SERVICE_STOPPED is
// reported; custom controls are answered 120) and appends one line per event to the file
// "test-service.events" in the state root, which the tests read.
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "../ServiceEvents.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

// Guards g_stopRequested and g_bodyEnded, the handshake between the stop control in handler and
// the body in serviceMain.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stopRequested = false;
bool g_bodyEnded = false;
// Set by serviceMain. report needs it, and its address is the context that handler checks.
SERVICE_STATUS_HANDLE g_status = nullptr;

void event(const std::string& line) { orbex::test::appendServiceEvent("test-service.events", line); }

// Every report offers the same five controls. Stop 0x1, shutdown 0x4, power 0x40, session 0x80 and
// preshutdown 0x100 add up to 0x1C5.
void report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_SESSIONCHANGE |
                                SERVICE_ACCEPT_PRESHUTDOWN;
    SetServiceStatus(g_status, &status);
}

DWORD handler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
    // Only the context passed at registration, &g_status, is accepted.
    if (context != &g_status) return ERROR_INVALID_PARAMETER;
    switch (control) {
        // The stop request wakes serviceMain, then waits for the body to end before reporting
        // STOPPED. This gives the order "control stop", "main returns", "stopped reported". The
        // wait releases the mutex so that serviceMain can set g_bodyEnded.
        case SERVICE_CONTROL_STOP: {
            event("control stop");
            std::unique_lock lock(g_mutex);
            g_stopRequested = true;
            g_changed.notify_all();
            g_changed.wait(lock, [] { return g_bodyEnded; });
            lock.unlock();
            report(SERVICE_STOPPED);
            event("stopped reported");
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        case SERVICE_CONTROL_SESSIONCHANGE: {
            // eventData may be null, in which case the line ends in "null" instead of the size and
            // session ID.
            const auto* n = static_cast<const WTSSESSION_NOTIFICATION*>(eventData);
            event("session " + std::to_string(eventType) + " " +
                  (n ? std::to_string(n->cbSize) + " " + std::to_string(n->dwSessionId)
                     : std::string("null")));
            return NO_ERROR;
        }
        case SERVICE_CONTROL_POWEREVENT:
            event("power " + std::to_string(eventType) + (eventData ? " data" : " null"));
            // Only suspend and automatic resume are answered NO_ERROR. Any other power event is
            // logged but answered 120.
            return eventType == PBT_APMSUSPEND || eventType == PBT_APMRESUMEAUTOMATIC
                       ? NO_ERROR
                       : ERROR_CALL_NOT_IMPLEMENTED;
        case SERVICE_CONTROL_PRESHUTDOWN:
            event("preshutdown");
            return NO_ERROR;
        // Custom codes such as 200 are logged as "control <code>" and answered 120.
        default:
            event("control " + std::to_string(control));
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void serviceMain(DWORD argc, LPWSTR* argv) {
    std::string line = "main";
    for (DWORD i = 0; i < argc; ++i) line += " " + orbex::platform::toUtf8(argv[i]);
    event(line);
    // argv[0] is the service name. &g_status becomes the handler's context.
    g_status = RegisterServiceCtrlHandlerExW(argv[0], handler, &g_status);
    if (!g_status) {
        event("register failed " + std::to_string(GetLastError()));
        return;
    }
    report(SERVICE_RUNNING);
    event("running " + std::to_string(getpid()));
    std::unique_lock lock(g_mutex);
    // The body blocks here until a stop is requested. g_bodyEnded is set while the lock is still
    // held.
    g_changed.wait(lock, [] { return g_stopRequested; });
    event("main returns");
    g_bodyEnded = true;
    g_changed.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
    // The command line the service was started with, when its ImagePath gave arguments.
    if (argc > 1) {
        std::string line = "argv";
        for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
        event(line);
    }
    wchar_t name[] = L"OrbexTestService";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    // This fails when the program is not started by the service manager. That case is logged, as
    // 1063 when run by hand, and the program exits with 3.
    if (!StartServiceCtrlDispatcherW(table)) {
        event("dispatcher failed " + std::to_string(GetLastError()));
        return 3;
    }
    // Reached after serviceMain has returned and the stop control has reported STOPPED.
    event("dispatcher returned");
    return 0;
}
