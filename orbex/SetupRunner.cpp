#include "SetupRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "SetupResult.h"
#include "logging/OneLine.h"
#include "platform/pipesecurity.h"

namespace corvisan {
namespace {

constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\PHSetup";
constexpr DWORD kPipeBufferSize = 256;
constexpr DWORD kPipeInstances = 2;
// The service writes lines of at most 511 bytes; anything longer is kept only up to this.
constexpr std::size_t kMaxMessage = 4096;
// How often a run's end retries cancelling a pipe call that had not yet begun.
constexpr auto kCancelRetry = std::chrono::milliseconds(10);

struct FinalWord {
    std::string_view word;
    int result;
    const char* statusLine;  // null: none
};

// Compared in this order with the beginning of each message.
constexpr FinalWord kFinalWords[] = {
    {"SETUPDONE", SETUP_RESULT_OK, nullptr},
    {"SETUPOK", SETUP_RESULT_OK, "Setup is complete."},
    {"SETUPFAIL", SETUP_RESULT_FAILED, "Setup has Failed."},
    {"SETUPCLAIMFAIL", SETUP_RESULT_CLAIM_FAILED, "Setup has Failed."},
    {"SETUPLEGACYCLAIMFAIL", SETUP_RESULT_LEGACY_CLAIM_FAILED, "Setup has Failed."},
};

const FinalWord* finalWordOf(const std::string& text) {
    for (const FinalWord& final : kFinalWords) {
        if (text.compare(0, final.word.size(), final.word) == 0) return &final;
    }
    return nullptr;
}

}  // namespace

// The manager and one service, opened for one operation and closed with it.
class ServiceHandles {
public:
    ServiceHandles() = default;
    ~ServiceHandles() {
        if (service != nullptr) CloseServiceHandle(service);
        if (manager != nullptr) CloseServiceHandle(manager);
    }
    ServiceHandles(const ServiceHandles&) = delete;
    ServiceHandles& operator=(const ServiceHandles&) = delete;

    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
};

namespace {

// The process the Service Control Manager runs the service in; 0 when it runs in none.
DWORD serviceProcessId(const std::wstring& serviceName) {
    ServiceHandles handles;
    handles.manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
    if (handles.manager == nullptr) return 0;
    handles.service = OpenServiceW(handles.manager, serviceName.c_str(), SERVICE_QUERY_STATUS);
    if (handles.service == nullptr) return 0;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(handles.service, SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<LPBYTE>(&status), sizeof status, &needed)) {
        return 0;
    }
    return status.dwProcessId;
}

}  // namespace

// One setup run's pipe instance, the thread that reads it and the watchdog that bounds the run.
// The thread owns the instance handle; the runner ends a run, and the watchdog one that lasts too
// long, by cancelling the thread's blocking pipe call and joining it.
class PipeRun {
public:
    PipeRun(SetupRunner& runner, HANDLE pipe)
        : m_runner(runner), m_pipe(pipe), m_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~PipeRun() {
        Stop();
        if (m_pipe != INVALID_HANDLE_VALUE) CloseHandle(m_pipe);
        if (m_ended != nullptr) CloseHandle(m_ended);
    }
    PipeRun(const PipeRun&) = delete;
    PipeRun& operator=(const PipeRun&) = delete;

    // Starts the threads and returns once the pipe thread is ready to be cancelled. Throws
    // std::system_error when a thread cannot be started.
    void Start() {
        if (m_ended == nullptr) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
        }
        m_thread = std::thread([this] { PipeThread(); });
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_ready; });
        }
        m_watchdog = std::thread([this] { Watch(); });
    }

    // Ends the threads, whatever they wait for, and joins them.
    void Stop() {
        if (m_thread.joinable()) {
            std::unique_lock lock(m_mutex);
            m_stopping = true;
            CancelUntilFinished(lock);
        }
        if (m_thread.joinable()) m_thread.join();
        if (m_watchdog.joinable()) {
            SetEvent(m_ended);
            m_watchdog.join();
        }
        if (m_threadHandle != nullptr) CloseHandle(m_threadHandle);
        m_threadHandle = nullptr;
    }

private:
    // Ended by the runner or by the watchdog.
    bool Cancelled() {
        std::lock_guard lock(m_mutex);
        return m_stopping || m_expired;
    }

    // A cancel finds only a call in progress; one the thread is about to begin is caught by the
    // next try.
    void CancelUntilFinished(std::unique_lock<std::mutex>& lock) {
        while (!m_finished) {
            if (m_threadHandle != nullptr) CancelSynchronousIo(m_threadHandle);
            m_changed.wait_for(lock, kCancelRetry);
        }
    }

    // Waits, on the platform's clock, for the pipe thread to end; one that outlasts the run's
    // limit is cancelled, and the run ends as a failure.
    void Watch() {
        if (WaitForSingleObject(m_ended, SetupRunner::kRunLimitMs) != WAIT_TIMEOUT) return;
        std::unique_lock lock(m_mutex);
        if (m_finished || m_stopping) return;
        m_expired = true;
        CancelUntilFinished(lock);
    }

    void PipeThread() {
        {
            std::lock_guard lock(m_mutex);
            m_threadHandle = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
            m_ready = true;
        }
        m_changed.notify_all();
        bool finalWord = false;
        // Without its own handle the thread could not be cancelled: it must not block.
        if (m_threadHandle == nullptr) {
            m_runner.AppendLog("Cannot start pipe connection");
        } else if (ConnectService()) {
            finalWord = ReadLines();
        }
        bool stopping = false;
        bool expired = false;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
            expired = m_expired;
        }
        // Without a final word the run has failed, unless the runner ended it on purpose.
        if (!finalWord && !stopping) {
            if (expired) {
                m_runner.AppendLog(
                    "The Corvisan Pixel Herald (orbexd) service did not finish the setup in "
                    "time.");
            }
            m_runner.PostResult(expired ? SETUP_RESULT_FAILED : SETUP_RESULT_INTERRUPTED);
        }
        DisconnectNamedPipe(m_pipe);
        CloseHandle(m_pipe);
        m_pipe = INVALID_HANDLE_VALUE;
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        SetEvent(m_ended);
        m_changed.notify_all();
    }

    // Waits for the service; any other writer is turned away before it is read.
    bool ConnectService() {
        for (;;) {
            if (Cancelled()) return false;
            const bool connected = ConnectNamedPipe(m_pipe, nullptr) != FALSE;
            const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
            // A client that came before the wait counts, also one that has written and left.
            if (!connected && error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
                if (error != ERROR_OPERATION_ABORTED || !Cancelled()) {
                    m_runner.AppendLog("Cannot start pipe connection");
                }
                return false;
            }
            ULONG client = 0;
            const DWORD service = serviceProcessId(m_runner.m_serviceName);
            if (GetNamedPipeClientProcessId(m_pipe, &client) && service != 0 && client == service) {
                return true;
            }
            char line[128];
            std::snprintf(line, sizeof line,
                          "Refused a setup pipe writer that is not the service (process %lu)",
                          static_cast<unsigned long>(client));
            m_runner.AppendLog(line);
            DisconnectNamedPipe(m_pipe);
        }
    }

    // Reads the service's messages until a final word (true), an empty message or the end of
    // the pipe (false).
    bool ReadLines() {
        std::string message;
        char buffer[kPipeBufferSize];
        for (;;) {
            DWORD got = 0;
            const bool whole = ReadFile(m_pipe, buffer, kPipeBufferSize, &got, nullptr) != FALSE;
            const DWORD error = whole ? ERROR_SUCCESS : GetLastError();
            if (!whole && error != ERROR_MORE_DATA) return false;
            // A message longer than the buffer comes in pieces and is handled as one.
            message.append(buffer, std::min<std::size_t>(got, kMaxMessage - message.size()));
            if (!whole) continue;
            bool finalWord = false;
            m_runner.HandleMessage(message, &finalWord);
            if (finalWord) return true;
            if (message.empty()) return false;
            message.clear();
        }
    }

    SetupRunner& m_runner;
    HANDLE m_pipe;
    // Signalled when the pipe thread has ended.
    HANDLE m_ended;
    std::thread m_thread;
    std::thread m_watchdog;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    HANDLE m_threadHandle = nullptr;
    bool m_ready = false;
    bool m_stopping = false;
    bool m_expired = false;
    bool m_finished = false;
};

namespace {

constexpr const char* kDidNotStop =
    "The Corvisan Pixel Herald (orbexd) service did not stop. Please manually stop and start the "
    "Corvisan Pixel Herald (orbexd) service.";

}  // namespace

// The wait for a service found stopping. It runs on a thread of its own, so that the dialog's
// thread goes on painting and taking input: the thread asks for the service's state every
// kStopPollMs until the service has left SERVICE_STOP_PENDING or kStopWaitMs have passed on the
// platform's clock, then posts the outcome to the dialog's thread, where the start or restart
// follows and the caller's done is called. Owned by the runner; its end cancels the wait at once,
// and an outcome already posted then finds it gone and does nothing. An outcome that arrives
// while the runner holds outcomes is kept until it lets go of them.
class StopWait : public std::enable_shared_from_this<StopWait> {
public:
    StopWait(SetupRunner& runner, std::unique_ptr<ServiceHandles> handles,
             SetupRunner::ServiceStarted done)
        : m_runner(runner),
          m_handles(std::move(handles)),
          m_done(std::move(done)),
          m_cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StopWait() {
        if (m_cancel != nullptr) SetEvent(m_cancel);
        if (m_thread.joinable()) m_thread.join();
        if (m_cancel != nullptr) CloseHandle(m_cancel);
    }
    StopWait(const StopWait&) = delete;
    StopWait& operator=(const StopWait&) = delete;

    // On the dialog's thread, once the runner holds the wait. A wait that cannot begin ends at
    // once as a failed start.
    void Start() {
        try {
            if (m_cancel == nullptr) {
                throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
            }
            m_thread = std::thread([this] { Wait(); });
        } catch (const std::system_error& e) {
            m_runner.LogError(static_cast<DWORD>(e.code().value()),
                              "Unable to restart Corvisan Pixel Herald (orbexd). Please manually "
                              "stop and start the Corvisan Pixel Herald (orbexd) service.");
            Finish(false);
        }
    }

    // On the dialog's thread: acts on an outcome kept while outcomes were held.
    void Release() {
        if (const std::optional<bool> held = std::exchange(m_held, std::nullopt)) Finish(*held);
    }

private:
    void Wait() {
        const ULONGLONG end = GetTickCount64() + SetupRunner::kStopWaitMs;
        bool stopped = false;
        for (;;) {
            if (WaitForSingleObject(m_cancel, SetupRunner::kStopPollMs) != WAIT_TIMEOUT) return;
            if (!m_runner.QueryStatus(m_handles->service, m_status)) break;
            if (m_status.dwCurrentState != SERVICE_STOP_PENDING) {
                stopped = true;
                break;
            }
            if (GetTickCount64() >= end) {
                m_runner.AppendLog(kDidNotStop);
                break;
            }
        }
        m_runner.m_dialogThread.Post([wait = weak_from_this(), stopped] {
            if (const auto self = wait.lock()) self->Finish(stopped);
        });
    }

    // On the dialog's thread. The runner lets go of the wait first: what done goes on to do
    // (a cancel of the run, say) belongs to no wait.
    void Finish(bool stopped) {
        if (m_runner.m_outcomesHeld) {
            m_held = stopped;
            return;
        }
        const auto self = shared_from_this();
        if (m_runner.m_stopWait == self) m_runner.m_stopWait.reset();
        // The wait served its run: one that has ended meanwhile (a final word, its time up)
        // wants nothing started, and nobody waits for its outcome.
        if (!m_runner.RunPending()) return;
        const bool started = stopped && m_runner.StartOrRestart(m_handles->service, m_status);
        m_done(started);
    }

    SetupRunner& m_runner;
    const std::unique_ptr<ServiceHandles> m_handles;
    const SetupRunner::ServiceStarted m_done;
    // Set when the wait is to end without an outcome.
    HANDLE m_cancel;
    std::thread m_thread;
    // Written by the thread; read on the dialog's thread after the outcome was posted.
    SERVICE_STATUS_PROCESS m_status{};
    // The outcome that came while outcomes were held; dialog's thread only.
    std::optional<bool> m_held;
};

// What posted tasks reach on the dialog's thread; a runner that is gone leaves it empty.
struct SetupRunner::PageLink {
    // The page shows the log as it is when the task runs: a line added later on the dialog's
    // thread is never hidden by a task posted before it.
    void ShowLog() {
        if (page != nullptr && runner != nullptr) page->ShowStatusLog(runner->LogText());
    }

    std::mutex mutex;
    SetupStatusPage* page = nullptr;
    SetupRunner* runner = nullptr;
};

SetupRunner::SetupRunner(DialogThread& dialogThread, std::wstring serviceName)
    : m_dialogThread(dialogThread),
      m_serviceName(std::move(serviceName)),
      m_pageLink(std::make_shared<PageLink>()),
      m_result(SETUP_RESULT_NONE) {
    m_pageLink->runner = this;
}

SetupRunner::~SetupRunner() {
    CancelRun();
    std::lock_guard lock(m_pageLink->mutex);
    m_pageLink->page = nullptr;
    m_pageLink->runner = nullptr;
}

void SetupRunner::SetStatusPage(SetupStatusPage* page) {
    std::lock_guard lock(m_pageLink->mutex);
    m_pageLink->page = page;
}

void SetupRunner::CancelRun() {
    m_stopWait.reset();
    m_run.reset();
    // The service's lines of the run that the dialog's thread has not yet logged are dropped.
    ++m_runsEnded;
}

bool SetupRunner::RunPending() const { return m_run != nullptr && m_result == SETUP_RESULT_NONE; }

void SetupRunner::HoldOutcomes() { m_outcomesHeld = true; }

void SetupRunner::ReleaseOutcomes() {
    m_outcomesHeld = false;
    if (m_stopWait) m_stopWait->Release();
}

bool SetupRunner::StartPipeServer() {
    // The previous run's instance would keep the new one from being created.
    CancelRun();
    m_result = SETUP_RESULT_NONE;
    orbex::platform::ServicePipeSecurity security;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD error = security.error();
    if (error == ERROR_SUCCESS) {
        pipe = CreateNamedPipeW(
            kPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            kPipeInstances, kPipeBufferSize, kPipeBufferSize, 0, security.attributes());
        if (pipe == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    // Without the pipe the service would report to whoever else serves it, or to nobody.
    if (pipe == INVALID_HANDLE_VALUE) {
        LogError(error,
                 "creating named pipe. Please restart your computer and run this setup again.");
        PostResult(SETUP_RESULT_FAILED);
        return false;
    }
    auto run = std::make_unique<PipeRun>(*this, pipe);
    try {
        run->Start();
    } catch (const std::system_error& e) {
        LogError(static_cast<DWORD>(e.code().value()),
                 "creating pipe server thread. Please contact your administrator.");
        PostResult(SETUP_RESULT_FAILED);
        return false;
    }
    m_run = std::move(run);
    return true;
}

void SetupRunner::HandleMessage(const std::string& text, bool* finalWord) {
    const FinalWord* final = finalWordOf(text);
    *finalWord = final != nullptr;
    if (final == nullptr) {
        // A progress line may carry recorder texts: shown as one line, none can pass for a line of
        // its own.
        PostServiceLine(oneLine(text));
        return;
    }
    PostResult(final->result);
    if (final->statusLine != nullptr) PostServiceLine(final->statusLine);
}

void SetupRunner::PostServiceLine(std::string line) {
    m_dialogThread.Post([link = m_pageLink, run = m_runsEnded.load(), line = std::move(line)] {
        std::lock_guard lock(link->mutex);
        if (link->runner == nullptr || link->runner->m_runsEnded != run) return;
        link->runner->AddLine(line);
        link->ShowLog();
    });
}

void SetupRunner::PostResult(int result) {
    m_result = result;
    m_dialogThread.Post([link = m_pageLink, result] {
        std::lock_guard lock(link->mutex);
        if (link->page != nullptr) link->page->ShowResult(result);
    });
}

void SetupRunner::AppendLog(const std::string& line) {
    AddLine(line);
    PostLogShow();
}

void SetupRunner::AddLine(const std::string& line) {
    std::lock_guard lock(m_logMutex);
    m_log.push_back(line);
    while (m_log.size() > kMaxLogLines) m_log.pop_front();
}

std::string SetupRunner::LogText() const {
    std::lock_guard lock(m_logMutex);
    std::string text;
    for (const std::string& kept : m_log) {
        text += kept;
        text += "\r\n";
    }
    return text;
}

void SetupRunner::PostLogShow() {
    m_dialogThread.Post([link = m_pageLink] {
        std::lock_guard lock(link->mutex);
        link->ShowLog();
    });
}

void SetupRunner::LogError(DWORD code, const std::string& text) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "Error 0x%08lx ", static_cast<unsigned long>(code));
    AppendLog(prefix + text);
}

void SetupRunner::ClearLog() {
    {
        std::lock_guard lock(m_logMutex);
        m_log.clear();
    }
    PostLogShow();
}

std::vector<std::string> SetupRunner::LogLines() const {
    std::lock_guard lock(m_logMutex);
    return std::vector<std::string>(m_log.begin(), m_log.end());
}

bool SetupRunner::OpenServiceHandles(ServiceHandles& handles) {
    handles.manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
    if (handles.manager == nullptr) {
        LogError(GetLastError(),
                 "Unable to open Service Control Manager. Please manually restart the Corvisan "
                 "Pixel Herald (orbexd) service.");
        return false;
    }
    handles.service = OpenServiceW(handles.manager, m_serviceName.c_str(), SERVICE_ALL_ACCESS);
    if (handles.service == nullptr) {
        LogError(GetLastError(),
                 "Unable to find the Corvisan Pixel Herald (orbexd) service. Please check that "
                 "the Corvisan Pixel Herald (orbexd) service exists.");
        return false;
    }
    return true;
}

namespace {

// The start type alone; the outcome is not looked at.
void setStartType(SC_HANDLE service, DWORD startType) {
    ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

bool SetupRunner::StopService() {
    ServiceHandles handles;
    if (!OpenServiceHandles(handles)) return false;
    AppendLog("Stopping Service");
    SERVICE_STATUS status{};
    if (ControlService(handles.service, SERVICE_CONTROL_STOP, &status)) {
        AppendLog("Stopped Service");
    } else if (const DWORD error = GetLastError(); error == ERROR_SERVICE_NOT_ACTIVE) {
        AppendLog("The Corvisan Pixel Herald (orbexd) service was already stopped.");
    } else {
        LogError(error,
                 "Unable to stop service. Please manually stop the Corvisan Pixel Herald "
                 "(orbexd) service.");
        return false;
    }
    setStartType(handles.service, SERVICE_DEMAND_START);
    return true;
}

bool SetupRunner::QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                             sizeof status, &needed)) {
        return true;
    }
    LogError(GetLastError(),
             "Unable to query service status. Please manually restart the Corvisan Pixel Herald "
             "(orbexd) service.");
    return false;
}

void SetupRunner::StartOrRestartService(ServiceStarted done) {
    // A later start replaces the wait of an earlier one.
    m_stopWait.reset();
    auto handles = std::make_unique<ServiceHandles>();
    SERVICE_STATUS_PROCESS status{};
    if (!OpenServiceHandles(*handles) || !QueryStatus(handles->service, status)) {
        done(false);
        return;
    }
    if (status.dwCurrentState != SERVICE_STOP_PENDING) {
        done(StartOrRestart(handles->service, status));
        return;
    }
    // A service on its way down would otherwise be left so, with nobody to start it again.
    AppendLog("Waiting for the service to stop...");
    m_stopWait = std::make_shared<StopWait>(*this, std::move(handles), std::move(done));
    m_stopWait->Start();
}

bool SetupRunner::StartOrRestart(SC_HANDLE service, const SERVICE_STATUS_PROCESS& status) {
    if (status.dwCurrentState == SERVICE_RUNNING) {
        AppendLog("Restarting Service");
        SERVICE_STATUS stopped{};
        if (!ControlService(service, SERVICE_CONTROL_STOP, &stopped)) {
            LogError(GetLastError(),
                     "Unable to restart Corvisan Pixel Herald (orbexd). Please manually stop and "
                     "start the Corvisan Pixel Herald (orbexd) service.");
            return false;
        }
        setStartType(service, SERVICE_AUTO_START);
        // The stop control returns once the service has reported that it is stopped.
        if (!StartServiceW(service, 0, nullptr)) {
            LogError(GetLastError(),
                     "Unable to restart Corvisan Pixel Herald (orbexd). Please manually start the "
                     "Corvisan Pixel Herald (orbexd) service.");
            return false;
        }
        AppendLog("Service restarted");
        return true;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        AppendLog("Starting Service");
        setStartType(service, SERVICE_AUTO_START);
        if (!StartServiceW(service, 0, nullptr)) {
            LogError(GetLastError(),
                     "Unable to start Corvisan Pixel Herald (orbexd). Please manually start the "
                     "Corvisan Pixel Herald (orbexd) service.");
            return false;
        }
        AppendLog("Service is started");
        return true;
    }
    // A service starting (or paused, or on its way there) is left to finish what it does.
    return true;
}

}  // namespace corvisan
