// A desktop nobody uses but that keeps changing: Xvfb on a display number it picks itself (so
// cases running at the same time never meet), with screen-painter drawing moving content on it.
// Both processes end with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../Support.h"

namespace orbex::test {

class VirtualDesktop {
public:
    VirtualDesktop(const std::string& painter, const std::string& geometry) {
        startServer(geometry);
        m_painter = std::make_unique<ChildProcess>(
            std::vector<std::string>{painter, "--display", m_display});
        if (!m_painter->started()) throw std::runtime_error("cannot start " + painter);
    }
    ~VirtualDesktop() {
        m_painter.reset();
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
        }
    }
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    // ":N", the value of DISPLAY for programs on this desktop.
    const std::string& display() const { return m_display; }

private:
    // Xvfb writes the number it took to the descriptor -displayfd names, once it accepts clients.
    void startServer(const std::string& geometry) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                                         "-screen",   "0",          geometry,
                                         "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&m_server, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (rc != 0) {
            close(ready[0]);
            m_server = -1;
            throw std::runtime_error("cannot start Xvfb");
        }
        std::string number;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
        m_display = ":" + number;
    }

    pid_t m_server = -1;
    std::string m_display;
    std::unique_ptr<ChildProcess> m_painter;
};

}  // namespace orbex::test
