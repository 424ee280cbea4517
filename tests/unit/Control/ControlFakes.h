// Fakes of what the runtime controller drives, for tests of the controller and of its users. They
// count and record calls; the loop's thread and the test's thread both use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Control/BacklogControl.h"
#include "Control/HelperLink.h"
#include "Control/RecorderLink.h"
#include "Control/RecordingModes.h"
#include "Control/RuntimeStateControl.h"
#include "platform/win32.h"

// Milliseconds from now until the tick due; -1 for a due tick of 0 (none).
inline std::int64_t msUntil(std::uint64_t due) {
    if (due == 0) return -1;
    const std::uint64_t now = GetTickCount64();
    return due > now ? static_cast<std::int64_t>(due - now) : 0;
}

class FakeRecorderLink : public RecorderLink {
public:
    void open() override { ++opens; }
    void connectionStep(int, const fd_set&, const fd_set&) override { ++steps; }
    int connectionState() const override {
        ++stateQueries;
        return state;
    }
    void onReadable() override { ++readables; }
    int onWritable() override {
        ++writables;
        return sendResult;
    }
    bool restartRequested() const override { return restart; }
    void queueSessionEvent(const SessionEvent& event) override {
        std::lock_guard lock(mutex);
        events.push_back(event);
        eventSteps.push_back(steps);
    }
    void sendLogLine(const std::string& level, const std::string& text) override {
        std::lock_guard lock(mutex);
        logLines.emplace_back(level, text);
    }
    void raiseClientNotice(const std::string& line1, const std::string& line2,
                           const std::string& line3) override {
        notices.push_back({line1, line2, line3});
    }
    void clearClientNotice() override { ++noticeClears; }
    std::int64_t msUntilNextStep() const override { return nextStepMs; }

    std::vector<SessionEvent> takeEvents() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    std::atomic<int> opens{0};
    std::atomic<int> steps{0};
    // Asked once at the start of every pass, before its wait.
    mutable std::atomic<int> stateQueries{0};
    std::atomic<int> state{CONN_DISCONNECTED};
    std::atomic<bool> restart{false};
    std::atomic<int> readables{0};
    std::atomic<int> writables{0};
    std::atomic<int> sendResult{0};
    // When the link wants its next step: every 100 ms, as a machine that is bringing the
    // connection up, so that each advance of 100 ms makes one pass; -1: no step is timed.
    std::atomic<std::int64_t> nextStepMs{100};
    std::mutex mutex;
    std::vector<SessionEvent> events;
    // The step count (one step per pass while connected) at which each event came.
    std::vector<int> eventSteps;
    std::vector<std::pair<std::string, std::string>> logLines;
    // Raised and cleared on the loop's thread only.
    std::vector<std::vector<std::string>> notices;
    int noticeClears = 0;
};

class FakeHelperLink : public HelperLink {
public:
    void setExecutablePath(const std::wstring& path) override {
        std::lock_guard lock(mutex);
        m_path = path;
    }
    std::wstring executablePath() {
        std::lock_guard lock(mutex);
        return m_path;
    }
    // Called exactly once per pass, after its wait: the count of completed passes.
    int status() override {
        ++passes;
        return running;
    }
    bool hasConnection() const override { return connection; }
    bool hasProtocolClient() const override { return connection; }
    bool socketConnected() const override { return connection; }
    bool vncConnected() const override { return connection; }
    int connectFailures() const override { return failures; }
    void clearConnectFailures() override { failures = 0; }
    void sendEncodings() override {}
    void pump(bool) override {
        ++pumps;
        if (onPump) onPump();
    }
    void socketWaited(bool watched, bool readable) override {
        std::lock_guard lock(mutex);
        waits.push_back({watched, readable});
    }
    void requestUpdate(bool full) override {
        std::lock_guard lock(mutex);
        requests.push_back({GetTickCount64(), full});
    }
    void requestIdleTime() override {}
    // The handshake of the new connection succeeds exactly when `connection` is set.
    void reconnect(bool restartHelper) override {
        if (restartHelper) {
            ++restarts;
            std::lock_guard lock(mutex);
            m_restartTicks.push_back(GetTickCount64());
        }
        failures = connection ? 0 : failures + 1;
    }
    std::vector<std::uint64_t> restartTicks() {
        std::lock_guard lock(mutex);
        return m_restartTicks;
    }
    void end() override { ++ends; }

    struct Request {
        std::uint64_t tick;
        bool full;
    };
    std::atomic<int> passes{0};
    std::atomic<int> running{0};
    std::atomic<bool> connection{false};
    std::atomic<int> pumps{0};
    // Runs in every pump on the loop's thread (set before the loop starts).
    std::function<void()> onPump;
    std::atomic<int> restarts{0};
    std::atomic<int> failures{0};
    std::atomic<int> ends{0};
    std::mutex mutex;
    std::vector<Request> requests;
    // What each pass's wait found of the helper socket: watched, readable.
    std::vector<std::pair<bool, bool>> waits;
    std::wstring m_path;
    std::vector<std::uint64_t> m_restartTicks;
};

class FakeRecordingModes : public RecordingModes {
public:
    void onRemoteCallStart() override {}
    void onRemoteCallStop() override {}
    void changeQualityConfig(std::span<const std::uint8_t>) override {}
    bool recording() const override { return isRecording; }
    bool someoneLoggedIn() const override { return loggedIn; }
    bool modeChangePending() const override { return false; }
    void setModeChangePending() override { ++modeChangeRequests; }
    void onScreenDimensionChange() override { ++dimensionChanges; }
    void applyModeChange() override {}
    void processSessionEvents() override {}
    // A split that is due is made (and none is due after it).
    void splitCallWhenDue() override {
        if (msUntil(callSplitDue) != 0) return;
        callSplitDue = 0;
        ++callSplits;
    }
    std::int64_t msUntilCallSplit() const override { return msUntil(callSplitDue); }
    void onSuspend() override { ++suspends; }
    void onResume() override { ++resumes; }
    void setLogonState(bool, const std::string&) override {}
    void setLockState(bool, const std::string&) override {}
    void onConsoleConnect(const std::string&) override {}
    void onConsoleDisconnect(const std::string&) override {}

    std::atomic<int> suspends{0};
    std::atomic<int> resumes{0};
    int modeChangeRequests = 0;
    int dimensionChanges = 0;
    std::atomic<bool> isRecording{false};
    std::atomic<bool> loggedIn{false};
    // The tick at which a call split falls due; 0: none.
    std::atomic<std::uint64_t> callSplitDue{0};
    std::atomic<int> callSplits{0};
};

class FakeBacklogControl : public BacklogControl {
public:
    std::int32_t dataBlocksPending() override { return 0; }
    void backlogControl(std::int32_t, FramePacing&) override {
        std::lock_guard lock(mutex);
        checks.push_back(GetTickCount64());
    }
    // A step that is due is taken (and none is due after it).
    void adjustToBandwidth(FramePacing&) override {
        if (msUntil(bandwidthStepDue) != 0) return;
        bandwidthStepDue = 0;
        ++bandwidthSteps;
    }
    bool throttled() const override { return false; }
    std::int64_t msUntilBandwidthStep() const override { return msUntil(bandwidthStepDue); }

    std::vector<std::uint64_t> takeChecks() {
        std::lock_guard lock(mutex);
        return checks;
    }

    std::mutex mutex;
    std::vector<std::uint64_t> checks;
    // The tick at which a step of the bandwidth control falls due; 0: none.
    std::atomic<std::uint64_t> bandwidthStepDue{0};
    std::atomic<int> bandwidthSteps{0};
};

// The fakes of one controller: owned here until collaborators() hands them over, then reached
// through the raw pointers while the controller owns them.
struct ControlFakes {
    RuntimeStateControl::Collaborators collaborators() {
        return RuntimeStateControl::Collaborators{std::move(m_recorder), std::move(m_helper),
                                                  std::move(m_modes), std::move(m_backlog)};
    }

    std::unique_ptr<FakeRecorderLink> m_recorder = std::make_unique<FakeRecorderLink>();
    std::unique_ptr<FakeHelperLink> m_helper = std::make_unique<FakeHelperLink>();
    std::unique_ptr<FakeRecordingModes> m_modes = std::make_unique<FakeRecordingModes>();
    std::unique_ptr<FakeBacklogControl> m_backlog = std::make_unique<FakeBacklogControl>();
    FakeRecorderLink* recorder = m_recorder.get();
    FakeHelperLink* helper = m_helper.get();
    FakeRecordingModes* modes = m_modes.get();
    FakeBacklogControl* backlog = m_backlog.get();
};
