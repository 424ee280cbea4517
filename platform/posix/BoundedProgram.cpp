#include "BoundedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

extern char** environ;

namespace orbex::platform {
namespace {

// What is kept of each stream; the rest is read and dropped, so the program never blocks.
constexpr std::size_t kMaxKept = 1 << 20;

// The two ends of a pipe whose read end does not block (the program's end does).
class OutputPipe {
public:
    OutputPipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) {
            m_fds[0] = m_fds[1] = -1;
        } else {
            ::fcntl(m_fds[0], F_SETFL, ::fcntl(m_fds[0], F_GETFL) | O_NONBLOCK);
        }
    }
    ~OutputPipe() {
        closeWriteEnd();
        if (m_fds[0] >= 0) ::close(m_fds[0]);
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    bool made() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }
    void closeWriteEnd() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2];
};

// Reads what is there now; false once the stream has ended.
bool drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, std::min(static_cast<std::size_t>(n), kMaxKept - into.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

}  // namespace

ProgramRun runBoundedProgram(std::vector<std::string> args,
                             std::chrono::steady_clock::time_point deadline, int stopFd) {
    ProgramRun run;
    OutputPipe output;
    OutputPipe errors;
    if (!output.made() || !errors.made()) {
        run.errors = "no pipe for " + args[0];
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd(), 1);
    posix_spawn_file_actions_adddup2(&actions, errors.writeEnd(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    output.closeWriteEnd();
    errors.closeWriteEnd();
    if (spawned != 0) {
        run.errors = args[0] + " cannot be run";
        return run;
    }

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool outputOpen = true;
    bool errorsOpen = true;
    if (pidfd < 0) run.errors = args[0] + " cannot be watched";
    while (pidfd >= 0) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) {
            run.end = ProgramRun::End::TimedOut;
            break;
        }
        pollfd fds[] = {{pidfd, POLLIN, 0},
                        {outputOpen ? output.readEnd() : -1, POLLIN, 0},
                        {errorsOpen ? errors.readEnd() : -1, POLLIN, 0},
                        {stopFd, POLLIN, 0}};
        if (::poll(fds, std::size(fds), wait) < 0) {
            if (errno == EINTR) continue;
            run.errors = args[0] + " cannot be watched";
            break;
        }
        if (fds[3].revents != 0) {
            run.end = ProgramRun::End::Stopped;
            break;
        }
        if (fds[1].revents != 0) outputOpen = drain(output.readEnd(), run.output);
        if (fds[2].revents != 0) errorsOpen = drain(errors.readEnd(), run.errors);
        if (fds[0].revents != 0) {
            run.end = ProgramRun::End::Exited;
            break;
        }
    }
    // The program is not reaped yet, so its group still stands for it and what it started.
    ::kill(-pid, SIGKILL);
    if (run.end == ProgramRun::End::Exited) {
        drain(output.readEnd(), run.output);
        drain(errors.readEnd(), run.errors);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace orbex::platform
