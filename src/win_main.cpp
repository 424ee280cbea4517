// The process entry of the service program `orbexd`: prepares the process, hands the main thread
// to the Service Control Manager's dispatcher and, when there is none (the program was started by
// hand), runs the service body on the main thread as a console program.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>

#include "Control/RuntimeState.h"
#include "GlimSessionEventHandler.h"
#include "WinApi/win_registry.h"
#include "common/LogFacility.h"
#include "logging/FileLog.h"
#include "logging/LibraryLog.h"
#include "platform/childexits.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

constexpr WORD kWinsockVersion = 0x0202;
constexpr const wchar_t* kDebugStartSleepValue = L"DebugStartSleep";

// Static initialisation builds the runtime state and sets the log path before main runs.
const bool g_logStarted = (RuntimeState::instance().startLog(), true);

// The abort line's tag, made before any signal can come.
const std::string g_abortTag = FileLog::locationTag(FILELOG_LOCATION);

// Runs inside the signal, on whichever thread aborts, maybe while it holds the log's or the
// recorder connection's lock: the line goes straight to the log file with calls that are safe
// there, and is not sent to the recorder (that send takes locks and allocates).
void onAbortSignal(int signal) {
    FileLog::writeFromSignalHandler("error", g_abortTag.c_str(), "Process Aborting, Signal ",
                                    static_cast<unsigned>(signal));
}

// A diagnostic pause before the dispatcher starts, so a debugger can be attached.
void debugStartSleep(RuntimeState& state) {
    corvisan::RegistryKey serviceKey =
        state.m_settingsKey.subkey(ConfigurationFile::kServiceKeyName);
    corvisan::RegistryValueIO value = serviceKey.value(kDebugStartSleepValue);
    if (!value.queryDword()) return;
    const std::uint64_t ms = static_cast<std::uint64_t>(value.number()) * 1000;
    Sleep(static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1)));
}

// The body of the entry, whichever form of it the platform calls.
int serviceEntry(const std::string& programName) {
    static_cast<void>(g_logStarted);
    // Whoever started the program may have had child exits discarded; the service reads them.
    orbex::platform::keepChildExits();
    WSADATA winsock{};
    if (WSAStartup(kWinsockVersion, &winsock) != 0) return -1;
    std::signal(SIGABRT, &onAbortSignal);
    kw::LogFacility::init(programName);
    kw::LogFacility::setVerbose(true);
    LibraryLog::install();

    RuntimeState& state = RuntimeState::instance();
    debugStartSleep(state);
    GlimService& service = state.m_service;
    // Made before the dispatcher starts, so that a user already at the console counts as a logon.
    corvisan::GlimSessionEventHandler sessionHandler(state.m_control->modes());
    service.setSessionEventHandler(&sessionHandler);
    service.fillServiceTable(&GlimService::serviceMain);
    if (!StartServiceCtrlDispatcherW(service.serviceTable())) {
        service.reportDispatcherFailure();
        kw::LogFacility::echoOn();
        LOG_WARNING("Could not connect to service controller %ls.  Running as a command line",
                    service.name());
        service.run();
    }
    WSACleanup();
    return 0;
}

}  // namespace

// The Windows build links the wide-character entry; the POSIX build enters through main.
int wmain(int argc, wchar_t** argv) {
    return serviceEntry(argc > 0 ? orbex::platform::toUtf8(argv[0]) : std::string());
}

int main(int argc, char** argv) { return serviceEntry(argc > 0 ? argv[0] : ""); }
