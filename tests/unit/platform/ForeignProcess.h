// A process started past the platform layer, as any other program of the machine would be: the
// layer knows it only from /proc. It sleeps until the object ends it (killed and collected).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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
        if (posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = -1;
            return;
        }
        // The spawn returns while the kernel may still be laying out the new program's arguments
        // and environment: until then /proc shows them empty. Wait (at most 10 s) until it shows
        // them as the program has them; one that never does is ended, and is not started().
        std::string expected;
        for (const auto& entry : m_environment) expected += entry + '\0';
        const auto latest = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(procFile("cmdline").starts_with(m_argument + '\0') &&
                 procFile("environ") == expected)) {
            if (std::chrono::steady_clock::now() >= latest) {
                end();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ForeignProcess() { end(); }
    ForeignProcess(const ForeignProcess&) = delete;
    ForeignProcess& operator=(const ForeignProcess&) = delete;

    // Running, and shown in /proc with its arguments and environment.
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
    std::string procFile(const char* name) const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_argument;
    std::vector<std::string> m_environment;
    pid_t m_pid = -1;
};

}  // namespace orbex::platform::test
