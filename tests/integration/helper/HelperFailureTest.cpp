// A helper that fails every restart the same way, under the real runtime controller's loop for a
// minute of its clock: one that refuses the service's password, one that ends as soon as it
// starts. Real helper processes (fake-helper, or a script that exits) are started in the console
// session; the platform's test clock stands in for the minute and moves on only while no helper
// is half-way through starting. The restarts keep their pace; the log and the recorder are not
// flooded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Control/ConfigurationFile.h"
#include "Control/ControlFakes.h"
#include "Control/MirrorDriver.h"
#include "Control/PerformanceCounters.h"
#include "Control/RateWindowCounter.h"
#include "Control/RuntimeStateControl.h"
#include "Control/VncHelperLink.h"
#include "WinApi/LoggedTest.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;
namespace sessions = orbex::platform::sessions;
using orbex::platform::TestClock;

constexpr const char* kAddress = "127.0.0.73";
constexpr std::uint64_t kRunMs = 60'000;
// The counter dump's tag: its table is written every minute whatever the helper does.
constexpr const char* kCounterDumpTag = "RuntimeStateControl[196]";

class NoMirror : public MirrorDriver {
public:
    bool requestedMirageUse() override { return false; }
    bool mirageAttachedToDesktop() override { return false; }
    bool mirageIsActive() override { return false; }
    bool enable() override { return false; }
    bool disable() override { return true; }
};

struct ProcessState {
    DWORD pid;
    bool alive;
};

// This process's children, from /proc; a zombie has ended.
std::vector<ProcessState> children() {
    std::vector<ProcessState> found;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == self) {
            found.push_back({static_cast<DWORD>(std::stoul(name)), state != "Z" && state != "X"});
        }
    }
    return found;
}

bool listensOnHelperPort(DWORD pid, std::uint16_t port) {
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<BYTE> buffer(size + 64 * sizeof(MIB_TCPROW_OWNER_PID));
    size = static_cast<DWORD>(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                            0) != NO_ERROR) {
        return false;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (row.dwOwningPid == pid && row.dwLocalAddr == inet_addr(kAddress) &&
            row.dwLocalPort == htons(port)) {
            return true;
        }
    }
    return false;
}

class HelperFailureTest : public orbex::test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        m_program = m_root.path() / "bin" / "orbexh.exe";
        fs::create_directories(m_program.parent_path());
        ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann",
                                    {L"HELPER_ADDR=" + orbex::platform::fromUtf8(kAddress),
                                     L"HELPER_PORT=" + std::to_wstring(m_port)}));
        PerformanceCounters::instance().set(0, "VncProcess.StartOrbexh");
    }
    void TearDown() override {
        WSACleanup();
        LoggedTest::TearDown();
    }

    void writeHelper(const std::string& script) {
        std::ofstream(m_program) << script;
        chmod(m_program.c_str(), 0700);
    }

    // A helper being started, neither listening nor ended yet: the service's clock waits for it
    // as the machine's would.
    bool helperStarting() const {
        for (const ProcessState& child : children()) {
            if (child.alive && !listensOnHelperPort(child.pid, m_port)) return true;
        }
        return false;
    }

    // Runs the loop with a user logged on and a call being recorded for a minute of its clock,
    // the helper password being "wrong". The log's lines of that minute are kept in m_minute;
    // the loop is then stopped, which ends the last helper.
    void runForAMinute() {
        ConfigurationFile configuration;
        configuration.m_bitsPerPixel = 32;
        RateWindowCounter rates;
        NoMirror mirror;
        auto link = std::make_unique<VncHelperLink>(
            configuration, mirror, rates, [] {}, [] { return std::wstring(L"wrong"); });
        link->setHelperEndpoint(kAddress, m_port);
        link->setExecutablePath(orbex::platform::fromUtf8(m_program.string()));
        auto modes = std::make_unique<FakeRecordingModes>();
        modes->loggedIn = true;
        modes->isRecording = true;
        m_recorder = new FakeRecorderLink;
        std::atomic<std::int32_t> runState{RuntimeStateControl::RUN_BEFORE_LOOP};
        RuntimeStateControl control(configuration, runState,
                                    RuntimeStateControl::Collaborators{
                                        std::unique_ptr<RecorderLink>(m_recorder), std::move(link),
                                        std::move(modes), std::make_unique<FakeBacklogControl>()});
        const std::uint64_t start = GetTickCount64();
        // The loop's waits (its select too) run on the test clock.
        std::thread loop([&] {
            TestClock::selectOnClockInThisThread();
            control.run();
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool inTime = true;
        for (;;) {
            if (std::chrono::steady_clock::now() > limit) {
                inTime = false;
                break;
            }
            if (TestClock::waiters() == 0 || helperStarting()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const std::uint64_t now = GetTickCount64();
            if (now >= start + kRunMs) break;
            TestClock::advance(std::min<std::uint64_t>(100, start + kRunMs - now));
        }
        m_minute = lines();
        control.requestStop();
        while (runState < RuntimeStateControl::RUN_STOPPED) {
            if (TestClock::waiters() > 0) TestClock::advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop.join();
        ASSERT_TRUE(inTime) << "the minute took more than two minutes of real time";
    }

    // The log's lines, without the counter dump.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(logText());
        for (std::string line; std::getline(in, line);) {
            if (line.find(kCounterDumpTag) == std::string::npos) out.push_back(line);
        }
        return out;
    }

    // The count left out of a statement's lines, from its summary at the end of the run.
    int suppressed(const std::string& message) const {
        const std::regex summary(message + R"( \(suppressed (\d+) times\))");
        std::smatch match;
        const std::string text = logText();
        return std::regex_search(text, match, summary) ? std::stoi(match[1]) : 0;
    }

    std::string joined(const std::vector<std::string>& lines) const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    // Starts in the minute: one 7 s after each failure was seen, as the supervision has it.
    void expectRestartsAtTheirPace() {
        const int starts = PerformanceCounters::instance().get("VncProcess.StartOrbexh");
        std::printf("%d helper starts, %zu log lines in the minute, %zu reports\n", starts,
                    m_minute.size(), reports().size());
        EXPECT_GE(starts, 6);
        EXPECT_LE(starts, 8);
    }

    fs::path m_program;
    std::uint16_t m_port = static_cast<std::uint16_t>(20000 + getpid() % 20000);
    orbex::platform::ScopedTestClock m_clock;
    FakeRecorderLink* m_recorder = nullptr;
    std::vector<std::string> m_minute;
};

TEST_F(HelperFailureTest, HelperRefusingThePasswordForAMinute) {
    // It goes on running after it has refused the service, as a VNC server does.
    const fs::path script = m_root.path() / "helper.script";
    std::ofstream(script) << "handshake 64 48 32 s3cret\n";
    writeHelper("#!/bin/bash\nexec -a \"$0\" '" + std::string(FAKE_HELPER) + "' --script '" +
                script.string() +
                "' --listen \"$HELPER_ADDR:$HELPER_PORT\" --linger yes >/dev/null 2>&1\n");
    runForAMinute();
    expectRestartsAtTheirPace();

    EXPECT_LT(m_minute.size(), 20u) << joined(m_minute);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].find("VNC authentication failure! :("), std::string::npos)
        << reports()[0];
    // Each restart failed the same way; the end of the run tells how often.
    EXPECT_GE(suppressed("VNC authentication failure! :\\("), 5) << logText();
    // Between restarts every frame request met the failed handshake.
    EXPECT_GE(suppressed("Not shaken, returning"), 5) << logText();
    EXPECT_EQ(logCount("Illegal server->client VNC message"), 0u);
}

TEST_F(HelperFailureTest, HelperEndingAtOnceForAMinute) {
    writeHelper("#!/bin/bash\nexit 3\n");
    runForAMinute();
    expectRestartsAtTheirPace();

    EXPECT_LT(m_minute.size(), 20u) << joined(m_minute);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].find(") ended before it listened"), std::string::npos) << reports()[0];
    EXPECT_GE(suppressed(R"(orbexh \(PID \d+\) ended before it listened)"), 5) << logText();
}

}  // namespace
