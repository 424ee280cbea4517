// A watchdog over the performance counters: a worker thread that wakes every 10 s, runs the
// registered periodic callbacks and every seventh pass checks that the main loop's heartbeat
// counter moved between the newest snapshots of the counter table; when it has not, it calls the
// failure callbacks unless the service key disables that. Owned by whoever builds it (the service
// does not); it is destroyed from outside its own callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Control/PerformanceCounters.h"
#include "WinApi/win_registry.h"

class HealthCheck {
public:
    using FailureCallback = std::function<void(const std::string& counter)>;
    using PeriodicCallback = std::function<void()>;

    static constexpr DWORD kPassMs = 10'000;
    // Every seventh pass checks the counters.
    static constexpr std::int32_t kPassesPerCheck = 7;
    static constexpr std::size_t kMaxSnapshots = 10;
    static constexpr ULONGLONG kSnapshotSpacingMs = 61'000;
    // The counter the main loop adds to on every pass.
    static constexpr const char* kHeartbeatCounter = "RTSC.ThreadHeartbeat";

    // serviceKey: the service's key, read on every pass for DisableHealthCheck and
    // DebugSimulateError.
    explicit HealthCheck(corvisan::RegistryKey serviceKey);
    ~HealthCheck();
    HealthCheck(const HealthCheck&) = delete;
    HealthCheck& operator=(const HealthCheck&) = delete;

    void addFailureCallback(FailureCallback callback);
    void addPeriodicCallback(PeriodicCallback callback);
    // Starts the worker once.
    void start();
    // Ends the worker promptly and joins it; from one of its own callbacks it only asks it to end.
    void stop();

    // Keeps a copy of the table when none is kept yet or 61 s have passed since the newest one;
    // at most 10 are kept.
    void takeSnapshot(const PerformanceCounters::Table& table);
    // Removes the counters that restart from zero with their component from every snapshot.
    void resetSnapshotCounters();
    void runChecks();
    void checkCounter(const std::string& name);
    // What the worker reads from the service key at the start of each pass.
    void readSettings();

    std::deque<PerformanceCounters::Table> snapshots() const;
    std::int32_t passCount() const { return m_passCount; }

private:
    void threadLoop();
    void onFailure(const std::string& name);
    // The reason to call the failure callbacks for name, decided under the snapshot mutex.
    bool counterFailed(const std::string& name);

    corvisan::RegistryKey m_serviceKey;
    std::deque<PerformanceCounters::Table> m_snapshots;
    std::optional<ULONGLONG> m_lastSnapshot;
    std::thread m_thread;
    mutable std::mutex m_snapshotMutex;
    std::mutex m_failureMutex;
    std::mutex m_periodicMutex;
    std::atomic<std::int32_t> m_passCount{0};
    std::vector<FailureCallback> m_failureCallbacks;
    std::vector<PeriodicCallback> m_periodicCallbacks;
    std::atomic<bool> m_restartDisabled{false};
    std::string m_simulatedErrorCounter;  // guarded by m_snapshotMutex
    std::atomic<bool> m_stopRequested{false};
    // Ends the worker's 10 s wait at once when a stop is requested.
    HANDLE m_wake;
};
