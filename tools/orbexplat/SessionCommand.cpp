// orbexplat session and power: changes of the layer's session table and the power events, each
// delivered to the running services that accept it, as Windows would.
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "platform/scm.h"
#include "platform/text.h"

namespace {

namespace sessions = orbex::platform::sessions;
using orbexplat::sameWord;

// Writes the system's text for ERROR_INVALID_PARAMETER to standard error, and that code is also
// the exit status.
int usageError() {
    std::fprintf(stderr, "%s\n", orbexplat::systemMessage(ERROR_INVALID_PARAMETER).c_str());
    return ERROR_INVALID_PARAMETER;
}

// Rejects an empty string, characters left after the number, and values above 0xFFFFFFFE; id is
// written only on success.
bool parseId(const std::string& text, DWORD& id) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFEul) return false;
    id = static_cast<DWORD>(value);
    return true;
}

// The names follow WTS_CONNECTSTATE_CLASS from WTSActive, 0, to WTSInit, 9, so the state indexes
// the table directly.
const char* stateName(WTS_CONNECTSTATE_CLASS state) {
    static const char* const kNames[] = {"Active",       "Connected", "ConnectQuery", "Shadow",
                                         "Disconnected", "Idle",      "Listen",       "Reset",
                                         "Down",         "Init"};
    return state >= WTSActive && state <= WTSInit ? kNames[state] : "Unknown";
}

int list() {
    const DWORD console = WTSGetActiveConsoleSessionId();
    std::printf("%-8s %-13s %-8s %-20s %s\n", "ID", "STATE", "LOCKED", "USER", "CONSOLE");
    for (const auto& s : sessions::list()) {
        const std::string user =
            s.user.empty() ? "" : orbex::platform::toUtf8(s.domain + L"\\" + s.user);
        std::printf("%-8u %-13s %-8s %-20s %s\n", static_cast<unsigned>(s.id), stateName(s.state),
                    s.locked ? "yes" : "no", user.c_str(), s.id == console ? "*" : "");
    }
    return 0;
}

int runSession(const std::vector<std::string>& args) {
    if (args.empty()) return usageError();
    const std::string& verb = args[0];
    // list takes no operand. Every other verb needs an id, parsed before the verb is checked, so
    // "foo 1" and "lock x" both end as usage errors.
    if (sameWord(verb, "list")) return args.size() == 1 ? list() : usageError();
    DWORD id = 0;
    if (args.size() < 2 || !parseId(args[1], id)) return usageError();
    bool done = false;
    if (sameWord(verb, "logon")) {
        // logon <id> <domain> <user> [NAME=VALUE ...]: the session's environment
        if (args.size() < 4) return usageError();
        std::vector<std::wstring> environment;
        // Each NAME=VALUE must contain '=' and must not begin with it; since find succeeded the
        // string is non-empty, so args[i][0] is in range.
        for (std::size_t i = 4; i < args.size(); ++i) {
            if (args[i].find('=') == std::string::npos || args[i][0] == '=') return usageError();
            environment.push_back(orbex::platform::fromUtf8(args[i]));
        }
        done = sessions::logon(id, orbex::platform::fromUtf8(args[2]),
                               orbex::platform::fromUtf8(args[3]), environment);
    } else if (args.size() != 2) {
        return usageError();
    } else if (sameWord(verb, "logoff")) {
        done = sessions::logoff(id);
    } else if (sameWord(verb, "lock")) {
        done = sessions::lock(id);
    } else if (sameWord(verb, "unlock")) {
        done = sessions::unlock(id);
    } else if (sameWord(verb, "connect")) {
        done = sessions::connect(id);
    } else if (sameWord(verb, "disconnect")) {
        done = sessions::disconnect(id);
    } else {
        return usageError();
    }
    // On failure the last error code is printed as text and returned as the exit status.
    if (!done) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "%s\n", orbexplat::systemMessage(error).c_str());
        return static_cast<int>(error);
    }
    std::printf("%s\n", orbexplat::systemMessage(ERROR_SUCCESS).c_str());
    return 0;
}

// suspend and resume send SERVICE_CONTROL_POWEREVENT with their PBT event; preshutdown sends
// SERVICE_CONTROL_PRESHUTDOWN with event 0.
int runPower(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError();
    DWORD control = SERVICE_CONTROL_POWEREVENT;
    DWORD event = 0;
    if (sameWord(args[0], "suspend")) {
        event = PBT_APMSUSPEND;
    } else if (sameWord(args[0], "resume")) {
        event = PBT_APMRESUMEAUTOMATIC;
    } else if (sameWord(args[0], "preshutdown")) {
        control = SERVICE_CONTROL_PRESHUTDOWN;
    } else {
        return usageError();
    }
    // No event data is passed. The count of services reached is printed, and the command succeeds
    // even when it is zero.
    const int reached = orbex::platform::deliverServiceControl(control, event, nullptr, 0);
    std::printf("%d service(s) notified\n", reached);
    return 0;
}

const orbexplat::Registration session{
    {"session",
     "session list | logon <id> <domain> <user> [NAME=VALUE ...] | "
     "logoff|lock|unlock|connect|disconnect <id>",
     &runSession}};
const orbexplat::Registration power{{"power", "power suspend|resume|preshutdown", &runPower}};

}  // namespace
