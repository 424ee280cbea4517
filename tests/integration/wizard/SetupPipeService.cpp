// A scripted stand-in for the service, for the wizard's tests: started through the platform's
// Service Control Manager, it follows the file "setup-pipe-service.script" in the state root, one
// step a line, and appends what it did to "setup-pipe-service.events". Steps:
//   open                 open the setup pipe's client end (write only, as the service does)
//   message <hex>        write one message of exactly these bytes (none: an empty message)
//   repeat <n> <char>    write one message of n times the character
//   close                close the client end
//   stop-returns-early   answer the stop control before the body has ended (a faulty service)
//   on-signal            the steps after it follow once the process receives SIGUSR1 (a
//                        service that has a line to write at a moment the test chooses)
//   stay-pending         report SERVICE_START_PENDING and never RUNNING
// Started by hand instead: "write <hex>..." writes into the pipe as a process that is not the
// service; "squat" serves the pipe's name as another program would.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../ServiceEvents.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stopRequested = false;
bool g_bodyEnded = false;
bool g_stopReturnsEarly = false;
SERVICE_STATUS_HANDLE g_status = nullptr;

// The signal of the step "on-signal".
const sigset_t& signalled() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGUSR1);
        return s;
    }();
    return set;
}

void event(const std::string& line) {
    orbex::test::appendServiceEvent("setup-pipe-service.events", line);
}

void report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    SetServiceStatus(g_status, &status);
}

DWORD handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control != SERVICE_CONTROL_STOP) return ERROR_CALL_NOT_IMPLEMENTED;
    std::unique_lock lock(g_mutex);
    // The faulty service answers at once and goes on running until it is killed.
    if (g_stopReturnsEarly) {
        report(SERVICE_STOP_PENDING);
        return NO_ERROR;
    }
    g_stopRequested = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_bodyEnded; });
    report(SERVICE_STOPPED);
    return NO_ERROR;
}

std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

void writeMessage(HANDLE pipe, const std::string& bytes) {
    DWORD written = 0;
    const BOOL ok =
        WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    event("wrote " + std::to_string(bytes.size()) + (ok ? "" : " failed"));
}

// Runs the steps of the pipe's client end in order.
void runSteps(std::vector<std::string>::const_iterator step,
              std::vector<std::string>::const_iterator end) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (; step != end; ++step) {
        std::istringstream words(*step);
        std::string verb;
        words >> verb;
        if (verb == "open") {
            pipe = CreateFileA("\\\\.\\pipe\\PHSetup", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            event(pipe == INVALID_HANDLE_VALUE ? "open failed " + std::to_string(GetLastError())
                                               : "opened");
        } else if (verb == "message") {
            std::string hex;
            words >> hex;
            writeMessage(pipe, bytesOf(hex));
        } else if (verb == "repeat") {
            std::size_t count = 0;
            char c = 0;
            words >> count >> c;
            writeMessage(pipe, std::string(count, c));
        } else if (verb == "close") {
            CloseHandle(pipe);
            pipe = INVALID_HANDLE_VALUE;
            event("closed");
        }
    }
}

void serviceMain(DWORD, LPWSTR* argv) {
    g_status = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
    std::ifstream script(orbex::platform::stateRoot() / "setup-pipe-service.script");
    std::vector<std::string> steps;
    for (std::string line; std::getline(script, line);) steps.push_back(line);
    bool pending = false;
    for (const auto& step : steps) {
        if (step == "stop-returns-early") g_stopReturnsEarly = true;
        if (step == "stay-pending") pending = true;
    }
    report(pending ? SERVICE_START_PENDING : SERVICE_RUNNING);
    event("running " + std::to_string(getpid()));
    const auto onSignal = std::find(steps.begin(), steps.end(), "on-signal");
    runSteps(steps.begin(), onSignal);
    if (onSignal != steps.end()) {
        int received = 0;
        sigwait(&signalled(), &received);
        runSteps(onSignal + 1, steps.end());
    }
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_stopRequested; });
    g_bodyEnded = true;
    g_changed.notify_all();
    event("body ended");
}

// "write <hex>...": a writer that is not the service: writes the messages, then waits to be
// killed.
int writeAsAnyProcess(int argc, char** argv) {
    HANDLE pipe = CreateFileA("\\\\.\\pipe\\PHSetup", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    for (int i = 2; i < argc; ++i) writeMessage(pipe, bytesOf(argv[i]));
    pause();
    return 0;
}

// "squat": another program that serves the setup pipe's name first; waits to be killed.
int squat() {
    HANDLE pipe =
        CreateNamedPipeW(L"\\\\.\\pipe\\PHSetup", PIPE_ACCESS_INBOUND,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 2, 256, 256, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    pause();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked in every thread, so that the service's thread alone takes it, by sigwait.
    pthread_sigmask(SIG_BLOCK, &signalled(), nullptr);
    if (argc > 1 && std::string(argv[1]) == "write") return writeAsAnyProcess(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "squat") return squat();
    wchar_t name[] = L"orbexd";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 3;
}
