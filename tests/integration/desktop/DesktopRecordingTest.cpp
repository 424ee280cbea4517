// The service records a desktop end to end: the session changes of the console, the recorder's
// configuration and requests, call splits, a helper that dies, a recorder that grants few tokens,
// and the two ways the service ends, each against the real programs (RecordingDesk).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CallFiles.h"
#include "RecordingDesk.h"
#include "common/KWDateTime.h"

namespace orbex::test {
namespace {

using Events = std::vector<ReceivedEvent>;
using namespace std::chrono_literals;

// Seconds of a log line's time stamp ("2026-12-14T09:53:05 info ..."), within its day.
int logSecond(const std::string& line) {
    return std::stoi(line.substr(11, 2)) * 3600 + std::stoi(line.substr(14, 2)) * 60 +
           std::stoi(line.substr(17, 2));
}

// The first line of text that contains part; empty when none does.
std::string lineWith(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos) return {};
    const auto begin = text.rfind('\n', at);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       text.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
}

// The first rectangle of a frame the recorder stored, and the frame's key flag: each frame holds
// one FramebufferUpdate as the helper sent it (type 0, the key flag, rectangle count, then
// rectangles of x, y, w, h, encoding).
struct FirstRectangle {
    int type = -1, count = 0, x = 0, y = 0, width = 0, height = 0;
    bool key = false;
};

// The frames of the call that the recorder holds whole so far.
std::vector<FirstRectangle> firstRectangles(const std::filesystem::path& folder, int call) {
    std::vector<FirstRectangle> found;
    for (const CallFrame& f : CallFiles(folder.string()).frames(call)) {
        FirstRectangle r;
        if (f.bytes.size() >= 12) {
            const auto u16 = [&](std::size_t at) { return f.bytes[at] << 8 | f.bytes[at + 1]; };
            r = {f.bytes[0], u16(2), u16(4), u16(6), u16(8), u16(10)};
        }
        r.key = f.key;
        found.push_back(r);
    }
    return found;
}

TEST_F(RecordingDesk, LogonStartsACallOfCheckedFrames) {
    start();
    ASSERT_TRUE(recordingWith(20)) << recorderText() << log();
    EXPECT_TRUE(contains(log(), "GSI: Username ann domain LAB")) << log();
    EXPECT_TRUE(contains(log(), "WTS_SESSION_LOGON: LAB/ann")) << log();
    EXPECT_FALSE(contains(log(), "startRecording double call")) << log();
    // The session came to the console before the logon, its logon screen with nobody logged on
    // in it: that console connect has no user and is left to the logon that follows.
    const std::string text = log();
    const auto connected = text.find("WTS_CONSOLE_CONNECT sessionInfo \r\n");
    ASSERT_NE(connected, std::string::npos) << text;
    EXPECT_LT(connected, text.find("WTS_SESSION_LOGON: LAB/ann")) << text;
    EXPECT_TRUE(contains(text.substr(0, connected), "WTSQueryUserToken fails error 1008")) << text;

    const Lines lines = recorderLines();
    const Events events = RecordingDesk::events(lines);
    // The recorder hears of the logon alone, not of a console connect.
    EXPECT_EQ(std::count(events.begin(), events.end(), ReceivedEvent{kLogon, "LAB/ann"}), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), ReceivedEvent{kRecorderConnect, ""}), 1);
    EXPECT_EQ(events.size(), 2u);
    // The logon is announced before the call, and the call's data follows its start.
    EXPECT_LT(find(lines, eventMark(kLogon)), find(lines, kCallStart));
    EXPECT_LT(find(lines, kCallStart), find(lines, kDataBlock));
    EXPECT_EQ(count(lines, kCallStart), 1);
    ASSERT_EQ(helperProcesses(false).size(), 1u);

    // The frames hold the helper's updates of the 640x480 screen; the call's first key frame, the
    // full update the call asks for, starts at the top left and spans the width. On a busy
    // machine the service's empty updates for unanswered requests may come before it, and the
    // helper may take a while for the next.
    std::vector<FirstRectangle> frames;
    const auto firstKey = [&] {
        return std::find_if(frames.begin(), frames.end(),
                            [](const FirstRectangle& r) { return r.key; });
    };
    ASSERT_TRUE(eventually([&] {
        frames = firstRectangles(m_recorderFolder, 1);
        return firstKey() != frames.end() && frames.size() >= 2;
    })) << recorderText();
    for (const FirstRectangle& r : frames) {
        EXPECT_EQ(r.type, 0);
        EXPECT_GE(r.count, 1);
        EXPECT_LE(r.x + r.width, 640);
        EXPECT_LE(r.y + r.height, 480);
    }
    EXPECT_EQ(firstKey()->x, 0);
    EXPECT_EQ(firstKey()->y, 0);
    EXPECT_EQ(firstKey()->width, 640);
}

// Screen Activity: the service records while the user's idle time, which the helper tells from
// the X session, is within the inactivity timeout. Input starts the recording, the timeout without
// input stops it, and input starts it again.
TEST_F(RecordingDesk, ScreenActivityStopsAfterTheInactivityTimeoutAndInputStartsItAgain) {
    const auto input = [&](int x) {
        const std::string command =
            "DISPLAY=" + m_desktop.display() + " xdotool mousemove " + std::to_string(x) + " 20";
        return std::system(command.c_str());
    };
    Setup setup;
    setup.recorderConfig = "det=11,ito=10";
    start(setup);
    const auto touched = std::chrono::steady_clock::now();
    ASSERT_EQ(input(10), 0);
    ASSERT_TRUE(recorderShows(kCallStart, 30s)) << recorderText() << log();
    EXPECT_TRUE(recordingWith(10)) << recorderText();

    ASSERT_TRUE(recorderShows(kCallStop, 40s)) << recorderText() << log();
    // The call ends at the first probe that finds more whole idle seconds than the timeout, never
    // before: on a busy machine the helper's answer, and the call's last blocks, may come seconds
    // after that.
    EXPECT_GE(std::chrono::steady_clock::now() - touched, 10s);
    EXPECT_EQ(callStarts(), 1);

    ASSERT_EQ(input(30), 0);
    EXPECT_TRUE(eventually([&] { return callStarts() == 2; }, 10s)) << recorderText() << log();
}

TEST_F(RecordingDesk, LockStopsTheCallAndUnlockStartsANewOne) {
    start();
    ASSERT_TRUE(recordingWith(10)) << recorderText() << log();
    ASSERT_EQ(orbexplat("session lock 1").status, 0);
    ASSERT_TRUE(recorderShows(eventMark(kLock))) << recorderText();
    ASSERT_TRUE(recorderShows(kCallStop)) << recorderText() << log();
    EXPECT_TRUE(eventually([&] { return helperProcesses().empty(); })) << log();
    EXPECT_TRUE(contains(log(), "WTS_SESSION_LOCK: LAB/ann")) << log();
    // The stop names the blocks of the call; the index check at the end compares it with what
    // arrived.
    const Lines locked = recorderLines();
    EXPECT_EQ(count(locked, kCallStart), 1);
    EXPECT_TRUE(contains(locked[find(locked, kCallStop)], " blocks=")) << recorderText();
    EXPECT_FALSE(contains(locked[find(locked, kCallStop)], " blocks=0")) << recorderText();

    ASSERT_EQ(orbexplat("session unlock 1").status, 0);
    ASSERT_TRUE(recorderShows(eventMark(kUnlock))) << recorderText();
    ASSERT_TRUE(eventually([&] { return callStarts() == 2; })) << recorderText() << log();
    EXPECT_TRUE(recordingWith(10)) << recorderText();
    EXPECT_EQ(helperProcesses(false).size(), 1u);
    // After the logon and the recorder's connect, exactly the lock and the unlock.
    const Events events = RecordingDesk::events(recorderLines());
    ASSERT_EQ(events.size(), 4u) << recorderText();
    EXPECT_EQ(Events(events.begin() + 2, events.end()), (Events{{kLock, ""}, {kUnlock, ""}}));
    // The helper is started again only after a pause of 5 s.
    const std::string text = log();
    const std::string unlocked = lineWith(text, "WTS_SESSION_UNLOCK: LAB/ann");
    const auto created = text.rfind(" process created, PID ");
    ASSERT_FALSE(unlocked.empty()) << text;
    ASSERT_NE(created, std::string::npos) << text;
    EXPECT_GE(logSecond(text.substr(text.rfind('\n', created) + 1)) - logSecond(unlocked), 5)
        << text;
}

TEST_F(RecordingDesk, LogoffEndsTheHelperAndTheCall) {
    start();
    ASSERT_TRUE(recordingWith(10)) << recorderText();
    ASSERT_FALSE(helperProcesses().empty());
    ASSERT_EQ(orbexplat("session logoff 1").status, 0);
    ASSERT_TRUE(recorderShows(eventMark(kLogoff))) << recorderText() << log();
    EXPECT_TRUE(recorderShows(kCallStop)) << recorderText();
    EXPECT_TRUE(eventually([&] { return helperProcesses().empty(); })) << log();
    EXPECT_TRUE(logShows("orbexh terminated")) << log();
    const Lines lines = recorderLines();
    EXPECT_EQ(count(lines, kCallStart), 1);
    // The event carries the name the session handler found for the session that logs off.
    const ReceivedEvent logoff = events(lines).back();
    EXPECT_EQ(logoff.code, kLogoff);
    EXPECT_TRUE(contains(log(), "WTS_SESSION_LOGOFF: " + logoff.text + "\r\n")) << log();
}

TEST_F(RecordingDesk, RecorderSwitchesRecordingOffAndOnAgain) {
    start();
    ASSERT_TRUE(recordingWith(10)) << recorderText();
    command("config det=4");
    ASSERT_TRUE(recorderShows(kCallStop)) << recorderText() << log();
    EXPECT_TRUE(contains(log(), "ChangeQualityConfig: bpp 16 det 4 ")) << log();
    EXPECT_TRUE(contains(log(), "applyModeChange detectType 4 ")) << log();
    // Mode Off keeps the helper; only the call ends.
    EXPECT_EQ(helperProcesses(false).size(), 1u);
    EXPECT_EQ(callStarts(), 1);

    command("config det=3");
    ASSERT_TRUE(eventually([&] { return callStarts() == 2; })) << recorderText() << log();
    EXPECT_TRUE(recordingWith(10)) << recorderText();
    EXPECT_TRUE(contains(log(), "ChangeQualityConfig: bpp 16 det 3 ")) << log();
}

// The recorder asks for calls of 5 s; the service takes no less than 10 s and splits the
// recording into calls of that length.
TEST_F(RecordingDesk, LongRecordingIsSplitIntoCallsOfTheMaximumDuration) {
    Setup setup;
    setup.recorderConfig = "det=3,mxd=5";
    start(setup);
    ASSERT_TRUE(recordingWith(1)) << recorderText();
    EXPECT_TRUE(
        logShows("Requested max call duration 5 is smaller than the minimum 10, clipping "
                 "to minimum"))
        << log();
    ASSERT_TRUE(eventually([&] { return callStarts() == 2; }, 40s)) << recorderText() << log();
    ASSERT_TRUE(recordingWith(10)) << recorderText();
    const Lines lines = recorderLines();
    const std::size_t stop = find(lines, kCallStop);
    ASSERT_LT(stop, find(lines, kCallStart, find(lines, kCallStart) + 1));

    // The call's own times: the split comes 10 s after the recording began, which was after the
    // logon, so the second call begins at least 10 s after it. How soon after the split its first
    // frame comes depends on the machine.
    const Lines second = readLines(m_recorderFolder / "call-2.idx");
    ASSERT_FALSE(second.empty());
    unsigned seconds = 0, milliseconds = 0;
    ASSERT_EQ(std::sscanf(second.front().c_str(), "start %u.%u", &seconds, &milliseconds), 2)
        << second.front();
    const auto split = std::chrono::system_clock::time_point(
        std::chrono::seconds(seconds + kw::KWDateTime::kUnixOfEpoch) +
        std::chrono::milliseconds(milliseconds));
    EXPECT_GE(split - m_logonTime, 10s);
}

TEST_F(RecordingDesk, KilledHelperIsRestartedAfterSevenSecondsAndRecordingGoesOn) {
    start();
    ASSERT_TRUE(recordingWith(10)) << recorderText();
    const std::vector<pid_t> before = helperProcesses(false);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(kill(before.front(), SIGKILL), 0);

    ASSERT_TRUE(logShows("VNC restart defer expired, restarting", 30s)) << log();
    const std::string text = log();
    const std::string found =
        lineWith(text, "Found VNC processing not running, setting restart defer timer");
    const std::string restart = lineWith(text, "VNC restart defer expired, restarting");
    ASSERT_FALSE(found.empty()) << text;
    const int waited = logSecond(restart) - logSecond(found);
    EXPECT_GE(waited, 7) << found << "\n" << restart;
    EXPECT_LE(waited, 9) << found << "\n" << restart;

    std::vector<pid_t> after;
    ASSERT_TRUE(eventually([&] {
        after = helperProcesses(false);
        return after.size() == 1;
    })) << log();
    EXPECT_NE(after.front(), before.front());
    const int blocks = count(recorderLines(), kDataBlock);
    EXPECT_TRUE(eventually([&] { return count(recorderLines(), kDataBlock) >= blocks + 10; }))
        << recorderText() << log();
}

// No tokens: the blocks pile up beyond MaxBlocksInMemory, the service drops frames and ends the
// call; once the recorder grants tokens again the backlog drains and a new call begins.
TEST_F(RecordingDesk, RecorderWithoutTokensDrivesTheBacklogIntoDroppingAndOut) {
    Setup setup;
    setup.recorderArgs = {"--tokens", "0"};
    setup.maxBlocksInMemory = 40;
    start(setup);
    ASSERT_TRUE(logShows("Block buffer is full, dropping data")) << log();
    EXPECT_TRUE(logShows("Ending call due to full backlog buffer")) << log();
    EXPECT_TRUE(recorderShows(eventMark(kDroppingData))) << recorderText();

    command("tokens 30000");
    ASSERT_TRUE(logShows("No longer dropping frames")) << log();
    ASSERT_TRUE(recorderShows(eventMark(kNoDrop))) << recorderText() << log();
    ASSERT_TRUE(eventually([&] { return callStarts() == 2; })) << recorderText() << log();
    EXPECT_TRUE(recordingWith(10)) << recorderText();

    // The drop is announced at once; the call's stop waits for its blocks, which wait for
    // tokens; the new call follows the end of dropping.
    const Lines lines = recorderLines();
    const std::size_t dropping = find(lines, eventMark(kDroppingData));
    const std::size_t stop = find(lines, kCallStop);
    const std::size_t noDrop = find(lines, eventMark(kNoDrop));
    EXPECT_LT(dropping, stop);
    EXPECT_LT(stop, noDrop);
    EXPECT_LT(noDrop, find(lines, kCallStart, find(lines, kCallStart) + 1));
    EXPECT_EQ(count(lines, kCallStop), 1);
}

TEST_F(RecordingDesk, StopWhileRecordingEndsTheHelperAndReportsStopped) {
    start();
    ASSERT_TRUE(recordingWith(10)) << recorderText();
    const ToolRun stop = stopOrbexd();
    m_serviceStarted = false;
    EXPECT_EQ(stop.status, 0) << stop.output;
    EXPECT_TRUE(contains(stop.output, kStopped)) << stop.output;
    EXPECT_TRUE(helperProcesses().empty());
    const std::string text = log();
    const auto stopping = text.find("Runtime stopping");
    ASSERT_NE(stopping, std::string::npos) << text;
    const auto shutting = text.find("RuntimeStateControl thread shutting down", stopping);
    ASSERT_NE(shutting, std::string::npos) << text;
    EXPECT_NE(text.find("orbexh terminated", shutting), std::string::npos) << text;
}

// The service process ends by itself with exit code 1: the test adopts it (it is a daemon of the
// service manager) to read that code.
TEST_F(RecordingDesk, RestartNoticeEndsTheServiceWithExitCodeOne) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    start();
    ASSERT_TRUE(recordingWith(5)) << recorderText();
    const std::optional<pid_t> pid = servicePid();
    ASSERT_TRUE(pid);
    command("restart");
    int status = 0;
    ASSERT_TRUE(eventually([&] { return waitpid(*pid, &status, WNOHANG) == *pid; })) << log();
    m_serviceStarted = false;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);

    const std::string text = log();
    EXPECT_TRUE(contains(text, "Recorder requests restart, forcing disconnect")) << text;
    const auto shutting = text.find("RuntimeStateControl thread shutting down");
    ASSERT_NE(shutting, std::string::npos) << text;
    EXPECT_NE(text.find("Service Restarting", shutting), std::string::npos) << text;
    EXPECT_FALSE(contains(text, "Runtime stopping")) << text;
    EXPECT_TRUE(helperProcesses().empty());
    // The process ended without reporting SERVICE_STOPPED: the service manager's recovery actions,
    // which start the service again, see an unexpected end.
    const ToolRun query = orbexplat("sc query Orbexd");
    EXPECT_TRUE(contains(query.output, kStopped)) << query.output;
    EXPECT_TRUE(contains(query.output, "WIN32_EXIT_CODE    : 1067  (0x42b)")) << query.output;
}

}  // namespace
}  // namespace orbex::test
