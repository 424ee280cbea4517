// The wizard's side of a setup run: serves the setup pipe "\\.\pipe\PHSetup", into which the
// service writes its progress, turns the final word into the setup result, keeps the status log
// of at most 100 lines, and stops, starts or restarts the service. Owned by the main dialog.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DialogThread.h"
#include "SetupStatusPage.h"
#include "platform/win32.h"

namespace corvisan {

class PipeRun;
class ServiceHandles;
class StopWait;

class SetupRunner {
public:
    static constexpr std::size_t kMaxLogLines = 100;
    // How long a run waits for the service's final word: the service's start, its wait for 90 s
    // of machine uptime, then five connect attempts of up to 8 s each with the doubling delays
    // between them (1 + 2 + 4 + 8 + 16 + 32 s) before it gives up, with room to spare.
    static constexpr DWORD kRunLimitMs = 5 * 60 * 1000;
    // How long a service found stopping is given to stop, and how often it is asked meanwhile.
    static constexpr DWORD kStopWaitMs = 30'000;
    static constexpr DWORD kStopPollMs = 250;

    // The outcome of StartOrRestartService, on the dialog's thread: whether the service was
    // started or restarted (or left to finish a start of its own).
    using ServiceStarted = std::function<void(bool started)>;

    SetupRunner(DialogThread& dialogThread, std::wstring serviceName = L"orbexd");
    // Cancels and joins the threads of the current run.
    ~SetupRunner();
    SetupRunner(const SetupRunner&) = delete;
    SetupRunner& operator=(const SetupRunner&) = delete;

    // The main dialog wires the status page after creating it.
    void SetStatusPage(SetupStatusPage* page);
    // Ends the previous run's pipe thread, then creates a pipe instance and a thread that reads
    // it; returns once that thread is ready. When the pipe cannot be served (another program
    // holds its name, say) the run has failed at once: false, after the error line and the
    // failure result. A run without a final word within kRunLimitMs fails with a line saying so.
    bool StartPipeServer();
    // Ends the current run without a result: cancels and joins its threads, the pipe instance
    // closes, and a wait for a stopping service ends without its outcome.
    void CancelRun();
    // A run was started and has no result yet.
    bool RunPending() const;
    // While outcomes are held (a question to the user is open, say), the outcome of a wait for a
    // stopping service is kept instead of acted on; ReleaseOutcomes acts on it then. An outcome
    // whose run has ended or was cancelled by then is dropped, and nothing is started for it.
    void HoldOutcomes();
    void ReleaseOutcomes();
    // Stops the service and sets it to demand start (the delete page).
    bool StopService();
    // Starts the service, or restarts it when it runs, with automatic start (the apply steps,
    // once the pipe server serves their run), and hands the outcome to done, before the call
    // returns unless the service is found stopping. Such a service is first waited for, at most
    // kStopWaitMs, on a thread of its own: the call returns at once after the line "Waiting for
    // the service to stop...", and the start and done follow later on the dialog's thread, only
    // while the run is pending: not once it has ended, nor after CancelRun or the runner's end.
    void StartOrRestartService(ServiceStarted done);

    // Any thread: adds the line at once; the page shows it by a task posted to the dialog's thread.
    void AppendLog(const std::string& line);
    // "Error 0x" + code as 8 lower-case hexadecimal digits + " " + text.
    void LogError(DWORD code, const std::string& text);
    void ClearLog();
    int Result() const { return m_result.load(); }
    std::vector<std::string> LogLines() const;

private:
    friend class PipeRun;
    friend class StopWait;

    struct PageLink;

    bool OpenServiceHandles(ServiceHandles& handles);
    // The process form of the service's status; false after the query's error line.
    bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status);
    // By the state of a service that is not stopping: restarts it, starts it, or leaves it.
    bool StartOrRestart(SC_HANDLE service, const SERVICE_STATUS_PROCESS& status);
    // Called by the pipe thread with each whole message: a progress line or a final word.
    void HandleMessage(const std::string& text, bool* finalWord);
    // The service's lines are logged on the dialog's thread, after the step it is taking: the
    // service may report before the start that the dialog asked for has returned to it, and its
    // lines then follow that start's own. A line whose run was cancelled meanwhile is dropped.
    void PostServiceLine(std::string line);
    // Sets the result and hands it to the status page.
    void PostResult(int result);
    void AddLine(const std::string& line);
    // The log's whole text, a line ending after each line.
    std::string LogText() const;
    // Shows the log on the page, from the dialog's thread.
    void PostLogShow();

    DialogThread& m_dialogThread;
    const std::wstring m_serviceName;
    // Shared with the tasks posted to the dialog's thread, which may run after the runner went.
    std::shared_ptr<PageLink> m_pageLink;
    std::atomic<int> m_result;
    // Counts CancelRun's ends of runs: read by the pipe thread, which runs only within its run.
    std::atomic<unsigned> m_runsEnded{0};
    mutable std::mutex m_logMutex;
    std::deque<std::string> m_log;
    std::unique_ptr<PipeRun> m_run;
    // Shared only with the wait's posted outcome, which finds it gone once the wait is cancelled.
    std::shared_ptr<StopWait> m_stopWait;
    // Dialog's thread only.
    bool m_outcomesHeld = false;
};

}  // namespace corvisan
