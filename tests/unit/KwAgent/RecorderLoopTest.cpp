// The runtime controller's loop with the real recorder side (RecorderConnectionLink, KWConnection)
// against real sockets: a recorder port where nothing listens and a recorder that accepts and
// never answers. The loop must wait in select() at its time-out's pace instead of spinning, and a
// refused connect must be retried after a delay that doubles.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../Control/ControlFakes.h"
#include "../platform/TempPlatformRoot.h"
#include "Control/ConfigurationFile.h"
#include "Control/PerformanceCounters.h"
#include "Control/RuntimeStateControl.h"
#include "FakeRecorder.h"
#include "KwAgent/RecorderConnectionLink.h"
#include "WinApi/win_registry.h"
#include "logging/FileLog.h"
#include "platform/testing.h"

namespace {

namespace fs = std::filesystem;
using corvisan::RegistryKey;
using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

// A loopback address of this test's own, from its name; first: its first byte after 127.
std::string ownAddress(int first) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::size_t h =
        std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name());
    return "127." + std::to_string(first) + "." + std::to_string((h >> 8) % 256) + "." +
           std::to_string(1 + (h >> 16) % 254);
}

// Seconds of the day of a log line's time stamp ("2023-11-14T22:13:21 ...").
int secondOfDay(const std::string& line) {
    return std::stoi(line.substr(11, 2)) * 3600 + std::stoi(line.substr(14, 2)) * 60 +
           std::stoi(line.substr(17, 2));
}

class RecorderLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.path() / "log");
        FileLog::setPath((m_root.path() / "log" / "Orbexd").wstring());
    }
    void TearDown() override {
        if (m_loop.joinable()) stop();
    }

    // Writes the channel settings with the recorder at host and starts the loop on its thread.
    void start(const std::string& host) {
        RegistryKey key = RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan").subkey(L"orbexd");
        key.value(L"Host").setString(host);
        key.value(L"id").setString("CH-1");
        key.value(L"Username").setString("svc");
        key.value(L"DetectType").setDword(4);
        key.value(L"MaxCallDuration").setDword(600);
        key.value(L"InactivityTimeout").setDword(90);
        m_control = std::make_unique<RuntimeStateControl>(
            m_configuration, m_runState,
            RuntimeStateControl::Collaborators{std::make_unique<RecorderConnectionLink>(RegistryKey(
                                                   HKEY_LOCAL_MACHINE, L"Software\\Corvisan")),
                                               std::make_unique<FakeHelperLink>(),
                                               std::make_unique<FakeRecordingModes>(),
                                               std::make_unique<FakeBacklogControl>()});
        m_heartbeatBefore = heartbeat();
        m_loop = std::thread([this] {
            m_control->run();
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            m_loopCpuMs = static_cast<long>(cpu.tv_sec) * 1000 + cpu.tv_nsec / 1'000'000;
        });
    }

    void stop() {
        m_control->requestStop();
        while (m_runState < RuntimeStateControl::RUN_STOPPED) {
            if (TestClock::installed() && TestClock::waiters() >= 1) TestClock::advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_loop.join();
    }

    static long heartbeat() {
        return PerformanceCounters::instance().add(0, "RTSC.ThreadHeartbeat");
    }

    // Runs the loop for the given real time, then stops it; answers its passes.
    long runFor(std::chrono::milliseconds time) {
        std::this_thread::sleep_for(time);
        stop();
        return heartbeat() - m_heartbeatBefore;
    }

    std::vector<std::string> logLines(const std::string& part) const {
        std::ifstream in(m_root.path() / "log" / "Orbexd.log");
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            if (line.find(part) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    orbex::platform::test::TempPlatformRoot m_root;
    ConfigurationFile m_configuration;
    std::atomic<std::int32_t> m_runState{RuntimeStateControl::RUN_BEFORE_LOOP};
    std::unique_ptr<RuntimeStateControl> m_control;
    std::thread m_loop;
    long m_heartbeatBefore = 0;
    long m_loopCpuMs = 0;
};

// Passes of the loop in 3.5 s at one select() time-out (100 ms) each, with room for the passes
// that a connect attempt adds; a spinning loop makes hundreds of thousands.
constexpr long kMostPasses = 60;
// CPU time the loop's thread may use in those 3.5 s.
constexpr long kMostCpuMs = 400;

TEST_F(RecorderLoopTest, ClosedRecorderPortIsWaitedForWithoutSpinning) {
    start(ownAddress(99));
    const long passes = runFor(std::chrono::milliseconds(3500));
    EXPECT_GE(passes, 15);
    EXPECT_LE(passes, kMostPasses);
    EXPECT_LE(m_loopCpuMs, kMostCpuMs);
    // Refused at once, not after the attempt's time-out: attempts at 1 s and 3 s.
    EXPECT_EQ(logLines("Connecting to recorder").size(), 2u);
    EXPECT_EQ(logLines("recConnectNonBlock fail, reconnect timeout").size(), 2u);
    EXPECT_TRUE(logLines("Connection attempt timed out").empty());
}

TEST_F(RecorderLoopTest, SilentRecorderIsWaitedForWithoutSpinning) {
    FakeRecorder recorder(ownAddress(98));
    start(recorder.address());
    ASSERT_TRUE(recorder.accept());
    // The hello arrives, and nothing answers it.
    const auto hello = recorder.read();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type, 2u);
    const long passes = runFor(std::chrono::milliseconds(3500));
    EXPECT_GE(passes, 15);
    EXPECT_LE(passes, kMostPasses);
    EXPECT_LE(m_loopCpuMs, kMostCpuMs);
    EXPECT_FALSE(logLines("CONN_SENDINIT -> CONN_GETCONFIRM").empty());
}

// Under the test clock (the loop's sleeps and the machine's delays), with real refusals.
TEST_F(RecorderLoopTest, RefusedConnectsAreRetriedAfterOneTwoFourAndEightSeconds) {
    ScopedTestClock clock(1'000'000, 1'700'000'000'000);
    start(ownAddress(99));
    // 16 s of test time, one select() time-out per pass.
    for (int step = 0; step < 160; ++step) {
        ASSERT_TRUE(TestClock::waitForWaiters(1));
        const long before = heartbeat();
        TestClock::advance(100);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (heartbeat() == before || TestClock::waiters() == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    stop();
    const std::vector<std::string> attempts = logLines("Connecting to recorder");
    ASSERT_EQ(attempts.size(), 4u);
    const int start = secondOfDay("2023-11-14T22:13:20");
    std::vector<int> at;
    for (const std::string& line : attempts) at.push_back(secondOfDay(line) - start);
    EXPECT_EQ(at, (std::vector<int>{1, 3, 7, 15}));
    EXPECT_TRUE(logLines("Connection attempt timed out").empty());
    // Each wait is logged when it begins and, with its count, when it ends; the fifth has begun.
    EXPECT_EQ(logLines("Not yet connecting to recorder (suppressed").size(), 4u);
    EXPECT_EQ(logLines("Not yet connecting to recorder").size(), 9u);
}

// An error report of another thread holds its own share of the connection: the loop may make a
// new one meanwhile without pulling it from under the report.
TEST(RecorderConnectionLinkTest, AReportNeverMeetsAReleasedConnection) {
    orbex::platform::test::TempPlatformRoot root;
    ConfigurationFile configuration;
    std::atomic<std::int32_t> runState{RuntimeStateControl::RUN_BEFORE_LOOP};
    auto link = std::make_unique<RecorderConnectionLink>(
        RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan"));
    RecorderConnectionLink* recorder = link.get();
    RuntimeStateControl control(
        configuration, runState,
        RuntimeStateControl::Collaborators{std::move(link), std::make_unique<FakeHelperLink>(),
                                           std::make_unique<FakeRecordingModes>(),
                                           std::make_unique<FakeBacklogControl>()});
    recorder->open();
    std::atomic<bool> done{false};
    std::atomic<int> reports{0};
    std::thread reporter([&] {
        while (!done) {
            control.sendLogToRecorder("ERROR", "a report from another thread");
            ++reports;
        }
    });
    for (int i = 0; i < 50; ++i) recorder->open();
    done = true;
    reporter.join();
    EXPECT_GT(reports, 0);
    EXPECT_NE(recorder->connection(), nullptr);
}

}  // namespace
