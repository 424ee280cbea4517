// A process started past the platform layer, as any other program of the machine would be: the
// layer knows it only from /proc. It sleeps until the object ends it (killed and collected).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace orbex::platform::test {

class ForeignProcess {
public:
    // Runs /bin/sleep with firstArgument as its argument 0 and exactly that environment.
    ForeignProcess(std::string firstArgument, std::vector<std::string> environment)
        : m_argument(std::move(firstArgument)), m_environment(std::move(environment)) {
        std::string seconds = "600";
        std::vector<char*> argv{m_argument.data(), seconds.data(), nullptr};
        std::vector<char*> envp;
        for (auto& entry : m_environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // The spawn returns once the program has been loaded, so /proc already shows it.
        if (posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = -1;
        }
    }
    ~ForeignProcess() { end(); }
    ForeignProcess(const ForeignProcess&) = delete;
    ForeignProcess& operator=(const ForeignProcess&) = delete;

    bool started() const { return m_pid > 0; }
    DWORD pid() const { return static_cast<DWORD>(m_pid); }

    // Ends the process and collects it, so its id is gone from /proc.
    void end() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::string m_argument;
    std::vector<std::string> m_environment;
    pid_t m_pid = -1;
};

}  // namespace orbex::platform::test
