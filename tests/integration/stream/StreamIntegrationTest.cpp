// The runtime controller's loop with the real recorder link, agent and message stream against
// recorder-sim as a separate process. Frames enter through the controller's helper seam (a
// scripted helper link stands where the RFB client will); the simulator checks every block and
// writes each call's frames, which must be the frames pushed, byte for byte and in order, across a
// recorder that drops the connection mid-call and takes it back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../ChannelSettings.h"
#include "../Support.h"
#include "CallFiles.h"
#include "Control/ConfigurationFile.h"
#include "Control/RuntimeStateControl.h"
#include "KwAgent/RecorderConnectionLink.h"
#include "ScriptedService.h"
#include "WinApi/win_registry.h"
#include "platform/TempPlatformRoot.h"

namespace {

using Process = orbex::test::ChildProcess;
using orbex::test::AlwaysRecording;
using orbex::test::eventually;
using orbex::test::frameBytes;
using orbex::test::NoBacklogControl;
using orbex::test::readLines;
using orbex::test::ScriptedHelper;

namespace fs = std::filesystem;
using orbex::test::Bytes;
using Clock = std::chrono::steady_clock;

class StreamIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "sim");
        std::ofstream(dir / "control").close();
        corvisan::RegistryKey key = orbex::test::writeChannelSettings(address, "CH-7", "Desk 7", 3);
        key.value(L"MaxCallDuration").setDword(600);
        key.value(L"InactivityTimeout").setDword(90);

        std::vector<std::string> args = {RECORDER_SIM,  "--address", address,
                                         "--folder",    (dir / "sim").string(),
                                         "--control",   (dir / "control").string(),
                                         "--quiet"};
        const std::vector<std::string> behaviour = simBehaviour();
        args.insert(args.end(), behaviour.begin(), behaviour.end());
        sim = std::make_unique<Process>(args);
        ASSERT_TRUE(sim->started());

        helper->setStream(stream);
        RuntimeStateControl::Collaborators parts{
            std::make_unique<RecorderConnectionLink>(
                corvisan::RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan", KEY_ALL_ACCESS),
                stream),
            std::unique_ptr<HelperLink>(helper), std::make_unique<AlwaysRecording>(),
            std::make_unique<NoBacklogControl>()};
        control = std::make_unique<RuntimeStateControl>(configuration, runState, std::move(parts));
        loop = std::thread([this] { control->run(); });
    }
    void TearDown() override {
        control->requestStop();
        if (loop.joinable()) loop.join();
        control.reset();
        sim.reset();
    }

    // How the simulator grants tokens and pings.
    virtual std::vector<std::string> simBehaviour() const {
        return {"--tokens", "40", "--token-period-ms", "100", "--ping-period-ms", "300"};
    }
    void command(const std::string& line) {
        std::ofstream(dir / "control", std::ios::app) << line << "\n";
    }
    std::vector<std::string> index() { return readLines(dir / "sim" / "call-1.idx"); }
    int recordedFrames() {
        int n = 0;
        for (const auto& line : index()) n += line.rfind("frame ", 0) == 0 ? 1 : 0;
        return n;
    }
    int logins() {
        int n = 0;
        for (const auto& line : readLines(dir / "sim" / "records.log")) {
            n += line.find("login") != std::string::npos;
        }
        return n;
    }
    std::vector<CallFrame> recorded() { return CallFiles((dir / "sim").string()).frames(1); }

    orbex::platform::test::TempPlatformRoot root;
    fs::path dir = root.path() / "stream-test";
    std::string address = orbex::test::ownLoopbackAddress(200);
    std::unique_ptr<Process> sim;
    ConfigurationFile configuration;
    std::atomic<std::int32_t> runState{0};
    ScriptedHelper* helper = new ScriptedHelper;
    std::shared_ptr<MsgStream> stream = std::make_shared<MsgStream>(*helper);
    std::unique_ptr<RuntimeStateControl> control;
    std::thread loop;
};

TEST_F(StreamIntegrationTest, ACallSurvivesARecorderThatDropsTheConnectionMidCall) {
    helper->toPush = 18;
    ASSERT_TRUE(eventually([&] { return recordedFrames() == 18; }, std::chrono::seconds(30)))
        << recordedFrames();

    // The recorder drops the link while frames are on their way.
    helper->toPush = 18;
    command("close");
    ASSERT_TRUE(eventually([&] { return helper->pushedCount == 36; }, std::chrono::seconds(10)));
    // After the reconnect the call goes on; the frames made meanwhile and after follow it.
    ASSERT_TRUE(eventually([&] { return logins() >= 2; }, std::chrono::seconds(40)));
    helper->toPush = 9;
    ASSERT_TRUE(eventually([&] { return helper->pushedCount == 45; }, std::chrono::seconds(10)));
    helper->stopCall = true;
    ASSERT_TRUE(eventually([&] { return !index().empty() && index().back().rfind("stop", 0) == 0; },
                           std::chrono::seconds(30)));

    const auto log = readLines(dir / "sim" / "records.log");
    for (const auto& line : log) EXPECT_EQ(line.find("block error"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(dir / "sim" / "call-2.idx"));

    // Every recorded frame is a pushed one, in order, byte for byte; none twice.
    const std::vector<CallFrame> frames = recorded();
    const std::vector<bool> keys = helper->keys();
    ASSERT_EQ(keys.size(), 45u);
    std::vector<int> matched;
    int next = 0;
    for (const CallFrame& frame : frames) {
        while (next < 45 && frameBytes(next) != frame.bytes) ++next;
        ASSERT_LT(next, 45) << "recorded frame " << matched.size() << " was never pushed";
        EXPECT_EQ(frame.key, keys[static_cast<std::size_t>(next)]);
        matched.push_back(next++);
    }
    // Lost can be only what was on its way when the link broke: the first 18 and the frames made
    // after the reconnect all arrived.
    ASSERT_GE(matched.size(), 27u);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(matched[static_cast<std::size_t>(i)], i);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(matched[matched.size() - 9 + static_cast<std::size_t>(i)], 36 + i);
    }
    // The call's opening asked for a full update: the frame after its first one is a key frame.
    EXPECT_FALSE(keys[0]);
    EXPECT_TRUE(keys[1]);
    // The lost connection asked for a key frame: the first frame made after it is one.
    EXPECT_TRUE(keys[36] || std::count(keys.begin() + 18, keys.begin() + 36, true) >= 1);

    // The call stop counts every block that left the service, the lost ones included.
    const std::string stop = index().back();
    unsigned blocks = 0;
    unsigned received = 0;
    ASSERT_EQ(std::sscanf(stop.c_str(), "stop blocks=%u received=%u", &blocks, &received), 2);
    EXPECT_EQ(blocks, static_cast<unsigned>(helper->blocksPushed.load()));
    EXPECT_LE(received, blocks);
}

// A recorder that grants all the tokens a backlog needs at once and pings seldom: nothing but the
// socket's room wakes the loop while the backlog drains.
class StreamBacklogTest : public StreamIntegrationTest {
protected:
    std::vector<std::string> simBehaviour() const override {
        return {"--tokens", "32000", "--token-period-ms", "600000", "--ping-period-ms", "5000"};
    }
};

// A pass sends at most 32 blocks of the open call; with blocks and tokens left the loop must come
// back as soon as the socket takes more. Waiting for the wait's 100 ms time-out between passes
// instead, these 6000 frames (about 14,000 blocks in one call) would take 45 s.
TEST_F(StreamBacklogTest, ABacklogLeavesWithoutTheLoopWaitingBetweenPasses) {
    ASSERT_TRUE(eventually([&] { return logins() >= 1; }, std::chrono::seconds(20)));
    helper->toPush = 6000;
    ASSERT_TRUE(eventually([&] { return helper->pushedCount == 6000; }, std::chrono::seconds(20)));
    ASSERT_GT(helper->blocksPushed.load(), 6000 * 2);
    EXPECT_TRUE(eventually([&] { return recordedFrames() == 6000; }, std::chrono::seconds(20)))
        << recordedFrames() << " of 6000 frames recorded";
}

}  // namespace
