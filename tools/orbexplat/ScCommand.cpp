// orbexplat sc: create, start, stop, query, control, configure and delete services, in the manner
// of sc.exe ("binPath= <path>" with the blank after the equals sign; "binPath=<path>" also works).
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "Command.h"
#include "platform/text.h"

namespace {

using orbex::platform::fromUtf8;
using orbex::platform::toUtf8;
using orbexplat::sameWord;

// Prints the failing call's name with the system's text for the error. It returns the code so that
// each subcommand's result doubles as the process exit status.
int failed(const char* function, DWORD code) {
    std::printf("[SC] %s FAILED %u:\n\n%s\n\n", function, static_cast<unsigned>(code),
                orbexplat::systemMessage(code).c_str());
    return static_cast<int>(code);
}

// Every syntax error, whatever its cause, ends with ERROR_INVALID_PARAMETER.
int usageError() {
    std::printf("ERROR: Invalid syntax.\n");
    return ERROR_INVALID_PARAMETER;
}

// Owns a Service Control Manager handle.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle = nullptr) : m_handle(handle) {}
    // Closes only a non-null handle, so a failed OpenSCManagerW or OpenServiceW leaves nothing to
    // close.
    ~ScHandle() {
        if (m_handle) CloseServiceHandle(m_handle);
    }
    // Copying is forbidden so that exactly one owner closes each handle.
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SC_HANDLE m_handle;
};

// "name= value" options after the service name.
class NamedOptions {
public:
    // Reads args from index from onward, and each must contain '=' after its first character.
    // "binPath= C:\svc.exe" arrives as two arguments, "binPath=" and "C:\svc.exe", and the empty
    // value takes the next argument. "binPath=C:\a=b" splits at the first equals sign, giving the
    // value "C:\a=b". A final key with no value, or any argument without '=', fails the whole
    // parse.
    bool parse(const std::vector<std::string>& args, std::size_t from) {
        for (std::size_t i = from; i < args.size(); ++i) {
            const auto eq = args[i].find('=');
            if (eq == std::string::npos || eq == 0) return false;
            std::string key = args[i].substr(0, eq);
            std::string value = args[i].substr(eq + 1);
            if (value.empty()) {
                if (i + 1 >= args.size()) return false;
                value = args[++i];
            }
            m_options.emplace_back(std::move(key), std::move(value));
        }
        return true;
    }
    // Returns the first option whose key matches by sameWord, so of two "start=" options the
    // earlier one wins.
    std::optional<std::string> get(std::string_view name) const {
        for (const auto& [key, value] : m_options) {
            if (sameWord(key, name)) return value;
        }
        return std::nullopt;
    }
    // Returns false as soon as one stored option matches none of the known names; with no options
    // stored it returns true.
    bool onlyKnown(std::initializer_list<std::string_view> known) const {
        for (const auto& option : m_options) {
            bool found = false;
            for (auto k : known) found = found || sameWord(option.first, k);
            if (!found) return false;
        }
        return true;
    }

private:
    // Kept in command-line order, with duplicates all stored.
    std::vector<std::pair<std::string, std::string>> m_options;
};

// Only these three words are accepted; anything else gives no value, which callers turn into a
// syntax error.
std::optional<DWORD> startType(const std::string& text) {
    if (sameWord(text, "auto")) return SERVICE_AUTO_START;
    if (sameWord(text, "demand")) return SERVICE_DEMAND_START;
    if (sameWord(text, "disabled")) return SERVICE_DISABLED;
    return std::nullopt;
}

// Service states run from SERVICE_STOPPED, 1, to SERVICE_PAUSED, 7, so the table is indexed by
// state - 1, and 0 or anything above 7 prints UNKNOWN.
const char* stateName(DWORD state) {
    static const char* const kNames[] = {"STOPPED", "START_PENDING",    "STOP_PENDING",
                                         "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING",
                                         "PAUSED"};
    return state >= 1 && state <= 7 ? kNames[state - 1] : "UNKNOWN";
}

const char* typeName(DWORD type) {
    // The interactive-process bit is masked off first, so an interactive own-process service still
    // prints WIN32_OWN_PROCESS. SERVICE_WIN32 is the own and shared bits together.
    switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
        case SERVICE_WIN32_OWN_PROCESS:
            return "WIN32_OWN_PROCESS";
        case SERVICE_WIN32_SHARE_PROCESS:
            return "WIN32_SHARE_PROCESS";
        case SERVICE_WIN32:
            return "WIN32";
        default:
            return "UNKNOWN";
    }
}

// The layout follows sc.exe's; extended, used by queryex and start, adds the process id and an
// empty FLAGS line.
void printStatus(const std::string& name, const SERVICE_STATUS_PROCESS& s, bool extended) {
    const DWORD accepted = s.dwControlsAccepted;
    std::printf("\nSERVICE_NAME: %s\n", name.c_str());
    std::printf("        TYPE               : %x  %s\n", static_cast<unsigned>(s.dwServiceType),
                typeName(s.dwServiceType));
    std::printf("        STATE              : %u  %s\n", static_cast<unsigned>(s.dwCurrentState),
                stateName(s.dwCurrentState));
    // Each accepted-control bit is shown as its own word; for example, SERVICE_ACCEPT_STOP alone
    // prints STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN.
    std::printf("                                (%s, %s, %s)\n",
                accepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE",
                accepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? "PAUSABLE" : "NOT_PAUSABLE",
                accepted & SERVICE_ACCEPT_SHUTDOWN ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
    std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n",
                static_cast<unsigned>(s.dwWin32ExitCode), static_cast<unsigned>(s.dwWin32ExitCode));
    std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n",
                static_cast<unsigned>(s.dwServiceSpecificExitCode),
                static_cast<unsigned>(s.dwServiceSpecificExitCode));
    std::printf("        CHECKPOINT         : 0x%x\n", static_cast<unsigned>(s.dwCheckPoint));
    std::printf("        WAIT_HINT          : 0x%x\n", static_cast<unsigned>(s.dwWaitHint));
    if (extended) {
        std::printf("        PID                : %u\n", static_cast<unsigned>(s.dwProcessId));
        std::printf("        FLAGS              :\n");
    }
}

// Fills status in place at the SC_STATUS_PROCESS_INFO level, with a buffer of exactly one
// SERVICE_STATUS_PROCESS; the needed size is ignored and only the API's success is returned.
bool queryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                sizeof(status), &needed);
}

// Runs one operation on an opened service; the manager and service handles close afterwards.
template <class Body>
int withService(const std::string& name, DWORD access, Body body) {
    // Only SC_MANAGER_CONNECT is asked of the manager; the rights the operation needs are asked on
    // the service handle itself.
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return failed("OpenSCManager", GetLastError());
    // The service handle is declared after the manager, so it is destroyed, and closed, before the
    // manager.
    ScHandle service(OpenServiceW(manager.get(), fromUtf8(name).c_str(), access));
    if (!service) return failed("OpenService", GetLastError());
    // body gets the raw handle, valid only for this call, and its return value becomes the
    // command's result.
    return body(service.get());
}

// args[0] is the verb and args[1] the service name, so options begin at index 2. binPath is
// required, and start defaults to demand when absent.
int create(const std::vector<std::string>& args) {
    NamedOptions options;
    if (args.size() < 2 || !options.parse(args, 2) ||
        !options.onlyKnown({"binPath", "start", "DisplayName", "type"})) {
        return usageError();
    }
    const auto binPath = options.get("binPath");
    const auto start = startType(options.get("start").value_or("demand"));
    if (!binPath || !start) return usageError();
    // Creating needs SC_MANAGER_CREATE_SERVICE, so the manager is opened here rather than through
    // withService.
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return failed("OpenSCManager", GetLastError());
    // An absent or empty DisplayName reaches CreateServiceW as null rather than as an empty
    // string.
    const std::wstring display = fromUtf8(options.get("DisplayName").value_or(""));
    // Always creates an own-process service with normal error control, and with no load-order
    // group, dependencies or account; the handle is only checked and closed.
    ScHandle service(CreateServiceW(
        manager.get(), fromUtf8(args[1]).c_str(), display.empty() ? nullptr : display.c_str(),
        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, *start, SERVICE_ERROR_NORMAL,
        fromUtf8(*binPath).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return failed("CreateService", GetLastError());
    std::printf("[SC] CreateService SUCCESS\n");
    return 0;
}

// Every argument after the service name is passed to the service as a start argument.
int start(const std::vector<std::string>& args) {
    if (args.size() < 2) return usageError();
    return withService(args[1], SERVICE_START | SERVICE_QUERY_STATUS, [&](SC_HANDLE service) {
        // wide owns the converted strings and argv holds pointers into them, so wide must not
        // change after argv is built.
        std::vector<std::wstring> wide;
        for (std::size_t i = 2; i < args.size(); ++i) wide.push_back(fromUtf8(args[i]));
        std::vector<LPCWSTR> argv;
        for (const auto& w : wide) argv.push_back(w.c_str());
        // With no arguments, a null array and a count of zero are passed.
        if (!StartServiceW(service, static_cast<DWORD>(argv.size()),
                           argv.empty() ? nullptr : argv.data())) {
            return failed("StartService", GetLastError());
        }
        SERVICE_STATUS_PROCESS status{};
        // The status is printed only if the query succeeds; a failed query still leaves the start
        // reported as successful.
        if (queryStatus(service, status)) printStatus(args[1], status, true);
        return 0;
    });
}

// Sends one control and prints the status it returned. stop also takes "--wait <ms>": then it
// waits at most that long (real time) for the service to report SERVICE_STOPPED.
int control(const std::string& name, DWORD code, DWORD access, std::optional<DWORD> waitMs) {
    // SERVICE_QUERY_STATUS is added to the caller's access because the status is read again after
    // the control.
    return withService(name, access | SERVICE_QUERY_STATUS, [&](SC_HANDLE service) {
        SERVICE_STATUS status{};
        if (!ControlService(service, code, &status))
            return failed("ControlService", GetLastError());
        SERVICE_STATUS_PROCESS full{};
        // Without a wait the deadline is now, and the loop below ends after its first query
        // because waitMs is empty.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs.value_or(0));
        // queryStatus runs first in the condition, so full holds the latest status when the loop
        // ends. The loop polls every 20 ms until SERVICE_STOPPED or the deadline; with --wait 0
        // exactly one query runs.
        while (queryStatus(service, full) && waitMs && full.dwCurrentState != SERVICE_STOPPED &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        printStatus(name, full, false);
        // A wait that ran out before SERVICE_STOPPED prints the last status seen, then reports
        // ERROR_SERVICE_REQUEST_TIMEOUT.
        if (waitMs && full.dwCurrentState != SERVICE_STOPPED) {
            return failed("ControlService", ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        return 0;
    });
}

int stop(const std::vector<std::string>& args) {
    std::optional<DWORD> waitMs;
    // Accepts exactly "stop <name>" or "stop <name> --wait <ms>". "--wait" is compared exactly
    // here, not with sameWord.
    if (args.size() == 4 && args[2] == "--wait") {
        std::uint64_t ms = 0;
        for (char c : args[3]) {
            // Checking ms against 0xFFFFFFFF / 10 before multiplying keeps the sum small enough
            // for the final check. "4294967295" passes, "4294967296" fails below, and an eleventh
            // digit fails here.
            if (c < '0' || c > '9' || ms > 0xFFFFFFFFu / 10) return usageError();
            ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // An empty number never enters the loop, so it is rejected here.
        if (args[3].empty() || ms > 0xFFFFFFFFu) return usageError();
        waitMs = static_cast<DWORD>(ms);
    } else if (args.size() != 2) {
        return usageError();
    }
    return control(args[1], SERVICE_CONTROL_STOP, SERVICE_STOP, waitMs);
}

int controlCommand(const std::vector<std::string>& args) {
    // Takes exactly the service name and one control, given either as a name from the table or as
    // decimal digits.
    if (args.size() != 3) return usageError();
    struct Named {
        const char* name;
        DWORD code;
    };
    static const Named kNamed[] = {{"paramchange", SERVICE_CONTROL_PARAMCHANGE},
                                   {"netbindadd", SERVICE_CONTROL_NETBINDADD},
                                   {"netbindremove", SERVICE_CONTROL_NETBINDREMOVE},
                                   {"netbindenable", SERVICE_CONTROL_NETBINDENABLE},
                                   {"netbinddisable", SERVICE_CONTROL_NETBINDDISABLE},
                                   {"interrogate", SERVICE_CONTROL_INTERROGATE}};
    std::optional<DWORD> code;
    for (const auto& n : kNamed) {
        if (sameWord(args[2], n.name)) code = n.code;
    }
    if (!code) {
        DWORD value = 0;
        for (char c : args[2]) {
            // The bound is checked before each multiply, so once the value exceeds 1000 any
            // further digit is rejected. "10009" is accepted, while "10010" fails at its last
            // digit.
            if (c < '0' || c > '9' || value > 1000) return usageError();
            value = value * 10 + static_cast<DWORD>(c - '0');
        }
        // An empty argument skips the loop and would otherwise yield code 0.
        if (args[2].empty()) return usageError();
        code = value;
    }
    // The requested access follows the code: 128 and above are user-defined, interrogate and stop
    // have their own rights, and every other code asks for SERVICE_PAUSE_CONTINUE. For example,
    // "1" is SERVICE_CONTROL_STOP and asks for SERVICE_STOP.
    const DWORD access = *code >= 128                           ? SERVICE_USER_DEFINED_CONTROL
                         : *code == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                         : *code == SERVICE_CONTROL_STOP        ? SERVICE_STOP
                                                                : SERVICE_PAUSE_CONTINUE;
    // No wait is given, so the returned status is printed once.
    return control(args[1], *code, access, std::nullopt);
}

// extended chooses between the query and queryex layouts; only the service name may follow the
// verb.
int query(const std::vector<std::string>& args, bool extended) {
    if (args.size() != 2) return usageError();
    return withService(args[1], SERVICE_QUERY_STATUS, [&](SC_HANDLE service) {
        SERVICE_STATUS_PROCESS status{};
        if (!queryStatus(service, status)) return failed("QueryService", GetLastError());
        printStatus(args[1], status, extended);
        return 0;
    });
}

// At least one option must follow the name; unlike create, type is not accepted.
int config(const std::vector<std::string>& args) {
    NamedOptions options;
    if (args.size() < 3 || !options.parse(args, 2) ||
        !options.onlyKnown({"binPath", "start", "DisplayName"})) {
        return usageError();
    }
    // Options left out stay SERVICE_NO_CHANGE or null, so ChangeServiceConfigW keeps those
    // settings.
    DWORD start = SERVICE_NO_CHANGE;
    // An unknown start word fails before any handle is opened.
    if (const auto text = options.get("start")) {
        const auto type = startType(*text);
        if (!type) return usageError();
        start = *type;
    }
    const auto binPath = options.get("binPath");
    const auto display = options.get("DisplayName");
    return withService(args[1], SERVICE_CHANGE_CONFIG, [&](SC_HANDLE service) {
        // The wide strings live outside the call so the pointers passed stay valid; options that
        // were not given go in as null.
        const std::wstring path = binPath ? fromUtf8(*binPath) : L"";
        const std::wstring name = display ? fromUtf8(*display) : L"";
        if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE,
                                  binPath ? path.c_str() : nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, display ? name.c_str() : nullptr)) {
            return failed("ChangeServiceConfig", GetLastError());
        }
        std::printf("[SC] ChangeServiceConfig SUCCESS\n");
        return 0;
    });
}

// Asks only for the DELETE right; DeleteService marks the service for deletion, and the handles
// close on return.
int remove(const std::vector<std::string>& args) {
    if (args.size() != 2) return usageError();
    return withService(args[1], DELETE, [](SC_HANDLE service) {
        if (!DeleteService(service)) return failed("DeleteService", GetLastError());
        std::printf("[SC] DeleteService SUCCESS\n");
        return 0;
    });
}

// The verb is args[0], matched with sameWord; each subcommand gets the whole list, so the service
// name is args[1].
int runSc(const std::vector<std::string>& args) {
    if (args.empty()) return usageError();
    const std::string& verb = args[0];
    if (sameWord(verb, "create")) return create(args);
    if (sameWord(verb, "start")) return start(args);
    if (sameWord(verb, "stop")) return stop(args);
    if (sameWord(verb, "control")) return controlCommand(args);
    if (sameWord(verb, "query")) return query(args, false);
    if (sameWord(verb, "queryex")) return query(args, true);
    if (sameWord(verb, "config")) return config(args);
    if (sameWord(verb, "delete")) return remove(args);
    return usageError();
}

const orbexplat::Registration sc{
    {"sc",
     "sc create <name> binPath= <command line> [start= auto|demand|disabled] "
     "[DisplayName= <text>]\n"
     "  orbexplat sc start <name> [arguments] | stop <name> [--wait <ms>] | query|queryex <name>\n"
     "  orbexplat sc control <name> <code> | config <name> start= auto|demand|disabled | "
     "delete <name>",
     &runSc}};

}  // namespace
