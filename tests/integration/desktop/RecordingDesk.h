// One recording workstation per test case, made of the real programs: orbexd and orbexh.exe
// installed under the case's own platform root and run by the platform's service manager, a
// virtual desktop with moving content, and the recorder (recorder-sim) on a loopback address of
// the case's own. start() writes the settings as the wizard does, starts the service and logs a
// user on to the console session with the desktop's display. The case reads the service log, what
// the recorder received and the helper processes on its desktop. At the end every case checks
// that a running service stops and leaves no helper, and the recorder's reading of the screen
// data: no block error or lost frame, and every call ending with the count of the blocks the
// recorder received in it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../Support.h"
#include "VirtualDesktop.h"
#include "platform/TempPlatformRoot.h"

namespace orbex::test {

using Lines = std::vector<std::string>;

// A session event as the recorder received it.
struct ReceivedEvent {
    int code = 0;
    std::string text;
    bool operator==(const ReceivedEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ReceivedEvent& e) {
    return out << "{" << e.code << ", \"" << e.text << "\"}";
}

class RecordingDesk : public ::testing::Test {
protected:
    struct Setup {
        // The configuration the recorder pushes after the claim, over its defaults.
        std::string recorderConfig = "det=3";
        std::vector<std::string> recorderArgs;
        std::optional<std::uint32_t> maxBlocksInMemory;
        std::uint32_t bitsPerPixel = 16;
        // NAME=VALUE entries of the user's session besides DISPLAY.
        std::vector<std::string> sessionEnvironment;
    };

    static constexpr const char* kStopped = "        STATE              : 1  STOPPED\n";
    static constexpr const char* kRunning = "        STATE              : 4  RUNNING\n";
    // What records.log says for the recorder's messages of interest.
    static constexpr const char* kCallStart = " msg REMOTE_GATEWAY_MSG_TYPE_CALL_START ";
    static constexpr const char* kCallStop = " msg REMOTE_GATEWAY_MSG_TYPE_CALL_STOP ";
    static constexpr const char* kDataBlock = " data SAMPLEREADER_MSG_TYPE_DATA ";
    static constexpr const char* kSessionEvent = " msg REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT ";
    // Session event codes the service sends.
    static constexpr int kLogon = 1, kLogoff = 3, kDroppingData = 7, kRecorderConnect = 8,
                         kNoDrop = 10, kLock = 14, kUnlock = 15;

    RecordingDesk()
        : m_install(m_root.path() / "install"),
          m_recorderFolder(m_root.path() / "recorder"),
          m_control(m_root.path() / "control"),
          m_desktop(SCREEN_PAINTER, "640x480x24", m_root.path().string()) {
        std::filesystem::create_directories(m_install / "bin");
        std::filesystem::create_directories(m_install / "log");
        std::filesystem::copy_file(ORBEXD, m_install / "bin" / "orbexd");
        std::filesystem::copy_file(ORBEXH, m_install / "bin" / "orbexh.exe");
    }

    ~RecordingDesk() override { shutDown(); }

    // A service still running stops within the service manager's wait and leaves no helper.
    void TearDown() override {
        if (m_serviceStarted) {
            const ToolRun stop = stopOrbexd();
            m_serviceStarted = false;
            EXPECT_TRUE(contains(stop.output, kStopped)) << stop.output;
            EXPECT_TRUE(
                eventually([&] { return helperProcesses().empty(); }, std::chrono::seconds(5)))
                << log();
        }
        shutDown();
        expectSoundScreenData();
    }

    void start() { start(Setup{}); }
    void start(const Setup& setup) {
        std::vector<std::string> args = {
            RECORDER_SIM, "--address",        m_address, "--folder", m_recorderFolder.string(),
            "--control",  m_control.string(), "--quiet", "--config", setup.recorderConfig};
        args.insert(args.end(), setup.recorderArgs.begin(), setup.recorderArgs.end());
        // The helper's port is fixed: another test run on this machine may hold it a while.
        ASSERT_TRUE(eventually([] { return !helperPortTaken(); }, std::chrono::seconds(60)));
        m_recorder = std::make_unique<ChildProcess>(args);
        ASSERT_TRUE(m_recorder->started());
        ASSERT_TRUE(recorderShows("listening on " + m_address)) << recorderText();

        setText("Host", m_address);
        setText("id", "CLAIM");
        setText("ChannelName", "Desk 12");
        setText("Username", "svc");
        setText("Password", "StoredPasswordText");
        setNumber("DetectType", 3);
        setNumber("MaxCallDuration", 600);
        setNumber("InactivityTimeout", 90);
        setNumber("BitsPerPixel", setup.bitsPerPixel);
        setNumber("FramesPerSecond", 10);
        setNumber("SecondsPerKeyFrame", 5);
        setNumber("RemoveWallpaper", 0);
        setNumber("BandwidthLimit", 500);
        if (setup.maxBlocksInMemory) setNumber("MaxBlocksInMemory", *setup.maxBlocksInMemory);
        setText("HelperPassword", "h3lp!x7q");

        ToolRun r = orbexplat("sc create Orbexd binPath= '\"" +
                              (m_install / "bin" / "orbexd").string() + "\"' start= auto");
        ASSERT_EQ(r.status, 0) << r.output;
        r = orbexplat("sc start Orbexd");
        ASSERT_EQ(r.status, 0) << r.output;
        m_serviceStarted = true;
        ASSERT_TRUE(eventually([&] {
            return contains(orbexplat("sc query Orbexd").output, kRunning);
        })) << orbexplat("sc query Orbexd").output;
        std::string environment = "DISPLAY=" + m_desktop.display();
        for (const std::string& entry : setup.sessionEnvironment) environment += " " + entry;
        m_logonTime = std::chrono::system_clock::now();
        r = orbexplat("session logon 1 LAB ann " + environment);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    ToolRun orbexplat(const std::string& arguments) const { return runTool(ORBEXPLAT, arguments); }

    // Stops the service through the service manager, waiting for the stop. When the service does
    // not report STOPPED, the output goes on with what the service and its peers were doing, and
    // the service process is killed: left running, it would go on recording under the case's
    // checks and outlive the case.
    ToolRun stopOrbexd() const {
        const std::optional<pid_t> pid = serviceProcess();
        ToolRun stop = orbexplat("sc stop Orbexd --wait 15000");
        if (contains(stop.output, kStopped)) return stop;
        stop.output += stuckStopReport(pid);
        if (pid) {
            kill(*pid, SIGKILL);
            stop.output += eventually([&] { return processEnded(*pid); })
                               ? "\n--- orbexd killed ---\n"
                               : "\n--- orbexd outlived SIGKILL ---\n";
        }
        return stop;
    }

    std::string log() const { return readText(m_install / "log" / "Orbexd.log"); }
    bool logShows(const std::string& part,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return eventually([&] { return contains(log(), part); }, limit);
    }

    Lines recorderLines() const { return readLines(m_recorderFolder / "records.log"); }
    std::string recorderText() const { return readText(m_recorderFolder / "records.log"); }
    bool recorderShows(const std::string& part,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return eventually([&] { return contains(recorderText(), part); }, limit);
    }
    // Appends a command to the recorder's control file.
    void command(const std::string& line) const {
        std::ofstream(m_control, std::ios::app) << line << '\n';
    }

    // Lines from index `from` on that contain part.
    static int count(const Lines& lines, const std::string& part, std::size_t from = 0) {
        return static_cast<int>(
            std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                          lines.end(), [&](const std::string& l) { return contains(l, part); }));
    }
    // Index of the first line from `from` on that contains part; the line count when none does.
    static std::size_t find(const Lines& lines, const std::string& part, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (contains(lines[i], part)) return i;
        }
        return lines.size();
    }
    // The text records.log gives a session event of this code.
    static std::string eventMark(int code) { return " event=" + std::to_string(code) + " time="; }

    static std::vector<ReceivedEvent> events(const Lines& lines) {
        std::vector<ReceivedEvent> found;
        for (const std::string& line : lines) {
            const auto at = line.find(" event=");
            const auto text = line.find(" text=");
            if (!contains(line, kSessionEvent) || at == std::string::npos ||
                text == std::string::npos) {
                continue;
            }
            found.push_back({std::atoi(line.c_str() + at + 7), line.substr(text + 6)});
        }
        return found;
    }

    // A call is open at the recorder (its start is the last start or stop) and at least `blocks`
    // data blocks of it have arrived; waits for it.
    bool recordingWith(int blocks,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return eventually(
            [&] {
                const Lines lines = recorderLines();
                const auto start = lastIndexOf(lines, kCallStart);
                return start &&
                       (!lastIndexOf(lines, kCallStop) ||
                        *lastIndexOf(lines, kCallStop) < *start) &&
                       count(lines, kDataBlock, *start) >= blocks;
            },
            limit);
    }
    // The number of calls the recorder has begun.
    int callStarts() const { return count(recorderLines(), kCallStart); }

    // The helper's processes (orbexh.exe, and its x11vnc unless only the helpers the service
    // started are asked for) on this case's desktop, started in this case's platform root: other
    // runs on the machine may use a display of the same number.
    std::vector<pid_t> helperProcesses(bool withX11vnc = true) const {
        std::vector<pid_t> found;
        const std::string mark = "DISPLAY=" + m_desktop.display() + std::string(1, '\0');
        const std::string root = "ORBEX_SESSION_ROOT=" + m_root.path().string() + '\0';
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string comm = readText(entry.path() / "comm");
            if (comm != "orbexh.exe\n" && (!withX11vnc || comm != "x11vnc\n")) continue;
            const std::string environment = readText(entry.path() / "environ") + '\0';
            if (environment.find(mark) == std::string::npos ||
                environment.find(root) == std::string::npos) {
                continue;
            }
            // A killed helper stays a zombie until the service reaps it.
            if (contains(readText(entry.path() / "stat"), ") Z ")) continue;
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return found;
    }

    // The process id the service manager gives for the running service.
    std::optional<pid_t> servicePid() const {
        const std::string text = orbexplat("sc queryex Orbexd").output;
        const auto at = text.find("PID                : ");
        if (at == std::string::npos) return std::nullopt;
        const pid_t pid = std::atoi(text.c_str() + at + 21);
        return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
    }

    // The process running this case's copy of orbexd, found without asking the service, which
    // may not answer.
    std::optional<pid_t> serviceProcess() const {
        return orbex::test::processRunning(m_install / "bin" / "orbexd");
    }

    orbex::platform::test::TempPlatformRoot m_root;
    std::filesystem::path m_install;
    std::filesystem::path m_recorderFolder;
    std::filesystem::path m_control;
    std::string m_address = orbex::test::ownLoopbackAddress(200);
    VirtualDesktop m_desktop;
    std::unique_ptr<ChildProcess> m_recorder;
    bool m_serviceStarted = false;
    // Just before the user logged on: nothing is recorded before it.
    std::chrono::system_clock::time_point m_logonTime;

private:
    static bool helperPortTaken() { return listens("127.0.0.1", 5995); }

    // The end of the service log, the stack of every thread of the service and of the recorder
    // (where gdb is installed), the kernel state of the service's threads and of the helper
    // processes, and the TCP sockets with their queues in the case's network.
    std::string stuckStopReport(std::optional<pid_t> service) const {
        std::string report = "\n--- end of the service log ---\n" + lastLines(log(), 150);
        const auto stacks = [&report](const std::string& what, pid_t pid) {
            report += "\n--- threads of " + what + " (" + std::to_string(pid) + ") ---\n" +
                      runTool("timeout", "60 gdb -batch -p " + std::to_string(pid) +
                                             " -ex 'thread apply all bt' </dev/null")
                          .output;
        };
        if (service) stacks("orbexd", *service);
        if (m_recorder) stacks("recorder-sim", m_recorder->pid());
        report += "\n--- id, name, state, kernel wait ---\n";
        if (service) {
            const std::string tasks = "/proc/" + std::to_string(*service) + "/task";
            std::error_code gone;
            for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
                report += "orbexd thread " + taskState(task.path());
            }
        }
        for (const pid_t pid : helperProcesses()) {
            report += "helper " + taskState("/proc/" + std::to_string(pid));
        }
        report += "\n--- TCP sockets ---\n" + runTool("ss", "-tanpi").output;
        return report;
    }

    // "id name state wchan" of a /proc/PID or /proc/PID/task/TID folder.
    static std::string taskState(const std::filesystem::path& folder) {
        const std::string stat = readText(folder / "stat");
        const auto open = stat.find(" ("), close = stat.rfind(") ");
        if (open == std::string::npos || close == std::string::npos) return "gone\n";
        return stat.substr(0, open) + " " + stat.substr(open + 2, close - open - 2) + " " +
               stat.substr(close + 2, 1) + " " + readText(folder / "wchan") + "\n";
    }

    static std::string lastLines(const std::string& text, std::size_t count) {
        std::istringstream in(text);
        std::deque<std::string> kept;
        for (std::string line; std::getline(in, line);) {
            kept.push_back(line + '\n');
            if (kept.size() > count) kept.pop_front();
        }
        std::string last;
        for (const std::string& line : kept) last += line;
        return last;
    }

    static std::optional<std::size_t> lastIndexOf(const Lines& lines, const std::string& part) {
        for (std::size_t i = lines.size(); i-- > 0;) {
            if (contains(lines[i], part)) return i;
        }
        return std::nullopt;
    }

    void setText(const std::string& name, const std::string& value) {
        const ToolRun r = orbexplat(R"(reg add 'HKLM\Software\Corvisan\orbexd' /v )" + name +
                                    " /t REG_SZ /d '" + value + "'");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void setNumber(const std::string& name, std::uint32_t value) {
        const ToolRun r = orbexplat(R"(reg add 'HKLM\Software\Corvisan\orbexd' /v )" + name +
                                    " /t REG_DWORD /d " + std::to_string(value));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // Stops the service and ends the recorder; a helper the service left behind is ended too.
    void shutDown() {
        if (m_serviceStarted) {
            orbexplat("sc stop Orbexd --wait 15000");
            m_serviceStarted = false;
        }
        for (const pid_t pid : helperProcesses()) kill(pid, SIGKILL);
        m_recorder.reset();
    }

    // The recorder's checks of every block, and each call's index: a stop count equal to the
    // blocks the recorder received in the call.
    void expectSoundScreenData() const {
        for (const std::string& line : recorderLines()) {
            EXPECT_FALSE(contains(line, "block error: ") || contains(line, "frame lost: ") ||
                         contains(line, "call start while call"))
                << line;
        }
        for (int call = 1;; ++call) {
            const auto index = m_recorderFolder / ("call-" + std::to_string(call) + ".idx");
            if (!std::filesystem::exists(index)) break;
            const Lines lines = readLines(index);
            const std::size_t stop = find(lines, "stop blocks=");
            if (stop == lines.size()) continue;
            unsigned blocks = 0, received = 0;
            EXPECT_EQ(
                std::sscanf(lines[stop].c_str(), "stop blocks=%u received=%u", &blocks, &received),
                2)
                << lines[stop];
            EXPECT_EQ(blocks, received) << index;
        }
    }
};

}  // namespace orbex::test
