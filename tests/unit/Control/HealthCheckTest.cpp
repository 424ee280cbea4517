/*
 * Tests the heartbeat monitor: snapshots of counter tables kept a minimum spacing apart and up to
 * a fixed number, checkCounter comparing the newest ones and calling failure callbacks, two
 * registry settings that change the result, and a worker thread that runs passes. The fixture's
 * test clock makes every wait and every snapshot spacing explicit, and LoggedTest captures the log
 * lines and reports that the checks produce.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../WinApi/LoggedTest.h"
#include "Control/ConfigurationFile.h"
#include "Control/HealthCheck.h"
#include "platform/testing.h"

namespace {

using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

// The warnings below show this counter as RTSC.ThreadHeartbeat.
constexpr const char* kHeartbeat = HealthCheck::kHeartbeatCounter;

class HealthCheckTest : public orbex::test::LoggedTest {
protected:
    // Returns a new key object for the same path on each call, so the test writes settings through
    // one object and HealthCheck reads them through another.
    corvisan::RegistryKey serviceKey() {
        return corvisan::RegistryKey(HKEY_LOCAL_MACHINE,
                                     std::wstring(ConfigurationFile::kMachineKeyPath) + L"\\" +
                                         ConfigurationFile::kServiceKeyName);
    }
    // One snapshot per value, 61 s apart, oldest first; nullopt leaves the heartbeat out.
    void feed(HealthCheck& check, const std::vector<std::optional<int>>& heartbeats) {
        for (const auto& value : heartbeats) {
            // Every table also holds an unrelated counter, so a snapshot is kept even when the
            // heartbeat is left out.
            PerformanceCounters::Table table{{"Other", 7}};
            if (value) table[kHeartbeat] = *value;
            check.takeSnapshot(table);
            // Moving the clock a full spacing after each snapshot makes sure the next one is kept.
            TestClock::advance(HealthCheck::kSnapshotSpacingMs);
        }
    }

    ScopedTestClock m_clock;
};

TEST_F(HealthCheckTest, CounterCheckTable) {
    struct Case {
        const char* name;
        std::vector<std::optional<int>> heartbeats;
        DWORD disable;  // written as DisableHealthCheck unless ~0u
        const char* simulate;
        const char* warning;  // nullptr: none
        bool failed;
    };
    // The run of equal newest values sets the time in the warning at 60 s per repeat, even though
    // snapshots are 61 s apart: {4,5,5} gives 60, {4,5,5,5} gives 120, and ten equal values give 9
    // × 60 = 540; a missing value ends the run, and a heartbeat missing from either of the two
    // newest snapshots only warns.
    const std::vector<Case> cases = {
        {"no snapshot", {}, ~0u, "", nullptr, false},
        {"one snapshot", {5}, ~0u, "", nullptr, false},
        {"missing in the newest",
         {5, std::nullopt},
         ~0u,
         "",
         "RTSC.ThreadHeartbeat is missing",
         false},
        {"missing in the one before",
         {std::nullopt, 5},
         ~0u,
         "",
         "RTSC.ThreadHeartbeat is missing",
         false},
        {"moved", {5, 5, 6}, ~0u, "", nullptr, false},
        {"two equal",
         {4, 5, 5},
         ~0u,
         "",
         "HEALTHCHECK RTSC.ThreadHeartbeat hasnt moved in 60 seconds",
         true},
        {"three equal",
         {4, 5, 5, 5},
         ~0u,
         "",
         "HEALTHCHECK RTSC.ThreadHeartbeat hasnt moved in 120 seconds",
         true},
        {"ten equal",
         {1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
         ~0u,
         "",
         "HEALTHCHECK RTSC.ThreadHeartbeat hasnt moved in 540 seconds",
         true},
        {"an older gap ends the count",
         {5, std::nullopt, 5, 5},
         ~0u,
         "",
         "HEALTHCHECK RTSC.ThreadHeartbeat hasnt moved in 60 seconds",
         true},
        {"simulated",
         {},
         ~0u,
         "RTSC.ThreadHeartbeat",
         "Simulating Healthcheck Error for RTSC.ThreadHeartbeat",
         true},
        {"restart disabled",
         {5, 5},
         1,
         "",
         "We are in failure mode but restart is DISABLED.",
         false},
        {"disable 0 restarts", {5, 5}, 0, "", "hasnt moved in 60 seconds", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry keeps its values between cases, so every case writes or removes
        // DisableHealthCheck and always writes DebugSimulateError, empty when not simulating, or
        // an earlier case's setting would carry over.
        corvisan::RegistryKey key = serviceKey();
        if (c.disable != ~0u)
            key.value(L"DisableHealthCheck").setDword(c.disable);
        else
            key.value(L"DisableHealthCheck").remove();
        key.value(L"DebugSimulateError").setString(c.simulate);

        // Built after the registry writes; readSettings then loads them.
        HealthCheck check(serviceKey());
        std::vector<std::string> failures;
        check.addFailureCallback([&](const std::string& name) { failures.push_back(name); });
        check.readSettings();
        feed(check, c.heartbeats);
        // Only lines logged by checkCounter are judged, not those from feeding.
        const std::size_t linesBefore = logMessages().size();
        check.checkCounter(kHeartbeat);
        const std::vector<std::string> lines = logMessages();
        const std::vector<std::string> added(lines.begin() + linesBefore, lines.end());
        if (c.warning == nullptr) {
            EXPECT_TRUE(added.empty()) << added.front();
        } else {
            ASSERT_FALSE(added.empty());
            // Only the last new line must hold the expected text.
            EXPECT_NE(added.back().find(c.warning), std::string::npos) << added.back();
        }
        EXPECT_EQ(failures,
                  c.failed ? std::vector<std::string>{kHeartbeat} : std::vector<std::string>{});
    }
}

// A string "1" does not disable the check; only a DWORD value does.
TEST_F(HealthCheckTest, StringDisableValueDoesNotDisable) {
    serviceKey().value(L"DisableHealthCheck").setString("1");
    HealthCheck check(serviceKey());
    int failures = 0;
    check.addFailureCallback([&](const std::string&) { ++failures; });
    check.readSettings();
    feed(check, {5, 5});
    check.checkCounter(kHeartbeat);
    EXPECT_EQ(failures, 1);
}

// 60,999 ms after the first snapshot is too soon, and exactly 61,000 ms is accepted; after twelve
// more snapshots the 14 values are cut to the newest 10, leaving 6 to 15.
TEST_F(HealthCheckTest, SnapshotsAre61SecondsApartAndAtMostTen) {
    HealthCheck check(serviceKey());
    check.takeSnapshot({{kHeartbeat, 1}});
    TestClock::advance(60'999);
    check.takeSnapshot({{kHeartbeat, 2}});  // too soon: not kept
    ASSERT_EQ(check.snapshots().size(), 1u);
    TestClock::advance(1);
    check.takeSnapshot({{kHeartbeat, 3}});
    ASSERT_EQ(check.snapshots().size(), 2u);
    EXPECT_EQ(check.snapshots().back().at(kHeartbeat), 3);

    for (int i = 4; i < 16; ++i) {
        TestClock::advance(61'000);
        check.takeSnapshot({{kHeartbeat, i}, {"KWConn.Ping", i}});
    }
    const auto kept = check.snapshots();
    ASSERT_EQ(kept.size(), HealthCheck::kMaxSnapshots);
    EXPECT_EQ(kept.front().at(kHeartbeat), 6);
    EXPECT_EQ(kept.back().at(kHeartbeat), 15);

    // Resetting removes every other counter from every snapshot but keeps the heartbeat.
    check.resetSnapshotCounters();
    for (const auto& snapshot : check.snapshots()) {
        EXPECT_EQ(snapshot.count("KWConn.Ping"), 0u);
        EXPECT_EQ(snapshot.count(kHeartbeat), 1u);
    }
}

// Each pass sleeps kPassMs on the test clock: one millisecond short leaves the periodic count
// unchanged, and the last millisecond ends the pass; the counter check runs only on the seventh
// pass and then sets the pass count back to 0.
TEST_F(HealthCheckTest, WorkerRunsPeriodicCallbacksEachPassAndChecksEverySeventh) {
    HealthCheck check(serviceKey());
    feed(check, {5, 5});
    std::atomic<int> periodic{0};
    std::atomic<int> failures{0};
    check.addPeriodicCallback([&] { ++periodic; });
    // A callback may use the monitor: the snapshot lock is no longer held when it runs.
    check.addFailureCallback([&](const std::string&) {
        // Calling snapshots() here would block for good if the snapshot lock were still held.
        EXPECT_EQ(check.snapshots().size(), 2u);
        ++failures;
    });
    check.start();
    for (int pass = 1; pass <= 7; ++pass) {
        ASSERT_TRUE(TestClock::waitForWaiters(1));
        EXPECT_EQ(failures, 0) << "checked before the seventh pass";
        TestClock::advance(HealthCheck::kPassMs - 1);
        // A real pause gives the worker time to end a pass too early if it would.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(periodic, pass - 1) << "a pass ended before 10 s";
        TestClock::advance(1);
        while (periodic < pass) std::this_thread::yield();
    }
    ASSERT_TRUE(TestClock::waitForWaiters(1));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(check.passCount(), 0);
    check.stop();
}

TEST_F(HealthCheckTest, StopIsPromptAndWorksFromTheWorkersOwnCallback) {
    {
        HealthCheck check(serviceKey());
        check.start();
        ASSERT_TRUE(TestClock::waitForWaiters(1));
        // Stop is called from another thread while the worker sleeps, and must return within 5 s
        // of real time with the clock left where it is.
        auto stopped = std::async(std::launch::async, [&] { check.stop(); });
        // The clock stays where it is: the stop does not wait out the 10 s pass.
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    HealthCheck check(serviceKey());
    std::atomic<bool> called{false};
    // Calling stop on the worker's own thread must not try to join that thread; the later stop on
    // the test thread does the join.
    check.addPeriodicCallback([&] {
        check.stop();
        called = true;
    });
    check.start();
    ASSERT_TRUE(TestClock::waitForWaiters(1));
    TestClock::advance(HealthCheck::kPassMs);
    while (!called) std::this_thread::yield();
    check.stop();  // joins the worker, which has ended by itself
    // Once stopped, no thread is left sleeping on the test clock.
    EXPECT_EQ(TestClock::waiters(), 0);
}

// A throwing failure callback does not escape runChecks: the exception's text is logged once and
// also ends up in the last report.
TEST_F(HealthCheckTest, ExceptionOfACheckIsLoggedWithItsText) {
    HealthCheck check(serviceKey());
    feed(check, {5, 5});
    check.addFailureCallback([](const std::string&) { throw std::runtime_error("no restart"); });
    check.runChecks();
    EXPECT_EQ(logCount("Health checks threw an exception no restart"), 1u);
    ASSERT_FALSE(reports().empty());
    EXPECT_NE(reports().back().find("Health checks threw an exception no restart"),
              std::string::npos);
}

}  // namespace
