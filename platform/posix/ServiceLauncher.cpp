/*
 * Starts a service process from a Windows-style command line and hands it the listening control
 * socket. splitCommandLine splits the line into the program and its arguments, and launchService
 * checks that the program can be executed. launchService then builds argv and an environment that
 * carries the state root, the control descriptor number and the service name. It double-forks so
 * the service runs in its own session with stdin from /dev/null, output appended to a .log file
 * next to the socket path, and the socket on kControlFd.
 */
#include "ServiceLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ChildSignals.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32/base.h"

extern char** environ;

namespace orbex::platform {

std::vector<std::string> splitCommandLine(std::wstring_view line) {
    std::vector<std::string> args;
    std::size_t pos = 0;
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    while (pos < line.size() && blank(line[pos])) ++pos;
    if (pos == line.size()) return args;
    std::wstring program;
    // The program name only honours quotes, not backslashes; an unclosed quote takes the rest of
    // the line.
    if (line[pos] == L'"') {
        const auto end = line.find(L'"', pos + 1);
        program = line.substr(pos + 1, end == std::wstring_view::npos ? end : end - pos - 1);
        pos = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        while (pos < line.size() && !blank(line[pos])) program += line[pos++];
    }
    args.push_back(toUtf8(program));
    for (;;) {
        while (pos < line.size() && blank(line[pos])) ++pos;
        if (pos >= line.size()) break;
        std::wstring arg;
        bool quoted = false;
        while (pos < line.size()) {
            const wchar_t c = line[pos];
            // A run of n backslashes before a quote gives n/2 backslashes, and an odd n makes that
            // quote literal: for a\\\"b, n is 3, giving one backslash and a quote, so a\"b.
            // Backslashes not followed by a quote are kept as they are.
            if (c == L'\\') {
                std::size_t n = 0;
                while (pos < line.size() && line[pos] == L'\\') ++n, ++pos;
                if (pos < line.size() && line[pos] == L'"') {
                    arg.append(n / 2, L'\\');
                    if (n % 2) arg += line[pos++];
                } else {
                    arg.append(n, L'\\');
                }
            } else if (c == L'"') {
                // Inside quotes, a doubled quote gives one literal quote and stays quoted, so
                // "a""b" becomes a"b.
                if (quoted && pos + 1 < line.size() && line[pos + 1] == L'"') {
                    arg += L'"';
                    pos += 2;
                } else {
                    quoted = !quoted;
                    ++pos;
                }
            } else if (blank(c) && !quoted) {
                break;
            } else {
                arg += c;
                ++pos;
            }
        }
        args.push_back(toUtf8(arg));
    }
    return args;
}

LONG launchService(const std::wstring& serviceName, const std::wstring& commandLine,
                   const UniqueFd& listener) {
    const std::vector<std::string> args = splitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) return ERROR_FILE_NOT_FOUND;
    if (access(args[0].c_str(), X_OK) != 0) {
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }

    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Inherited copies are dropped so the child sees exactly one of each of the variables set
        // below.
        if (entry.starts_with("ORBEX_SERVICE_") || entry.starts_with("ORBEX_PLATFORM_ROOT=")) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("ORBEX_PLATFORM_ROOT=" + stateRoot().string());
    env.push_back(std::string(channel::kControlFdVariable) + "=" +
                  std::to_string(channel::kControlFd));
    env.push_back(std::string(channel::kServiceNameVariable) + "=" + toUtf8(serviceName));
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    auto outputPath = channel::socketPath(serviceName);
    outputPath.replace_extension(".log");
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd output(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // The socket may not sit on the descriptor number it is to get.
    UniqueFd socket(fcntl(listener.get(), F_DUPFD_CLOEXEC, 10));
    if (!devNull || !output || !socket) return ERROR_NOT_ENOUGH_MEMORY;

    // Fork twice, so the service is nobody's child and leaves no zombie behind.
    pid_t middle = -1;
    {
        const AllSignalsBlocked blocked;
        middle = fork();
    }
    if (middle < 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (middle == 0) {
        // The new session detaches from any controlling terminal; the middle process then exits,
        // so the grandchild is reparented.
        setsid();
        if (fork() != 0) _exit(0);
        // dup2 clears close-on-exec on its targets, so these four descriptors are the ones meant
        // to survive execve.
        if (dup2(devNull.get(), 0) < 0 || dup2(output.get(), 1) < 0 || dup2(output.get(), 2) < 0 ||
            dup2(socket.get(), channel::kControlFd) < 0) {
            _exit(127);
        }
        // Closes any descriptor above the control socket that the child still holds.
        syscall(SYS_close_range, channel::kControlFd + 1, ~0u, 0);
        if (chdir("/") != 0) _exit(127);
        // As a service manager starts it: no signal ignored or blocked by whoever asked.
        restoreDefaultSignals();
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // Only the middle process is reaped, so success means the fork worked, not that execve did.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return ERROR_SUCCESS;
}

}  // namespace orbex::platform
