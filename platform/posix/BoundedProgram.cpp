#include "BoundedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "ChildSignals.h"
#include "PipeFd.h"

extern char** environ;

namespace orbex::platform {
namespace {

// What is kept of each stream; the rest is read and dropped, so the program never blocks.
constexpr std::size_t kMaxKept = 1 << 20;
// The supervisor's stack: it makes a few system calls and waits for the program.
constexpr std::size_t kChildStackBytes = 64 * 1024;
// How long a killed group may take to be gone, and how often that is looked at.
constexpr int kGroupEndMs = 5000;
constexpr int kGroupEndPollMs = 5;

// The two ends of a pipe, both closed on exec.
class Pipe {
public:
    explicit Pipe(bool nonBlockingRead) {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) {
            m_fds[0] = m_fds[1] = -1;
        } else if (nonBlockingRead) {
            ::fcntl(m_fds[0], F_SETFL, ::fcntl(m_fds[0], F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pipe() {
        closeWriteEnd();
        if (m_fds[0] >= 0) ::close(m_fds[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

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

// The file execvp would run for name: name itself when it holds a slash, else the first
// executable file of that name in the folders of the PATH. Found before the child starts, which
// may not allocate.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    for (;;) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        const std::string file =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0) {
            return file;
        }
        if (colon == std::string_view::npos) return {};
        folders.remove_prefix(colon + 1);
    }
}

// Everything the supervisor and the program need, made before the supervisor starts. Both run in
// a copy of this process whose other threads may have held any lock at the copy: they make only
// calls that are safe in a signal handler. The two functions that run there are not instrumented
// by the address sanitizer, whose check before a call that does not return cannot place the
// supervisor's own stack and says so on the error output that the program inherits.
struct ProgramStart {
    const char* program;
    char** argv;
    char** envp;
    int input;
    int output;
    int errors;
    // Closed by the program's exec; carries the records below.
    int report;
    pid_t parent;
};

// What the report carries: from the program, the errno of a start that failed; from the
// supervisor, the wait status of the program's end.
struct Record {
    enum Kind : int { StartFailed = 1, Ended = 2 };
    int kind;
    int value;
};

void send(int report, Record::Kind kind, int value) {
    const Record record{kind, value};
    const ssize_t written = ::write(report, &record, sizeof record);
    static_cast<void>(written);
}

// Killed when the thread that started it ends; false when that parent has ended already.
bool diesWithParent(pid_t parent) {
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
}

[[noreturn, gnu::no_sanitize_address]] void runProgram(const ProgramStart& start,
                                                       pid_t supervisor) {
    if (!diesWithParent(supervisor)) ::_exit(127);
    ::execve(start.program, start.argv, start.envp);
    send(start.report, Record::StartFailed, errno);
    ::_exit(127);
}

// The supervisor: the leader of the program's group, which starts the program, collects its
// exit and hands the status on. The program's exit is kept for it (its child signal is at the
// default), whatever this process does with its own children's exits.
[[gnu::no_sanitize_address]] int superviseProgram(void* argument) {
    const ProgramStart& start = *static_cast<const ProgramStart*>(argument);
    if (!diesWithParent(start.parent) || ::setpgid(0, 0) != 0) ::_exit(127);
    if (::dup2(start.input, 0) < 0 || ::dup2(start.output, 1) < 0 || ::dup2(start.errors, 2) < 0) {
        send(start.report, Record::StartFailed, errno);
        ::_exit(127);
    }
    // Holds none of this process's descriptors (a socket it closes would stay open here), and
    // hands none on to the program; the report closes at the program's exec.
    const auto report = static_cast<unsigned>(start.report);
    ::syscall(SYS_close_range, 3u, report - 1, 0u);
    ::syscall(SYS_close_range, report + 1, ~0u, 0u);
    restoreDefaultSignals();
    const pid_t supervisor = ::getpid();
    const pid_t program = ::_Fork();
    if (program == 0) runProgram(start, supervisor);
    if (program < 0) {
        send(start.report, Record::StartFailed, errno);
        ::_exit(127);
    }
    int status = 0;
    pid_t collected;
    while ((collected = ::waitpid(program, &status, 0)) < 0 && errno == EINTR) {
    }
    if (collected == program) send(start.report, Record::Ended, status);
    ::_exit(0);
}

// The supervisor of a run, as its parent sees it. It never execs, so it reports its end by no
// signal (the exit signal that a program's exec would put back): no ignored child signal has the
// kernel discard its exit, and no other waiter takes it unless it asks for such children by
// name. It stays a zombie until collected here, and until then its process id, which is the
// group's id, is given to no other process.
class Supervisor {
public:
    // Starts it; false when it could not be started.
    bool start(ProgramStart& start) {
        std::vector<std::max_align_t> stack(kChildStackBytes / sizeof(std::max_align_t));
        int pidfd = -1;
        {
            const AllSignalsBlocked blocked;
            m_pid = ::clone(&superviseProgram, stack.data() + stack.size(), CLONE_PIDFD, &start,
                            &pidfd);
        }
        if (m_pid < 0) return false;
        m_pidfd = PipeFd(pidfd);
        // Made here as well, so the group stands before any kill of it, however soon.
        ::setpgid(m_pid, m_pid);
        return true;
    }
    pid_t pid() const { return m_pid; }
    int pidfd() const { return m_pidfd.get(); }

    // Whether its exit is still this run's to collect.
    bool uncollected() const {
        siginfo_t info{};
        return retried([&] {
                   return ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.get()), &info,
                                   WEXITED | WNOHANG | WNOWAIT | __WALL);
               }) == 0;
    }
    // Waits for its end; false when another waiter took it.
    bool collect() const {
        siginfo_t info{};
        return retried([&] {
                   return ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.get()), &info,
                                   WEXITED | __WALL);
               }) == 0;
    }

private:
    template <typename Call>
    static int retried(Call call) {
        int result;
        while ((result = call()) != 0 && errno == EINTR) {
        }
        return result;
    }

    pid_t m_pid = -1;
    PipeFd m_pidfd;
};

// A group's kill is only sent: the program, which the supervisor no longer waits for once both
// are killed, may still run for a while. Waits, at most kGroupEndMs, until no process of the group
// is left. Its id stays taken while any member remains, unreaped ones too, so meanwhile it names
// no other group; an unreaped one left to a parent that never reaps it runs no more either.
void awaitGroupEnd(pid_t group) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGroupEndMs);
    while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < end) {
        ::poll(nullptr, 0, kGroupEndPollMs);
    }
}

}  // namespace

ProgramRun runBoundedProgram(std::vector<std::string> args,
                             std::chrono::steady_clock::time_point deadline, int stopFd) {
    ProgramRun run;
    Pipe output(true);
    Pipe errors(true);
    Pipe report(true);
    const PipeFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!output.made() || !errors.made() || !report.made() || !input.valid()) {
        run.errors = "no pipe for " + args[0];
        return run;
    }
    const std::string program = findProgram(args[0]);
    if (program.empty()) {
        run.errors = args[0] + " cannot be run";
        return run;
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ProgramStart start{program.c_str(),   argv.data(),       environ,           input.get(),
                       output.writeEnd(), errors.writeEnd(), report.writeEnd(), ::getpid()};
    Supervisor supervisor;
    const bool started = supervisor.start(start);
    output.closeWriteEnd();
    errors.closeWriteEnd();
    report.closeWriteEnd();
    if (!started) {
        run.errors = args[0] + " cannot be run";
        return run;
    }

    bool outputOpen = true;
    bool errorsOpen = true;
    for (;;) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) {
            run.end = ProgramRun::End::TimedOut;
            break;
        }
        pollfd fds[] = {{supervisor.pidfd(), POLLIN, 0},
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
    // While the supervisor is not collected, its group stands for the program and what it started.
    const bool ours = supervisor.uncollected();
    if (ours) ::kill(-supervisor.pid(), SIGKILL);
    if (run.end == ProgramRun::End::Exited) {
        drain(output.readEnd(), run.output);
        drain(errors.readEnd(), run.errors);
    }
    // Written before the supervisor ended: a program's failed start, then how the program ended.
    Record records[2] = {};
    const ssize_t reported =
        ours && supervisor.collect() ? ::read(report.readEnd(), records, sizeof records) : 0;
    if (ours) awaitGroupEnd(supervisor.pid());
    const std::size_t count =
        reported > 0 ? static_cast<std::size_t>(reported) / sizeof(Record) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (records[i].kind == Record::StartFailed) {
            run.end = ProgramRun::End::Failed;
            run.errors = args[0] + " cannot be run";
            return run;
        }
        if (records[i].kind == Record::Ended && run.end == ProgramRun::End::Exited) {
            const int status = records[i].value;
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
    }
    if (run.end == ProgramRun::End::Exited) run.end = ProgramRun::End::Uncollected;
    return run;
}

}  // namespace orbex::platform
