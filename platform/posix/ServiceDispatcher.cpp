// The service side: StartServiceCtrlDispatcherW takes over the control socket that StartServiceW
// handed to the process (its descriptor number in ORBEX_SERVICE_CONTROL_FD), runs ServiceMain on a
// new thread and calls the registered HandlerEx on its own (the calling) thread, one control at a
// time. A reader thread accepts the connections and answers status queries itself, so a query
// never waits for a handler that is busy stopping the service.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ServiceChannel.h"
#include "platform/text.h"
// Real sockets here: the area headers, not the umbrella with its Winsock declarations.
#include "platform/win32/base.h"
#include "platform/win32/service.h"

namespace orbex::platform {
namespace {

using channel::Kind;

// How long the process waits for StartServiceW's start request before it gives up.
constexpr auto kStartWait = std::chrono::seconds(30);
// How long the reader waits for a connected peer's request. Peers are waited for side by side, so
// a silent one holds up no other, and long enough that a peer held up between its connect and its
// send on a busy machine still gets its answer.
constexpr auto kRequestWait = std::chrono::seconds(30);
// Peers waited for at once; further ones wait in the listening socket's backlog.
constexpr std::size_t kMaxWaitingPeers = 32;

DWORD acceptBit(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            return SERVICE_ACCEPT_STOP;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
            return SERVICE_ACCEPT_PAUSE_CONTINUE;
        case SERVICE_CONTROL_SHUTDOWN:
            return SERVICE_ACCEPT_SHUTDOWN;
        case SERVICE_CONTROL_PARAMCHANGE:
            return SERVICE_ACCEPT_PARAMCHANGE;
        case SERVICE_CONTROL_NETBINDADD:
        case SERVICE_CONTROL_NETBINDREMOVE:
        case SERVICE_CONTROL_NETBINDENABLE:
        case SERVICE_CONTROL_NETBINDDISABLE:
            return SERVICE_ACCEPT_NETBINDCHANGE;
        case SERVICE_CONTROL_HARDWAREPROFILECHANGE:
            return SERVICE_ACCEPT_HARDWAREPROFILECHANGE;
        case SERVICE_CONTROL_POWEREVENT:
            return SERVICE_ACCEPT_POWEREVENT;
        case SERVICE_CONTROL_SESSIONCHANGE:
            return SERVICE_ACCEPT_SESSIONCHANGE;
        case SERVICE_CONTROL_PRESHUTDOWN:
            return SERVICE_ACCEPT_PRESHUTDOWN;
        default:
            return 0;
    }
}

// Interrogate and the user-defined controls need no accept bit.
bool alwaysAccepted(DWORD control) {
    return control == SERVICE_CONTROL_INTERROGATE || (control >= 128 && control <= 255);
}

class Dispatcher {
public:
    Dispatcher(UniqueFd listener, std::wstring name, LPSERVICE_MAIN_FUNCTIONW serviceMain)
        : m_listener(std::move(listener)), m_name(std::move(name)), m_serviceMain(serviceMain) {
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_status.dwCurrentState = SERVICE_START_PENDING;
    }

    bool run();

    SERVICE_STATUS_HANDLE registerHandler(LPHANDLER_FUNCTION_EX handler, LPVOID context) {
        std::lock_guard lock(m_mutex);
        m_handler = handler;
        m_context = context;
        return reinterpret_cast<SERVICE_STATUS_HANDLE>(this);
    }

    void setStatus(const SERVICE_STATUS& status) {
        std::lock_guard lock(m_mutex);
        m_status.dwServiceType = status.dwServiceType;
        m_status.dwCurrentState = status.dwCurrentState;
        m_status.dwControlsAccepted = status.dwControlsAccepted;
        m_status.dwWin32ExitCode = status.dwWin32ExitCode;
        m_status.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
        m_status.dwCheckPoint = status.dwCheckPoint;
        m_status.dwWaitHint = status.dwWaitHint;
        if (status.dwCurrentState == SERVICE_STOPPED) {
            channel::writeExitCodes(m_name,
                                    {status.dwWin32ExitCode, status.dwServiceSpecificExitCode});
        }
        m_changed.notify_all();
    }

private:
    struct Work {
        channel::Request request;
        UniqueFd client;
    };

    void readRequests();
    // Answers a query at once and queues any other request, with its peer, for the handler.
    void takeRequest(UniqueFd& client);
    void startServiceMain(const channel::Request& request, channel::Reply& reply);
    void control(const channel::Request& request, channel::Reply& reply,
                 std::unique_lock<std::mutex>& lock);
    SERVICE_STATUS_PROCESS snapshot() const {
        SERVICE_STATUS_PROCESS s = m_status;
        // A stopped service has no process, even while this one is still ending.
        s.dwProcessId = s.dwCurrentState == SERVICE_STOPPED ? 0 : static_cast<DWORD>(getpid());
        return s;
    }
    bool finished() const { return m_mainDone && m_status.dwCurrentState == SERVICE_STOPPED; }
    static void reply(int fd, const channel::Reply& reply) {
        channel::sendMessage(fd, channel::encode(reply));
    }

    UniqueFd m_listener;
    UniqueFd m_wakeRead;  // readable when the reader is to end
    UniqueFd m_wakeWrite;
    const std::wstring m_name;
    const LPSERVICE_MAIN_FUNCTIONW m_serviceMain;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Work> m_work;
    SERVICE_STATUS_PROCESS m_status{};
    LPHANDLER_FUNCTION_EX m_handler = nullptr;
    LPVOID m_context = nullptr;
    bool m_mainStarted = false;
    bool m_mainDone = false;
    // ServiceMain's arguments live as long as the dispatcher.
    std::vector<std::wstring> m_arguments;
    std::vector<LPWSTR> m_argv;
    std::thread m_mainThread;
};

std::mutex g_activeMutex;
Dispatcher* g_active = nullptr;

void Dispatcher::readRequests() {
    struct Peer {
        UniqueFd client;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    for (;;) {
        const short accepting = peers.size() < kMaxWaitingPeers ? POLLIN : 0;
        fds.assign({{m_wakeRead.get(), POLLIN, 0}, {m_listener.get(), accepting, 0}});
        auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        for (const Peer& peer : peers) {
            fds.push_back({peer.client.get(), POLLIN, 0});
            next = std::min(next, peer.deadline);
        }
        int timeoutMs = -1;
        if (!peers.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            timeoutMs = static_cast<int>(std::max<std::int64_t>(left, 0));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        now = std::chrono::steady_clock::now();
        // A peer with something to read has sent its request or gone; one past its time is dropped.
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (fds[2 + i].revents) {
                takeRequest(peers[i].client);
            } else if (now < peers[i].deadline) {
                continue;
            }
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!(fds[1].revents & POLLIN)) continue;
        UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client || !channel::peerIsOwner(client.get())) continue;
        peers.push_back({std::move(client), now + kRequestWait});
    }
}

void Dispatcher::takeRequest(UniqueFd& client) {
    std::vector<BYTE> bytes;
    channel::Request request;
    if (channel::receiveMessage(client.get(), bytes, 0) != channel::Received::Message ||
        !channel::decode(bytes, request)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (request.kind == Kind::Query) {
        channel::Reply answer;
        answer.status = snapshot();
        reply(client.get(), answer);
        return;
    }
    m_work.push_back({std::move(request), std::move(client)});
    m_changed.notify_all();
}

void Dispatcher::startServiceMain(const channel::Request& request, channel::Reply& reply) {
    if (m_mainStarted) {
        reply.result = ERROR_SERVICE_ALREADY_RUNNING;
        return;
    }
    // argv[0] is the service name, then the arguments StartServiceW was given.
    m_arguments.push_back(m_name);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < request.payload.size(); ++i) {
        if (request.payload[i] != 0) continue;
        m_arguments.push_back(fromUtf8(std::string_view(
            reinterpret_cast<const char*>(request.payload.data()) + begin, i - begin)));
        begin = i + 1;
    }
    for (auto& a : m_arguments) m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
    m_mainStarted = true;
    m_mainThread = std::thread([this] {
        m_serviceMain(static_cast<DWORD>(m_arguments.size()), m_argv.data());
        std::lock_guard lock(m_mutex);
        m_mainDone = true;
        m_changed.notify_all();
    });
}

void Dispatcher::control(const channel::Request& request, channel::Reply& reply,
                         std::unique_lock<std::mutex>& lock) {
    const DWORD state = m_status.dwCurrentState;
    if (!m_mainStarted || state == SERVICE_STOPPED) {
        reply.result = ERROR_SERVICE_NOT_ACTIVE;
    } else if (!m_handler || state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
        reply.result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else if (!alwaysAccepted(request.control) &&
               !(acceptBit(request.control) & m_status.dwControlsAccepted)) {
        reply.result = ERROR_INVALID_SERVICE_CONTROL;
    } else {
        const auto handler = m_handler;
        const auto context = m_context;
        // The handler gets its own copy of the event data, as from the SCM.
        std::vector<BYTE> data = request.payload;
        lock.unlock();
        reply.result = handler(request.control, request.eventType,
                               data.empty() ? nullptr : data.data(), context);
        lock.lock();
        reply.delivered = true;
    }
}

bool Dispatcher::run() {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) return false;
    m_wakeRead.reset(wake[0]);
    m_wakeWrite.reset(wake[1]);
    std::thread reader([this] { readRequests(); });

    const auto startDeadline = std::chrono::steady_clock::now() + kStartWait;
    bool started = true;
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return !m_work.empty() || finished(); };
    for (;;) {
        // Every change of the work, the status and the main's end is notified: the thread sleeps
        // until one comes, or until the start's deadline while the service has not started.
        if (m_mainStarted) {
            m_changed.wait(lock, ready);
        } else {
            m_changed.wait_until(lock, startDeadline, ready);
        }
        if (finished()) break;
        if (!m_mainStarted && std::chrono::steady_clock::now() >= startDeadline) {
            started = false;
            break;
        }
        if (m_work.empty()) continue;
        Work work = std::move(m_work.front());
        m_work.pop_front();
        channel::Reply answer;
        if (work.request.kind == Kind::Start) {
            startServiceMain(work.request, answer);
        } else {
            control(work.request, answer, lock);
        }
        answer.status = snapshot();
        reply(work.client.get(), answer);
    }
    // Requests that came too late find the service stopped.
    for (auto& work : m_work) {
        channel::Reply answer;
        answer.result = ERROR_SERVICE_NOT_ACTIVE;
        answer.status = snapshot();
        reply(work.client.get(), answer);
    }
    m_work.clear();
    lock.unlock();

    if (m_mainThread.joinable()) m_mainThread.join();
    const char stop = 1;
    (void)!::write(m_wakeWrite.get(), &stop, 1);
    reader.join();
    return started;
}

}  // namespace
}  // namespace orbex::platform

using orbex::platform::Dispatcher;
using orbex::platform::g_active;
using orbex::platform::g_activeMutex;
using orbex::platform::UniqueFd;

namespace {

// The listening socket StartServiceW handed over, or none when the process was started another
// way. The variables are consumed, so the service's own children do not inherit them.
UniqueFd takeControlSocket(std::wstring& name) {
    namespace ch = orbex::platform::channel;
    const char* fdText = std::getenv(ch::kControlFdVariable);
    const char* nameText = std::getenv(ch::kServiceNameVariable);
    const std::string expected = std::to_string(ch::kControlFd);
    const bool offered = fdText && nameText && expected == fdText;
    if (nameText) name = orbex::platform::fromUtf8(nameText);
    unsetenv(ch::kControlFdVariable);
    unsetenv(ch::kServiceNameVariable);
    if (!offered) return UniqueFd();
    int listening = 0, domain = 0;
    socklen_t length = sizeof(int);
    if (getsockopt(ch::kControlFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
        !listening) {
        return UniqueFd();
    }
    length = sizeof(int);
    if (getsockopt(ch::kControlFd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 ||
        domain != AF_UNIX) {
        return UniqueFd();
    }
    fcntl(ch::kControlFd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(ch::kControlFd);
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
    if (!serviceTable || !serviceTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard lock(g_activeMutex);
        if (g_active) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
    }
    std::wstring name;
    UniqueFd listener = takeControlSocket(name);
    if (!listener) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // One service per process: the table's first entry is the one StartServiceW started.
    Dispatcher dispatcher(std::move(listener), name, serviceTable[0].lpServiceProc);
    {
        std::lock_guard lock(g_activeMutex);
        g_active = &dispatcher;
    }
    const bool started = dispatcher.run();
    {
        std::lock_guard lock(g_activeMutex);
        g_active = nullptr;
    }
    if (!started) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR /*serviceName*/,
                                                    LPHANDLER_FUNCTION_EX handler, LPVOID context) {
    // As for an own-process service on Windows, the name is not checked.
    std::lock_guard lock(g_activeMutex);
    if (!g_active) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return g_active->registerHandler(handler, context);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
    std::lock_guard lock(g_activeMutex);
    if (!g_active || statusHandle != reinterpret_cast<SERVICE_STATUS_HANDLE>(g_active)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status || status->dwCurrentState < SERVICE_STOPPED ||
        status->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    g_active->setStatus(*status);
    return TRUE;
}
