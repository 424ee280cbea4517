// The scripted service of the wizard's tests (SetupPipeService.cpp), registered as "orbexd" with
// the platform's Service Control Manager: its script, its state, and the service held in
// SERVICE_STOP_PENDING (it has answered the stop control and goes on running until it is killed),
// the state in which the wizard waits for the service to stop.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../Support.h"
#include "platform/win32.h"

namespace orbex::wizard::test {

// The steps of the scripted service's next start, in the state root.
inline void writeServiceScript(const std::filesystem::path& root,
                               const std::vector<std::string>& steps) {
    std::ofstream out(root / "setup-pipe-service.script", std::ios::trunc);
    for (const std::string& step : steps) out << step << '\n';
}

inline SERVICE_STATUS_PROCESS queryService(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                         sizeof status, &needed);
    return status;
}

inline bool serviceReaches(SC_HANDLE service, DWORD state) {
    return orbex::test::eventually([&] { return queryService(service).dwCurrentState == state; });
}

// Hexadecimal text of the bytes, for a script's "message" step.
inline std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// Starts the stopped scripted service and stops it, which leaves it stopping; meanwhile it
// follows `whileStopping`, and its next start follows `next`. The process id of the stopping
// service; 0 when it did not get there.
inline DWORD holdStopPending(SC_HANDLE service, const std::filesystem::path& root,
                             const std::vector<std::string>& next,
                             const std::vector<std::string>& whileStopping = {}) {
    std::vector<std::string> steps = {"stop-returns-early"};
    steps.insert(steps.end(), whileStopping.begin(), whileStopping.end());
    writeServiceScript(root, steps);
    SERVICE_STATUS status{};
    if (!StartServiceW(service, 0, nullptr) || !serviceReaches(service, SERVICE_RUNNING) ||
        !ControlService(service, SERVICE_CONTROL_STOP, &status) ||
        !serviceReaches(service, SERVICE_STOP_PENDING)) {
        return 0;
    }
    writeServiceScript(root, next);
    return queryService(service).dwProcessId;
}

}  // namespace orbex::wizard::test
