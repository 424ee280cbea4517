#include "X11vncChild.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr const char* kFolderPrefix = "x11vnc-";

// Folders of helpers that are gone: a helper killed outright cannot remove its own.
void removeLeftovers(const fs::path& parent) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        const std::string digits = name.substr(std::strlen(kFolderPrefix));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t owner = static_cast<pid_t>(std::stol(digits));
        if (kill(owner, 0) == 0 || errno != ESRCH) continue;
        fs::remove_all(entry.path(), error);
    }
}

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<X11vncChild> X11vncChild::start(const std::string& display,
                                                const std::string& parent, std::string& why) {
    std::error_code error;
    fs::create_directories(parent, error);
    fs::permissions(parent, fs::perms::owner_all, error);
    removeLeftovers(parent);
    const std::string folder = parent + "/" + kFolderPrefix + std::to_string(getpid());
    fs::remove_all(folder, error);
    if (mkdir(folder.c_str(), 0700) != 0) {
        why = "cannot make the folder of x11vnc's socket";
        return nullptr;
    }
    const std::string socketPath = folder + "/rfb";
    // x11vnc opens an IPv6 port on all interfaces whatever -noipv6 says, unless its IPv6 port is
    // switched off by name; -rfbport 0 leaves it no TCP port. Not shared: each new connection of
    // the helper displaces the one before. No MIT-SHM: x11vnc is killed with the helper, which
    // would leave its shared-memory segments behind on every restart. No selection exchange: the
    // service has no use for the user's clipboard.
    std::vector<std::string> args = {"x11vnc",       "-display", display,  "-unixsock",
                                     socketPath,     "-rfbport", "0",      "-rfbportv6",
                                     "-1",           "-noipv6",  "-nopw",  "-forever",
                                     "-nevershared", "-noshm",   "-nosel", "-quiet"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t helper = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        why = "cannot start x11vnc";
        fs::remove_all(folder, error);
        return nullptr;
    }
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != helper) _exit(127);
        execvp("x11vnc", argv.data());
        _exit(127);
    }
    std::unique_ptr<X11vncChild> child(new X11vncChild(folder, pid));
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    for (int status = 0;;) {
        const int probe = child->connect();
        if (probe >= 0) {
            close(probe);
            return child;
        }
        if (child->ended(status)) {
            why = "x11vnc ended at its start";
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= limit) {
            why = "x11vnc does not take connections";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

X11vncChild::~X11vncChild() {
    if (!m_reaped) {
        kill(m_pid, SIGTERM);
        // x11vnc restores the display and ends within moments; one that does not is killed.
        for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::error_code error;
    fs::remove_all(m_folder, error);
}

int X11vncChild::connect() const { return connectTo(m_socket); }

bool X11vncChild::ended(int& status) {
    if (m_reaped) return true;
    m_reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
    return m_reaped;
}
