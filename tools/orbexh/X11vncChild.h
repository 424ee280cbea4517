// The VNC server that reads the screen for the helper: x11vnc, run as the helper's child on the
// helper's display, reachable only through a unix socket in a folder of the helper's own that no
// other user may enter (no TCP or IPv6 port, no password: the folder is the gate). Owned by the
// helper's main for its whole run; x11vnc ends with it, also when the helper is killed (the kernel
// sends x11vnc SIGKILL when its parent dies), and the folder goes with a helper that ends itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class X11vncChild {
public:
    // Starts x11vnc in a new folder under parent and waits, up to a bound, until its socket takes
    // connections. None, with why, when it cannot be started or does not come up. Folders left by
    // helpers that were killed are removed first.
    static std::unique_ptr<X11vncChild> start(const std::string& display, const std::string& parent,
                                              std::string& why);
    ~X11vncChild();
    X11vncChild(const X11vncChild&) = delete;
    X11vncChild& operator=(const X11vncChild&) = delete;

    // A new connection to x11vnc (a connected stream socket, close-on-exec); -1 when refused.
    int connect() const;
    // Whether x11vnc has ended; status is then its wait status.
    bool ended(int& status);
    pid_t pid() const { return m_pid; }
    const std::string& socketPath() const { return m_socket; }

private:
    X11vncChild(std::string folder, pid_t pid)
        : m_folder(std::move(folder)), m_socket(m_folder + "/rfb"), m_pid(pid) {}

    std::string m_folder;
    std::string m_socket;
    pid_t m_pid;
    bool m_reaped = false;
};
