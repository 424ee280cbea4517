#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "Session.h"
#include "Sync.h"
#include "Token.h"
#include "platform/testing.h"
#include "platform/text.h"

namespace orbex::platform {
namespace {

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// What the spawn gave each child not yet reaped: /proc shows its name and session only once its
// program has been loaded, and the layer keeps them for the child's whole life.
struct ChildIdentity {
    std::wstring name;
    DWORD sessionId;
};
std::mutex g_identitiesMutex;
std::map<pid_t, ChildIdentity> g_identities;

void forgetChild(pid_t pid) {
    std::lock_guard lock(g_identitiesMutex);
    g_identities.erase(pid);
}

std::optional<ChildIdentity> childIdentity(pid_t pid) {
    std::lock_guard lock(g_identitiesMutex);
    auto it = g_identities.find(pid);
    if (it == g_identities.end()) return std::nullopt;
    return it->second;
}

// One real process, shared by every handle opened on it. The layer reaps the children it spawned,
// so their exit codes are known. Its pidfd polls readable once the process has ended, so a wait
// for it sleeps until then.
class ProcessObject : public Waitable {
public:
    ProcessObject(pid_t pid, int pidfd, bool child) : m_pid(pid), m_pidfd(pidfd), m_child(child) {}
    ~ProcessObject() override {
        if (m_pidfd >= 0) close(m_pidfd);
        if (m_child && !m_exited) {
            // Nobody will ask any more: reap it when it ends, so it leaves no zombie.
            std::thread([pid = m_pid] {
                waitpid(pid, nullptr, 0);
                forgetChild(pid);
            }).detach();
        }
    }

    pid_t pid() const { return m_pid; }

    bool signaled() override { return exited(); }
    int readyFd() const override { return m_pidfd; }

    bool exited() {
        std::lock_guard lock(m_mutex);
        if (m_exited) return true;
        if (m_child) {
            int status = 0;
            const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
            // A child collected by someone else (ECHILD) has ended all the same, but how it ended
            // is not known: never a success.
            if (reaped == 0 || (reaped < 0 && errno != ECHILD)) return false;
            forgetChild(m_pid);
            m_exitCode = reaped < 0          ? static_cast<DWORD>(ERROR_WAIT_NO_CHILDREN)
                         : WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                             : 128 + static_cast<DWORD>(WTERMSIG(status));
        } else {
            pollfd p{m_pidfd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            m_exitCode = 0;
        }
        if (m_terminatedWith) m_exitCode = *m_terminatedWith;
        m_exited = true;
        return true;
    }

    DWORD exitCode() {
        if (!exited()) return STILL_ACTIVE;
        std::lock_guard lock(m_mutex);
        return m_exitCode;
    }

    bool terminate(UINT code) {
        if (exited()) return false;
        std::lock_guard lock(m_mutex);
        if (syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) != 0) return false;
        m_terminatedWith = code;
        return true;
    }

private:
    const pid_t m_pid;
    const int m_pidfd;
    const bool m_child;
    std::mutex m_mutex;
    bool m_exited = false;
    DWORD m_exitCode = STILL_ACTIVE;
    std::optional<DWORD> m_terminatedWith;
};

// A process record of the session table: it runs while its record exists and cannot be ended.
// Nothing signals the removal of a record, so a wait looks at the table again and again.
class RecordProcessObject : public Waitable {
public:
    explicit RecordProcessObject(sessions::ProcessRecord record) : m_record(std::move(record)) {}
    const sessions::ProcessRecord& record() const { return m_record; }
    bool signaled() override { return !sessions::findProcessRecord(m_record.pid); }

private:
    sessions::ProcessRecord m_record;
};

// The thread handle CreateProcessAsUserW returns: signalled when the process has ended.
class ThreadObject : public Waitable {
public:
    explicit ThreadObject(std::shared_ptr<ProcessObject> process) : m_process(std::move(process)) {}
    bool signaled() override { return m_process->exited(); }
    int readyFd() const override { return m_process->readyFd(); }

private:
    std::shared_ptr<ProcessObject> m_process;
};

class SnapshotObject : public KernelObject {
public:
    explicit SnapshotObject(std::vector<ProcessInfo> entries) : m_entries(std::move(entries)) {}
    std::mutex mutex;
    std::size_t next = 0;
    const std::vector<ProcessInfo>& entries() const { return m_entries; }

private:
    std::vector<ProcessInfo> m_entries;
};

// The children spawned by this process, so every handle on one shares the reaped exit code.
std::mutex g_childrenMutex;
std::map<pid_t, std::weak_ptr<ProcessObject>> g_children;

std::shared_ptr<ProcessObject> childObject(pid_t pid) {
    std::lock_guard lock(g_childrenMutex);
    auto it = g_children.find(pid);
    if (it == g_children.end()) return nullptr;
    auto object = it->second.lock();
    if (!object) g_children.erase(it);
    return object;
}

// The kernel's mark in /proc/PID/stat of its own threads: they have no memory of their own, so
// their command line is empty and their environment cannot be read, which makes them processes of
// the services' session named by the kernel; their two files are not opened at all.
constexpr unsigned long kKernelThread = 0x00200000;

// Reads the processes' files under /proc for one listing or lookup: opens relative to one handle
// on /proc, one buffer for every file, and the state root looked up once, when a process names a
// session. A listing opens a few hundred files, so each read costs as few calls as it can.
class ProcReader {
public:
    // procFolder: a handle on /proc, or AT_FDCWD to open by the full path.
    explicit ProcReader(int procFolder) : m_folder(procFolder), m_buffer(4096) {}

    std::optional<ProcessInfo> read(DWORD pid) {
        const std::string dir = (m_folder == AT_FDCWD ? "/proc/" : "") + std::to_string(pid) + "/";
        const std::string_view stat = readFile(dir + "stat", false).value_or("");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
        // Fields 3 (state), 4 (parent), 9 (flags) and 20 (threads), after the name's parenthesis.
        std::string_view fields[18];
        std::size_t count = 0;
        for (std::size_t pos = close + 2; count < std::size(fields) && pos < stat.size();) {
            const std::size_t end = std::min(stat.find_first_of(" \n", pos), stat.size());
            fields[count++] = stat.substr(pos, end - pos);
            pos = end + 1;
        }
        // A process that has ended runs no more, even while its parent has not yet collected it.
        if (fields[0] == "Z" || fields[0] == "X") return std::nullopt;
        ProcessInfo info;
        info.pid = pid;
        info.parentPid = static_cast<DWORD>(number(fields[1]));
        info.threads = static_cast<DWORD>(number(fields[17]));
        if (auto child = childIdentity(static_cast<pid_t>(pid))) {
            info.name = child->name;
            info.sessionId = child->sessionId;
            return info;
        }
        const std::string comm(stat.substr(open + 1, close - open - 1));
        if (number(fields[6]) & kKernelThread) {
            info.name = fromUtf8(comm);
            return info;
        }
        // While a program is being loaded (or the process ends), /proc shows no command line and
        // then, for a moment, the command line without the environment; an environment that reads
        // empty cannot be told from one still being laid out. Such a process's program and session
        // are not known yet, and a guess of the services' session would give another root's
        // process to this machine: it is left out until /proc shows them. An environment that
        // cannot be opened at all belongs to a process of another account: the services' session.
        const std::string_view cmdline = readFile(dir + "cmdline", true).value_or("");
        if (cmdline.empty()) return std::nullopt;
        const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
        info.name =
            fromUtf8(first.empty() ? comm : std::filesystem::path(first).filename().string());
        const auto environment = readFile(dir + "environ", false);
        if (environment && environment->empty()) return std::nullopt;
        const auto session = sessionOfEnvironment(environment.value_or(""));
        if (!session) return std::nullopt;
        info.sessionId = *session;
        return info;
    }

private:
    static unsigned long number(std::string_view field) {
        return std::strtoul(std::string(field).c_str(), nullptr, 10);
    }

    // The file whole, or up to its first NUL; none when it cannot be opened. A read that returns
    // less than asked has reached the end of these files, so one read does for most.
    std::optional<std::string_view> readFile(const std::string& path, bool firstString) {
        const int fd = openat(m_folder, path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::size_t size = 0;
        for (;;) {
            if (size == m_buffer.size()) m_buffer.resize(2 * size);
            const std::size_t room = m_buffer.size() - size;
            const ssize_t n = ::read(fd, m_buffer.data() + size, room);
            if (n <= 0) break;
            const bool nul = firstString && std::memchr(m_buffer.data() + size, '\0', n);
            size += static_cast<std::size_t>(n);
            if (nul || static_cast<std::size_t>(n) < room) break;
        }
        ::close(fd);
        return std::string_view(m_buffer.data(), size);
    }

    // The session a process's environment names; none for a process started under another state
    // root, which belongs to that root's machine and is not listed here.
    std::optional<DWORD> sessionOfEnvironment(std::string_view entries) {
        static constexpr std::string_view kSession = "ORBEX_SESSION_ID=";
        static constexpr std::string_view kRoot = "ORBEX_SESSION_ROOT=";
        std::optional<DWORD> session;
        std::string_view root;
        while (!entries.empty()) {
            const std::size_t end = std::min(entries.find('\0'), entries.size());
            const std::string_view entry = entries.substr(0, end);
            if (entry.starts_with(kSession)) {
                session = static_cast<DWORD>(number(entry.substr(kSession.size())));
            } else if (entry.starts_with(kRoot)) {
                root = entry.substr(kRoot.size());
            }
            entries.remove_prefix(std::min(end + 1, entries.size()));
        }
        if (!session) return 0;
        if (!m_root) m_root = stateRoot().string();
        if (root != *m_root) return std::nullopt;
        return session;
    }

    const int m_folder;
    std::vector<char> m_buffer;
    std::optional<std::string> m_root;
};

std::optional<ProcessInfo> readProcess(DWORD pid) { return ProcReader(AT_FDCWD).read(pid); }

// NAME=VALUE entries of an environment block, wide or narrow.
std::vector<std::string> environmentEntries(LPVOID block, bool unicode) {
    std::vector<std::string> entries;
    if (unicode) {
        for (auto* p = static_cast<const wchar_t*>(block); *p; p += std::wcslen(p) + 1) {
            entries.push_back(toUtf8(p));
        }
    } else {
        for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) {
            entries.emplace_back(p);
        }
    }
    return entries;
}

void setEntry(std::vector<std::string>& entries, const std::string& name,
              const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(entries,
                  [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    entries.push_back(prefix + value);
}

std::string searchPath(const std::string& program, const std::vector<std::string>& environment) {
    if (program.find('/') != std::string::npos) return program;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& e : environment) {
        if (e.compare(0, 5, "PATH=") == 0) path = e.substr(5);
    }
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

DWORD spawnError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        default:
            return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace

std::vector<std::wstring> splitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> args;
    std::size_t i = 0;
    const auto blank = [&](std::size_t k) { return line[k] == L' ' || line[k] == L'\t'; };
    // The program name: up to the closing quote or the first blank, without backslash rules.
    if (i < line.size()) {
        std::wstring program;
        if (line[i] == L'"') {
            const std::size_t end = line.find(L'"', i + 1);
            program = line.substr(i + 1, end == std::wstring::npos ? end : end - i - 1);
            i = end == std::wstring::npos ? line.size() : end + 1;
        } else {
            while (i < line.size() && !blank(i)) program += line[i++];
        }
        args.push_back(program);
    }
    while (true) {
        while (i < line.size() && blank(i)) ++i;
        if (i >= line.size()) break;
        std::wstring arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(i))) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == L'\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == L'"') {
                arg.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    arg += L'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    arg += L'"';  // "" inside quotes is a literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, L'\\');
                if (i < line.size() && (quoted || !blank(i))) arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

namespace {

std::atomic<std::uint64_t> g_processListings{0};

}  // namespace

namespace sessions {

std::uint64_t processListings() { return g_processListings; }

}  // namespace sessions

std::vector<ProcessInfo> listProcesses() {
    ++g_processListings;
    std::vector<ProcessInfo> all;
    for (const auto& record : sessions::processRecords()) {
        all.push_back({record.pid, 0, 1, record.sessionId, record.name});
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return all;
    std::vector<DWORD> pids;
    while (dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (*end == '\0' && pid > 0) pids.push_back(static_cast<DWORD>(pid));
    }
    std::sort(pids.begin(), pids.end());
    ProcReader reader(dirfd(proc.get()));
    for (DWORD pid : pids) {
        if (auto info = reader.read(pid)) all.push_back(std::move(*info));
    }
    return all;
}

}  // namespace orbex::platform

using namespace orbex::platform;

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL /*inheritHandles*/,
                          DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION info) {
    if (!info || !startupInfo || (!applicationName && !commandLine)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    auto object = tokenFromHandle(token, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY);
    if (!object) return FALSE;
    const TokenData data = object->snapshot();
    if (data.type != TokenPrimary) return fail(ERROR_BAD_TOKEN_TYPE);
    if (!sessions::acceptsProcesses(data.sessionId)) return fail(ERROR_PIPE_NOT_CONNECTED);

    std::vector<std::wstring> wideArgs = splitCommandLine(commandLine ? commandLine : L"");
    std::vector<std::string> args;
    for (const auto& a : wideArgs) args.push_back(toUtf8(a));
    std::vector<std::string> env;
    if (environment) {
        env = environmentEntries(environment, creationFlags & CREATE_UNICODE_ENVIRONMENT);
    } else {
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    }
    setEntry(env, "ORBEX_SESSION_ID", std::to_string(data.sessionId));
    setEntry(env, "ORBEX_ACCOUNT", toUtf8(data.account.text()));
    setEntry(env, "ORBEX_SESSION_ROOT", stateRoot().string());

    std::string program = applicationName ? toUtf8(applicationName) : std::string();
    if (program.empty()) {
        if (args.empty() || args[0].empty()) return fail(ERROR_FILE_NOT_FOUND);
        program = searchPath(args[0], env);
    }
    if (args.empty()) args.push_back(program);
    std::string directory = currentDirectory ? toUtf8(currentDirectory) : std::string();
    if (!directory.empty() && !std::filesystem::is_directory(directory)) {
        return fail(ERROR_DIRECTORY);
    }
    struct stat st {};
    if (stat(program.c_str(), &st) != 0) return fail(ERROR_FILE_NOT_FOUND);
    if (!S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0)
        return fail(ERROR_ACCESS_DENIED);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    if (creationFlags & DETACHED_PROCESS) {
        flags |= POSIX_SPAWN_SETSID;
        for (int fd = 0; fd <= 2; ++fd) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // handles are never inherited
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return fail(spawnError(error));

    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    auto process = std::make_shared<ProcessObject>(pid, pidfd, true);
    {
        std::lock_guard lock(g_identitiesMutex);
        g_identities[pid] = {fromUtf8(std::filesystem::path(args[0]).filename().string()),
                             data.sessionId};
    }
    {
        std::lock_guard lock(g_childrenMutex);
        g_children[pid] = process;
    }
    auto& table = HandleTable::instance();
    info->hProcess = table.insert(process, PROCESS_ALL_ACCESS);
    info->hThread = table.insert(std::make_shared<ThreadObject>(process), 0x1FFFFF);
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
    auto& table = HandleTable::instance();
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (auto record = sessions::findProcessRecord(processId)) {
        if (record->protectedProcess &&
            (desiredAccess & ~(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return table.insert(std::make_shared<RecordProcessObject>(*record), desiredAccess);
    }
    if (auto child = childObject(static_cast<pid_t>(processId))) {
        return table.insert(child, desiredAccess);
    }
    const pid_t pid = static_cast<pid_t>(processId);
    if (kill(pid, 0) != 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return table.insert(std::make_shared<ProcessObject>(pid, pidfd, false), desiredAccess);
}

DWORD GetProcessId(HANDLE process) {
    if (process == GetCurrentProcess()) return GetCurrentProcessId();
    auto object = HandleTable::instance().get(process);
    if (auto real = std::dynamic_pointer_cast<ProcessObject>(object))
        return static_cast<DWORD>(real->pid());
    if (auto record = std::dynamic_pointer_cast<RecordProcessObject>(object))
        return record->record().pid;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (!exitCode) return fail(ERROR_INVALID_PARAMETER);
    if (process == GetCurrentProcess()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto object = HandleTable::instance().get(process);
    if (auto real = std::dynamic_pointer_cast<ProcessObject>(object)) {
        *exitCode = real->exitCode();
        return TRUE;
    }
    if (auto record = std::dynamic_pointer_cast<RecordProcessObject>(object)) {
        *exitCode = record->signaled() ? 0 : STILL_ACTIVE;
        return TRUE;
    }
    return fail(ERROR_INVALID_HANDLE);
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    DWORD access = 0;
    auto object = HandleTable::instance().get(process, &access);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    auto real = std::dynamic_pointer_cast<ProcessObject>(object);
    if (!real || !(access & PROCESS_TERMINATE)) return fail(ERROR_ACCESS_DENIED);
    return real->terminate(exitCode) ? TRUE : fail(ERROR_ACCESS_DENIED);
}

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
    if (!sessionId) return fail(ERROR_INVALID_PARAMETER);
    if (auto record = sessions::findProcessRecord(processId)) {
        *sessionId = record->sessionId;
        return TRUE;
    }
    auto info = readProcess(processId);
    if (!info) return fail(ERROR_INVALID_PARAMETER);
    *sessionId = info->sessionId;
    return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/) {
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return HandleTable::instance().insert(std::make_shared<SnapshotObject>(listProcesses()), 0);
}

namespace {

BOOL nextEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
    auto object = HandleTable::instance().getAs<SnapshotObject>(snapshot);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) return fail(ERROR_BAD_LENGTH);
    std::lock_guard lock(object->mutex);
    if (first) object->next = 0;
    if (object->next >= object->entries().size()) return fail(ERROR_NO_MORE_FILES);
    const ProcessInfo& p = object->entries()[object->next++];
    const DWORD size = entry->dwSize;
    std::memset(entry, 0, sizeof *entry);
    entry->dwSize = size;
    entry->th32ProcessID = p.pid;
    entry->cntThreads = p.threads;
    entry->th32ParentProcessID = p.parentPid;
    entry->pcPriClassBase = 8;
    const std::wstring name = p.name.substr(0, MAX_PATH - 1);
    std::wmemcpy(entry->szExeFile, name.c_str(), name.size() + 1);
    return TRUE;
}

}  // namespace

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return nextEntry(snapshot, entry, true);
}
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return nextEntry(snapshot, entry, false);
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
    if (!token) return fail(ERROR_INVALID_PARAMETER);
    auto& table = HandleTable::instance();
    std::shared_ptr<TokenObject> object;
    if (process == GetCurrentProcess()) {
        object = ownProcessToken();
    } else {
        auto kernel = table.get(process);
        if (auto record = std::dynamic_pointer_cast<RecordProcessObject>(kernel)) {
            // The logon process holds the token of the user logged on in its session.
            auto session = sessions::find(record->record().sessionId);
            if (!session || session->user.empty()) return fail(ERROR_ACCESS_DENIED);
            object = makeToken({session->domain, session->user}, session->id);
        } else if (auto real = std::dynamic_pointer_cast<ProcessObject>(kernel)) {
            if (static_cast<DWORD>(real->pid()) == GetCurrentProcessId()) {
                object = ownProcessToken();
            } else {
                auto info = readProcess(static_cast<DWORD>(real->pid()));
                if (!info) return fail(ERROR_ACCESS_DENIED);
                // Another process's own token is out of reach; it is rebuilt from its session.
                auto session = sessions::find(info->sessionId);
                const Account account = session && !session->user.empty()
                                            ? Account{session->domain, session->user}
                                            : Account::system();
                object = makeToken(account, info->sessionId);
            }
        } else {
            return fail(ERROR_INVALID_HANDLE);
        }
    }
    *token = table.insert(object, grantedTokenAccess(desiredAccess));
    return TRUE;
}
