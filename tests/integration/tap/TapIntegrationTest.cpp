// orbexd records a real desktop through the platform's service manager, with rfb-tap installed as
// its capture helper: the tap runs the real helper (x11vnc on an Xvfb display with moving
// content) behind the helper port and keeps every byte the helper sent. Every frame the recorder
// simulator received must be, byte for byte, one whole FramebufferUpdate of that stream, in the
// order the helper sent them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../Support.h"
#include "RfbServerStream.h"
#include "platform/TempPlatformRoot.h"

namespace {

namespace fs = std::filesystem;
using orbex::test::ChildProcess;
using orbex::test::contains;
using orbex::test::eventually;
using orbex::test::readLines;
using Bytes = std::vector<std::uint8_t>;

// What the service makes itself when the screen stays still: a FramebufferUpdate of one
// rectangle that copies the top-left 16x16 square onto itself.
const Bytes kEmptyScreenUpdate = {0, 0, 0, 1, 0, 0, 0, 0, 0, 16, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0};

Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

orbex::test::ToolRun orbexplat(const std::string& arguments) {
    return orbex::test::runTool(ORBEXPLAT, arguments);
}

struct RecordedFrame {
    int call = 0;
    std::size_t index = 0;  // within its call
    bool key = false;
    Bytes bytes;
};

// The frames of every call file the simulator wrote, calls in order.
std::vector<RecordedFrame> recordedFrames(const fs::path& folder) {
    std::vector<RecordedFrame> frames;
    for (int call = 1; fs::exists(folder / ("call-" + std::to_string(call) + ".idx")); ++call) {
        const std::string base = "call-" + std::to_string(call);
        const Bytes content = readBytes(folder / (base + ".bin"));
        std::size_t index = 0;
        for (const std::string& line : readLines(folder / (base + ".idx"))) {
            std::istringstream fields(line);
            std::string word;
            std::size_t offset = 0;
            std::size_t length = 0;
            std::string time;
            std::string key;
            if (!(fields >> word >> offset >> length >> time >> key) || word != "frame") continue;
            if (offset + length > content.size()) break;  // written while the files were read
            frames.push_back({call, index++, key == "key=1",
                              Bytes(content.begin() + static_cast<long>(offset),
                                    content.begin() + static_cast<long>(offset + length))});
        }
    }
    return frames;
}

class TapIntegrationTest : public ::testing::Test {
protected:
    static std::string ownAddress() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::size_t h = std::hash<std::string>{}(std::string(info->name()) + "tap");
        return "127." + std::to_string(100 + h % 50) + "." + std::to_string((h >> 8) % 256) + "." +
               std::to_string(1 + (h >> 16) % 254);
    }

    void SetUp() override {
        fs::create_directories(m_install / "bin");
        fs::create_directories(m_install / "log");
        fs::create_directories(m_tapFolder);
        fs::copy_file(ORBEXD, m_install / "bin" / "orbexd");
        fs::copy_file(RFB_TAP, m_install / "bin" / "orbexh.exe");
        startDesktop();
        ASSERT_FALSE(m_display.empty()) << "Xvfb gave no display";
        m_painter = std::make_unique<ChildProcess>(
            std::vector<std::string>{SCREEN_PAINTER, "--display", m_display});
        m_sim = std::make_unique<ChildProcess>(std::vector<std::string>{
            RECORDER_SIM, "--address", m_address, "--folder", m_simFolder.string(), "--quiet",
            "--config", "det=3,fps=5,bpp=32"});
        ASSERT_TRUE(eventually([&] { return contains(simLog(), "listening on"); })) << simLog();
    }

    void TearDown() override {
        if (m_serviceCreated) orbexplat("sc stop Orbexd --wait 15000");
        // Whatever is left of the helpers (found by the state folder on their command line).
        for (pid_t pid : helpersAlive()) kill(pid, SIGKILL);
        m_painter.reset();
        endDesktop();
    }

    // Xvfb picks a free display itself and writes its number into the pipe.
    void startDesktop() {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fcntl(fds[1], F_SETFD, 0);
        std::vector<std::string> args = {XVFB,        "-displayfd", std::to_string(fds[1]),
                                         "-screen",   "0",          "640x480x24",
                                         "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // It reports every display it finds taken on its way.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_xvfb, XVFB, &actions, nullptr, argv.data(), environ) != 0) m_xvfb = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (m_xvfb > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }

    // Ended by a signal it handles, so that it removes its lock file and socket.
    void endDesktop() {
        if (m_xvfb <= 0) return;
        kill(m_xvfb, SIGTERM);
        waitpid(m_xvfb, nullptr, 0);
        m_xvfb = -1;
    }

    void configureAndStart() {
        const std::string key = R"('HKLM\Software\Corvisan\orbexd')";
        const std::vector<std::string> values = {
            "Host /t REG_SZ /d " + m_address,           "id /t REG_SZ /d CLAIM",
            "ChannelName /t REG_SZ /d Tapped",          "Username /t REG_SZ /d svc",
            "Password /t REG_SZ /d StoredPasswordText", "DetectType /t REG_DWORD /d 3",
            "MaxCallDuration /t REG_DWORD /d 600",      "InactivityTimeout /t REG_DWORD /d 90",
            "BitsPerPixel /t REG_DWORD /d 32",          "FramesPerSecond /t REG_DWORD /d 5",
            "SecondsPerKeyFrame /t REG_DWORD /d 5",     "RemoveWallpaper /t REG_DWORD /d 0",
            "BandwidthLimit /t REG_DWORD /d 500",       "HelperPassword /t REG_SZ /d t4pped!x",
        };
        for (const std::string& value : values) {
            const auto r = orbexplat("reg add " + key + " /v " + value);
            ASSERT_EQ(r.status, 0) << value << ": " << r.output;
        }
        const std::string program = (m_install / "bin" / "orbexd").string();
        auto r = orbexplat("sc create Orbexd binPath= '\"" + program + "\"' start= auto");
        ASSERT_EQ(r.status, 0) << r.output;
        m_serviceCreated = true;
        r = orbexplat("session logon 1 LAB ann DISPLAY=" + m_display + " RFB_TAP_HELPER=" +
                      std::string(ORBEXH) + " RFB_TAP_OUT=" + m_tapFolder.string());
        ASSERT_EQ(r.status, 0) << r.output;
        r = orbexplat("sc start Orbexd");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    std::string simLog() const {
        std::ifstream in(m_simFolder / "records.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string serviceLog() const {
        std::ifstream in(m_install / "log" / "Orbexd.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Live processes whose command line holds marker.
    static std::vector<pid_t> processesWith(const std::string& marker) {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream cmdline(entry.path() / "cmdline");
            const std::string arguments((std::istreambuf_iterator<char>(cmdline)),
                                        std::istreambuf_iterator<char>());
            std::ifstream stat(entry.path() / "stat");
            std::string pid;
            std::string comm;
            std::string state;
            stat >> pid >> comm >> state;
            if (contains(arguments, marker) && state != "Z") pids.push_back(std::stoi(name));
        }
        return pids;
    }
    // The real helper of this case: its password file lies in the state folder.
    std::vector<pid_t> realHelpers() const {
        return processesWith((m_root.path() / "orbexh" / "").string());
    }
    // The tap and the real helper of this case.
    std::vector<pid_t> helpersAlive() const {
        std::vector<pid_t> pids = processesWith((m_install / "bin" / "orbexh.exe").string());
        const std::vector<pid_t> real = realHelpers();
        pids.insert(pids.end(), real.begin(), real.end());
        return pids;
    }

    struct Update {
        int connection = 0;
        Bytes bytes;
    };

    // The FramebufferUpdates of every helper connection, connections in order.
    std::vector<Update> helperUpdates() {
        std::vector<Update> updates;
        for (int k = 1;; ++k) {
            const fs::path server = m_tapFolder / ("tap-" + std::to_string(k) + ".bin");
            if (!fs::exists(server)) break;
            const Bytes bytes = readBytes(server);
            const Bytes client =
                readBytes(m_tapFolder / ("tap-" + std::to_string(k) + "-client.bin"));
            const auto formats =
                RfbServerStream::clientPixelFormats(client, RfbServerStream::securityTypeOf(bytes));
            if (formats.empty()) continue;  // the service never got past the handshake
            // A change of pixel format in the middle would leave open where the helper took it.
            for (const auto& format : formats) {
                EXPECT_EQ(format, formats.front()) << "connection " << k;
            }
            const RfbServerStream stream(bytes, std::span<const std::uint8_t, 16>(formats.front()));
            EXPECT_EQ(stream.error(), "") << "connection " << k;
            for (const RfbServerStream::Message& m : stream.messages()) {
                if (m.type != 0) continue;
                updates.push_back(
                    {k, Bytes(bytes.begin() + static_cast<long>(m.offset),
                              bytes.begin() + static_cast<long>(m.offset + m.length))});
            }
        }
        return updates;
    }

    void recordFor(std::chrono::seconds time) {
        // Real processes on a real screen: the recording takes real time.
        std::this_thread::sleep_for(time);
    }

    void stopService() {
        const auto stop = orbexplat("sc stop Orbexd --wait 15000");
        ASSERT_TRUE(contains(stop.output, "STOPPED")) << stop.output;
        m_serviceCreated = false;
        // The service ends the tap, and the real helper goes with it.
        EXPECT_TRUE(eventually([&] { return helpersAlive().empty(); }, std::chrono::seconds(10)));
    }

    struct Recording {
        std::size_t longestCall = 0;   // in frames
        std::size_t helperFrames = 0;  // frames that are not the service's own empty updates
        bool keyFrame = false;
        std::set<int> connections;  // the helper connections the frames came from
    };

    // Checks what the simulator received against what the helper sent.
    Recording checkRecording() {
        Recording r;
        const std::string sim = simLog();
        EXPECT_FALSE(contains(sim, "block error")) << sim;
        EXPECT_FALSE(contains(sim, "frame lost")) << sim;

        const std::vector<RecordedFrame> frames = recordedFrames(m_simFolder);
        std::map<int, std::size_t> framesPerCall;
        for (const RecordedFrame& f : frames) {
            ++framesPerCall[f.call];
            r.keyFrame = r.keyFrame || f.key;
            // The key flag is the second byte of the helper's update, passed on unchanged. x11vnc
            // leaves that byte as it finds it in its send buffer, so many of its updates are
            // marked.
            EXPECT_GE(f.bytes.size(), 4u);
            if (f.bytes.size() >= 4) {
                EXPECT_EQ(f.key, f.bytes[1] != 0) << "call " << f.call << " frame " << f.index;
            }
        }
        for (const auto& [call, count] : framesPerCall) {
            r.longestCall = std::max(r.longestCall, count);
        }

        // Updates the service read while it was not recording (before the call started, while
        // the helper link was down) are dropped, and blocks still queued when it stopped never
        // left, so the recorder may miss updates; it must never see one altered, cut, merged with
        // another or out of order. The empty updates the service makes itself are not the
        // helper's.
        const std::vector<Update> updates = helperUpdates();
        EXPECT_FALSE(updates.empty());
        std::size_t next = 0;
        for (const RecordedFrame& f : frames) {
            if (f.bytes == kEmptyScreenUpdate) continue;
            ++r.helperFrames;
            std::size_t found = next;
            while (found < updates.size() && updates[found].bytes != f.bytes) ++found;
            if (found == updates.size()) {
                ADD_FAILURE() << "call " << f.call << " frame " << f.index << " (" << f.bytes.size()
                              << " bytes) is no update of the helper after "
                              << "update " << next << " of " << updates.size();
                break;
            }
            r.connections.insert(updates[found].connection);
            next = found + 1;
        }
        RecordProperty("recorded_helper_frames", static_cast<int>(r.helperFrames));
        RecordProperty("helper_updates", static_cast<int>(updates.size()));
        return r;
    }

    orbex::platform::test::TempPlatformRoot m_root;
    fs::path m_install = m_root.path() / "install";
    fs::path m_simFolder = m_root.path() / "sim";
    fs::path m_tapFolder = m_root.path() / "tap";
    std::string m_address = ownAddress();
    std::string m_display;
    bool m_serviceCreated = false;
    pid_t m_xvfb = -1;
    std::unique_ptr<ChildProcess> m_painter;
    std::unique_ptr<ChildProcess> m_sim;
};

TEST_F(TapIntegrationTest, EveryRecordedFrameIsAWholeUpdateOfTheHelperInItsOrder) {
    configureAndStart();
    // A helper of another test may hold the helper port for a while; the service then starts
    // the tap again until it gets through.
    ASSERT_TRUE(
        eventually([&] { return contains(simLog(), "CALL_START"); }, std::chrono::seconds(60)))
        << serviceLog();
    recordFor(std::chrono::seconds(10));
    stopService();
    const Recording r = checkRecording();
    EXPECT_GE(r.longestCall, 20u);
    EXPECT_GE(r.helperFrames, 20u);
    EXPECT_TRUE(r.keyFrame);
}

// The helper dies in the middle of a call: the service starts it again and goes on recording (in
// the same call or a new one), with nothing of the old connection's updates mixed into the new
// one's.
TEST_F(TapIntegrationTest, RecordingGoesOnUnalteredAcrossAHelperRestart) {
    configureAndStart();
    ASSERT_TRUE(
        eventually([&] { return contains(simLog(), "CALL_START"); }, std::chrono::seconds(60)))
        << serviceLog();
    recordFor(std::chrono::seconds(4));
    const std::vector<pid_t> real = realHelpers();
    ASSERT_FALSE(real.empty());
    for (pid_t pid : real) kill(pid, SIGKILL);
    // The tap ends with it, and the service starts a new one 7 s after it saw the link fail.
    const auto handshakes = [&] {
        std::size_t count = 0;
        const std::string log = serviceLog();
        for (auto at = log.find("RFBConnection settings"); at != std::string::npos;
             at = log.find("RFBConnection settings", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return handshakes() >= 2; }, std::chrono::seconds(30)))
        << serviceLog();
    recordFor(std::chrono::seconds(6));
    stopService();
    const Recording r = checkRecording();
    EXPECT_GE(r.helperFrames, 15u);
    // Another test's service may knock at the helper port too; its connection has no frames.
    EXPECT_GE(r.connections.size(), 2u) << serviceLog();
    EXPECT_FALSE(contains(simLog(), "call start while call")) << simLog();
}

}  // namespace
