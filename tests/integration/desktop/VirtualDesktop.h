// A desktop nobody uses but that keeps changing: Xvfb on a display number of the process's own (so
// cases running at the same time never meet), with screen-painter drawing moving content on it
// until the case stops it or starts it anew. Xvfb keeps its screen in an XWD file in the folder the
// desk gives it (the X server's own picture of the screen, read without an X connection). Both
// processes end with the object.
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
    VirtualDesktop(const std::string& painter, const std::string& geometry,
                   const std::string& screenFolder)
        : m_painterProgram(painter) {
        startServer(geometry, screenFolder);
        m_screenFile = screenFolder + "/Xvfb_screen0";
        startPainting();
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
    // Ends the painter: from its end on the screen stays as it is.
    void stopPainting() { m_painter.reset(); }
    // Starts the painter, in place of the one painting (options: screen-painter's besides its
    // display).
    void startPainting(const std::vector<std::string>& options = {}) {
        m_painter.reset();
        std::vector<std::string> args = {m_painterProgram, "--display", m_display};
        args.insert(args.end(), options.begin(), options.end());
        m_painter = std::make_unique<ChildProcess>(args);
        if (!m_painter->started()) throw std::runtime_error("cannot start " + m_painterProgram);
    }
    // The XWD file that holds the screen.
    const std::string& screenFile() const { return m_screenFile; }

private:
    // A display number of this process's own: Xvfb does not always see the lock files of the
    // servers of other network namespaces on this machine, and would take the number of one of
    // them, whose socket file it then replaces.
    static std::string ownDisplay() {
        static int made = 0;
        return ":" + std::to_string(100 + (getpid() * 16 + made++) % 30000);
    }

    // Xvfb writes the number it took to the descriptor -displayfd names, once it accepts clients.
    void startServer(const std::string& geometry, const std::string& screenFolder) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> args = {
            "Xvfb",       ownDisplay(), "-displayfd", std::to_string(ready[1]),
            "-screen",    "0",          geometry,     "-fbdir",
            screenFolder, "-nolisten",  "tcp"};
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

    std::string m_painterProgram;
    pid_t m_server = -1;
    std::string m_display;
    std::string m_screenFile;
    std::unique_ptr<ChildProcess> m_painter;
};

}  // namespace orbex::test
