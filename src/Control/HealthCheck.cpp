/*
 * Watches performance counters on a worker thread and calls the failure callbacks when the
 * heartbeat counter stops moving. Each pass rereads the registry switches, waits kPassMs on the
 * wake event and runs the periodic callbacks. Every kPassesPerCheck passes, it also compares the
 * newest snapshots that takeSnapshot() stored. The snapshots with the simulated-error name, the
 * periodic callbacks and the failure callbacks each have their own mutex, so other threads may add
 * callbacks and snapshots while the thread runs.
 */
#include "Control/HealthCheck.h"

#include <exception>

#include "logging/FileLog.h"

namespace {

// Counters of components that restart from zero when the component is made again.
constexpr const char* kResetCounters[] = {"FrameWriter.push", "KWConn.Ping",
                                          "KWConn.CheckKwMsgsHeartbeat", "RfbConn.ThreadHeartbeat"};

constexpr unsigned kSecondsPerSnapshot = 60;

}  // namespace

HealthCheck::HealthCheck(corvisan::RegistryKey serviceKey)
    : m_serviceKey(std::move(serviceKey)), m_wake(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

HealthCheck::~HealthCheck() {
    stop();
    if (m_wake != nullptr) CloseHandle(m_wake);
}

void HealthCheck::addFailureCallback(FailureCallback callback) {
    std::lock_guard lock(m_failureMutex);
    m_failureCallbacks.push_back(std::move(callback));
}

void HealthCheck::addPeriodicCallback(PeriodicCallback callback) {
    std::lock_guard lock(m_periodicMutex);
    m_periodicCallbacks.push_back(std::move(callback));
}

void HealthCheck::start() {
    // A running thread is not started twice, and a stopped instance does not start again.
    if (m_thread.joinable() || m_stopRequested) return;
    m_thread = std::thread([this] { threadLoop(); });
}

void HealthCheck::stop() {
    m_stopRequested = true;
    if (m_wake != nullptr) SetEvent(m_wake);
    // A callback on the worker asks it to end; the owner joins it later.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void HealthCheck::readSettings() {
    corvisan::RegistryValueIO disable = m_serviceKey.value(L"DisableHealthCheck");
    m_restartDisabled = disable.queryDword() && disable.number() != 0;
    std::string simulated = m_serviceKey.value(L"DebugSimulateError").getString();
    std::lock_guard lock(m_snapshotMutex);
    m_simulatedErrorCounter = std::move(simulated);
}

void HealthCheck::threadLoop() {
    while (!m_stopRequested) {
        // Reading the settings on each pass lets DisableHealthCheck and DebugSimulateError change
        // without a restart.
        readSettings();
        if (WaitForSingleObject(m_wake, kPassMs) == WAIT_OBJECT_0 || m_stopRequested) break;
        {
            std::lock_guard lock(m_periodicMutex);
            for (const PeriodicCallback& callback : m_periodicCallbacks) callback();
        }
        if (++m_passCount >= kPassesPerCheck) {
            m_passCount = 0;
            runChecks();
        }
    }
}

void HealthCheck::takeSnapshot(const PerformanceCounters::Table& table) {
    std::lock_guard lock(m_snapshotMutex);
    while (m_snapshots.size() > kMaxSnapshots - 1) m_snapshots.pop_front();
    const ULONGLONG now = GetTickCount64();
    if (m_lastSnapshot && now - *m_lastSnapshot < kSnapshotSpacingMs) return;
    m_snapshots.push_back(table);
    m_lastSnapshot = now;
}

void HealthCheck::resetSnapshotCounters() {
    std::lock_guard lock(m_snapshotMutex);
    for (PerformanceCounters::Table& snapshot : m_snapshots) {
        // An erased counter reads as missing at the next check, which logs a warning and reports
        // no failure. This avoids comparing a restarted count with the old one.
        for (const char* name : kResetCounters) snapshot.erase(name);
    }
}

std::deque<PerformanceCounters::Table> HealthCheck::snapshots() const {
    std::lock_guard lock(m_snapshotMutex);
    return m_snapshots;
}

void HealthCheck::runChecks() {
    try {
        {
            std::lock_guard lock(m_snapshotMutex);
            if (m_snapshots.empty()) return;
        }
        checkCounter(kHeartbeatCounter);
    } catch (const std::exception& error) {
        LOG_ERROR("Health checks threw an exception %s", error.what());
    }
}

void HealthCheck::checkCounter(const std::string& name) {
    // The callbacks may restart the service or take a snapshot: they run without the lock.
    if (counterFailed(name)) onFailure(name);
}

bool HealthCheck::counterFailed(const std::string& name) {
    std::lock_guard lock(m_snapshotMutex);
    if (name == m_simulatedErrorCounter) {
        LOG_WARNING("Simulating Healthcheck Error for %s", name.c_str());
        return true;
    }
    // Two snapshots are the fewest a comparison needs, while the simulated error above is reported
    // even before that.
    if (m_snapshots.size() < 2) return false;
    const auto newest = m_snapshots.rbegin();
    const auto current = newest->find(name);
    const auto previous = std::next(newest)->find(name);
    if (current == newest->end() || previous == std::next(newest)->end()) {
        LOG_WARNING("%s is missing", name.c_str());
        return false;
    }
    if (current->second != previous->second) return false;
    unsigned unchanged = 1;
    // Example: three equal newest snapshots give unchanged = 2, which is logged as 120 seconds.
    for (auto older = std::next(newest, 2); older != m_snapshots.rend(); ++older) {
        const auto value = older->find(name);
        if (value == older->end() || value->second != current->second) break;
        ++unchanged;
    }
    LOG_WARNING("HEALTHCHECK %s hasnt moved in %u seconds", name.c_str(),
                kSecondsPerSnapshot * unchanged);
    return true;
}

void HealthCheck::onFailure(const std::string& name) {
    if (m_restartDisabled) {
        LOG_WARNING("We are in failure mode but restart is DISABLED.");
        return;
    }
    std::lock_guard lock(m_failureMutex);
    for (const FailureCallback& callback : m_failureCallbacks) callback(name);
}
