// A running service taken through many cycles: 200 recorder reconnects of the runtime controller's
// loop against recorder-sim while frames flow, and 200 restarts of the helper by the service's
// helper link (real helper processes, started in the console session, each shaken hands with).
// After the first cycles the process's open handles, file descriptors, threads and resident memory
// must stay at their level (a small allowance for memory), and the recorder must have received no
// block corrupted, out of order or twice. The platform's test clock stands in for the seconds the
// service waits between reconnects and for the helper to listen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../ChannelSettings.h"
#include "../Support.h"
#include "CallFiles.h"
#include "Control/ConfigurationFile.h"
#include "Control/MirrorDriver.h"
#include "Control/RateWindowCounter.h"
#include "Control/RuntimeStateControl.h"
#include "Control/VncHelperLink.h"
#include "KwAgent/RecorderConnectionLink.h"
#include "ScriptedService.h"
#include "WinApi/win_registry.h"
#include "logging/FileLog.h"
#include "platform/TempPlatformRoot.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;
using orbex::platform::TestClock;
using orbex::test::eventually;
using orbex::test::readLines;

constexpr int kCycles = 200;
// Cycles after which the level is taken: caches, pools and lazily made objects exist by then.
constexpr int kWarmUp = 20;
constexpr long kMemoryAllowanceKb = 4096;

std::size_t entriesIn(const char* folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// What the process holds.
struct Resources {
    std::size_t handles = 0;
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    long residentKb = 0;

    static Resources now() {
        Resources r;
        r.handles = orbex::platform::openHandleCount();
        r.descriptors = entriesIn("/proc/self/fd");
        r.threads = entriesIn("/proc/self/task");
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        r.residentKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
        return r;
    }
};

std::ostream& operator<<(std::ostream& out, const Resources& r) {
    return out << r.handles << " handles, " << r.descriptors << " descriptors, " << r.threads
               << " threads, " << r.residentKb << " KB resident";
}

void expectAtLevel(const Resources& level, const Resources& end) {
    std::cout << "after " << kWarmUp << " cycles: " << level << "\nafter " << kCycles
              << " cycles: " << end << "\n";
    EXPECT_LE(end.handles, level.handles) << "level: " << level << "\nend: " << end;
    EXPECT_LE(end.descriptors, level.descriptors) << "level: " << level << "\nend: " << end;
    EXPECT_LE(end.threads, level.threads) << "level: " << level << "\nend: " << end;
    EXPECT_LE(end.residentKb, level.residentKb + kMemoryAllowanceKb)
        << "level: " << level << "\nend: " << end;
}

// Moves the test clock on by step every millisecond of real time until done gives true, for at
// most limit of real time.
template <class Done>
bool driveClockUntil(Done done, std::uint64_t step, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        TestClock::advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts the lines of a growing file that contain a text, reading only what was added since the
// last call.
class LineCounter {
public:
    LineCounter(fs::path file, std::string text)
        : m_file(std::move(file)), m_text(std::move(text)) {}
    int operator()() {
        std::ifstream in(m_file);
        in.seekg(m_offset);
        for (std::string line; std::getline(in, line);) {
            if (in.eof()) break;  // a line still being written
            m_offset += static_cast<std::streamoff>(line.size() + 1);
            m_count += line.find(m_text) != std::string::npos;
        }
        return m_count;
    }

private:
    fs::path m_file;
    std::string m_text;
    std::streamoff m_offset = 0;
    int m_count = 0;
};

class EnduranceTest : public ::testing::Test {
protected:
    orbex::platform::test::TempPlatformRoot m_root;
    orbex::platform::ScopedTestClock m_clock;
};

// ---- Recorder reconnects --------------------------------------------------------------------

TEST_F(EnduranceTest, TwoHundredRecorderReconnects) {
    const fs::path sim = m_root.path() / "sim";
    const fs::path commands = m_root.path() / "control";
    fs::create_directories(sim);
    std::ofstream(commands).close();
    const std::string address = orbex::test::ownLoopbackAddress(200);
    orbex::test::writeChannelSettings(address, "CH-9", "Desk 9", 3);

    orbex::test::ChildProcess recorder({RECORDER_SIM, "--address", address, "--folder",
                                        sim.string(), "--control", commands.string(), "--tokens",
                                        "1000", "--token-period-ms", "100", "--quiet"});
    ASSERT_TRUE(recorder.started());

    auto* helper = new orbex::test::ScriptedHelper;
    auto stream = std::make_shared<MsgStream>(*helper);
    helper->setStream(stream);
    ConfigurationFile configuration;
    std::atomic<std::int32_t> runState{0};
    RuntimeStateControl::Collaborators parts{
        std::make_unique<RecorderConnectionLink>(
            corvisan::RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan", KEY_ALL_ACCESS),
            stream),
        std::unique_ptr<HelperLink>(helper), std::make_unique<orbex::test::AlwaysRecording>(),
        std::make_unique<orbex::test::NoBacklogControl>()};
    RuntimeStateControl control(configuration, runState, std::move(parts));
    std::thread loop([&] { control.run(); });
    // The loop ends however the case ends.
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> stopAtEnd(
        &loop, [&](std::thread* t) {
            control.requestStop();
            t->join();
        });

    LineCounter logins(sim / "records.log", "login answered");
    LineCounter frames(sim / "records.log", " data ");
    // The reconnect waits a second of the service's clock after the recorder closed.
    constexpr std::uint64_t kClockStep = 50;
    Resources level;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(driveClockUntil([&] { return logins() == cycle + 1; }, kClockStep,
                                    std::chrono::seconds(10)))
            << "cycle " << cycle << ": " << logins() << " logins";
        // Frames go out; the recorder closes once their blocks have arrived.
        const int blocks = helper->blocksPushed;
        helper->toPush = 3;
        ASSERT_TRUE(driveClockUntil(
            [&] {
                return frames() >= helper->blocksPushed.load() && helper->blocksPushed > blocks;
            },
            kClockStep, std::chrono::seconds(10)))
            << "cycle " << cycle;
        if (cycle == kWarmUp) level = Resources::now();
        std::ofstream(commands, std::ios::app) << "close\n";
    }
    ASSERT_TRUE(driveClockUntil([&] { return logins() == kCycles + 1; }, kClockStep,
                                std::chrono::seconds(10)));
    helper->stopCall = true;
    const auto stopped = [&] {
        const CallFiles files(sim.string());
        const auto index = readLines(sim / ("call-" + std::to_string(files.calls()) + ".idx"));
        return !index.empty() && index.back().rfind("stop", 0) == 0;
    };
    ASSERT_TRUE(driveClockUntil(stopped, kClockStep, std::chrono::seconds(30)))
        << CallFiles(sim.string()).calls() << " calls";
    const Resources end = Resources::now();

    // Every block checked by the recorder: none malformed, out of order or repeated.
    for (const auto& line : readLines(sim / "records.log")) {
        EXPECT_EQ(line.find("block error"), std::string::npos) << line;
    }
    // Every recorded frame is a pushed one, whole, in order, none twice, and none was lost.
    const std::vector<CallFrame> recorded = CallFiles(sim.string()).frames();
    EXPECT_EQ(CallFiles(sim.string()).calls(), 1);
    int next = 0;
    for (const CallFrame& frame : recorded) {
        while (next < helper->pushedCount && orbex::test::frameBytes(next) != frame.bytes) ++next;
        ASSERT_LT(next, helper->pushedCount) << "frame " << frame.index << " not pushed or twice";
        ++next;
    }
    EXPECT_EQ(recorded.size(), static_cast<std::size_t>(helper->pushedCount));
    expectAtLevel(level, end);
}

// ---- Helper restarts -------------------------------------------------------------------------

class NoMirror : public MirrorDriver {
public:
    bool requestedMirageUse() override { return false; }
    bool mirageAttachedToDesktop() override { return false; }
    bool mirageIsActive() override { return false; }
    bool enable() override { return false; }
    bool disable() override { return true; }
};

// Child processes of this process that are still there (running or not yet reaped).
// This process's children: all of them, or only those still running (not ended and uncollected).
std::vector<int> childProcesses(bool runningOnly) {
    std::vector<int> found;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = orbex::test::readText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == self && (!runningOnly || state != "Z")) found.push_back(std::stoi(name));
    }
    return found;
}
int children() { return static_cast<int>(childProcesses(false).size()); }

TEST_F(EnduranceTest, TwoHundredHelperRestarts) {
    // The helper stand-in: fake-helper answering the handshake on the address and port the
    // session's environment gives, under the helper's program name.
    constexpr const char* kAddress = "127.0.0.72";
    const auto port = static_cast<std::uint16_t>(20000 + getpid() % 20000);
    const fs::path script = m_root.path() / "helper.script";
    std::ofstream(script) << "handshake 64 48 32\nhold\n";
    const fs::path program = m_root.path() / "bin" / "orbexh.exe";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/bash\nexec -a \"$0\" '" << FAKE_HELPER << "' --script '"
                           << script.string() << "' --listen \"$HELPER_ADDR:$HELPER_PORT\"\n";
    chmod(program.c_str(), 0700);
    ASSERT_TRUE(
        orbex::platform::sessions::logon(1, L"LAB", L"ann",
                                         {L"HELPER_ADDR=" + orbex::platform::fromUtf8(kAddress),
                                          L"HELPER_PORT=" + std::to_wstring(port)}));

    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    ConfigurationFile configuration;
    configuration.m_bitsPerPixel = 32;
    RateWindowCounter rates;
    NoMirror mirror;
    VncHelperLink link(
        configuration, mirror, rates, [] {}, [] { return std::wstring(); });
    link.setHelperEndpoint(kAddress, port);
    link.setExecutablePath(orbex::platform::fromUtf8(program.string()));

    Resources level;
    int level_children = 0;
    FileLog::setPath((m_root.path() / "service").wstring());
    LineCounter found(m_root.path() / "service.log", "VNC process is listening");
    int previousHelper = 0;
    // One restart: it waits for the killed helper's end, checks once a second of the service's
    // clock whether the new helper listens, and then shakes hands with it. Here that clock runs
    // fast, but only while the check waits for a new helper that already listens, or that has
    // ended, however slowly the machine ends and starts helpers; the handshake's waits are left to
    // real time (after 30 s of real time the clock runs on regardless).
    const auto restart = [&] {
        const int before = found();
        auto done = std::async(std::launch::async, [&] { link.reconnect(true); });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (TestClock::waiters() == 0) continue;
            const std::vector<int> running = childProcesses(true);
            const bool newHelperListens = found() == before &&
                                          orbex::test::listens(kAddress, port) &&
                                          running.size() == 1 && running[0] != previousHelper;
            if (newHelperListens || running.empty() || std::chrono::steady_clock::now() > giveUp) {
                TestClock::advance(100);
            }
        }
        done.get();
    };
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // A busy machine may keep a new helper from answering the handshake within the service's
        // read limit; the service then starts it again, and so does the cycle, up to five times in
        // a row (after five failures the service tells the recorder).
        for (int attempt = 0; attempt < 5; ++attempt) {
            restart();
            if (link.vncConnected()) break;
        }
        ASSERT_EQ(link.status(), 1) << "cycle " << cycle;
        ASSERT_TRUE(link.vncConnected()) << "cycle " << cycle;
        const std::vector<int> running = childProcesses(true);
        ASSERT_EQ(running.size(), 1u) << "cycle " << cycle;
        previousHelper = running[0];
        if (cycle == kWarmUp) {
            level = Resources::now();
            level_children = children();
        }
    }
    const Resources end = Resources::now();
    EXPECT_EQ(children(), level_children);
    link.end();
    EXPECT_EQ(link.status(), 0);
    expectAtLevel(level, end);
    WSACleanup();
}

}  // namespace
