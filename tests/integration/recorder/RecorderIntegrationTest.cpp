// orbexd, run as a console program, against recorder-sim on a loopback address of the test's own,
// with pipe-server in the wizard's place on the setup pipe. The tests read what the service wrote
// into the pipe, what the simulator recorded and what the registry holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../Support.h"
#include "WinApi/win_registry.h"
#include "platform/TempPlatformRoot.h"
#include "platform/win32.h"

namespace {

using Process = orbex::test::ChildProcess;
using orbex::test::eventually;
using orbex::test::readLines;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Matches when `part` occurs anywhere inside a line rather than equalling it, so a log line with
// extra fields still counts; an empty list, such as a log file not yet written, gives false.
bool containsLine(const Lines& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// One test's setup. `claimExisting` and `legacySerial` are written to the registry only when set,
// `simArgs` follow the simulator's fixed arguments, and `startSim` false leaves the loopback
// address with no recorder listening.
struct Scenario {
    std::string id = "CLAIM";
    std::optional<std::uint32_t> claimExisting;
    std::optional<std::string> legacySerial;
    std::vector<std::string> simArgs;
    bool startSim = true;
};

class RecorderIntegrationTest : public ::testing::Test {
protected:
    // Opens the key afresh on each call; `start` writes the service's settings through it and
    // `registryText` reads them back after the run.
    corvisan::RegistryKey serviceKey() {
        return corvisan::RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan").subkey(L"orbexd");
    }
    // Gives nullopt when the string query fails, which is how a test sees that a value such as
    // LegacySerial is absent.
    std::optional<std::string> registryText(const wchar_t* name) {
        corvisan::RegistryValueIO value = serviceKey().value(name);
        if (!value.queryString()) return std::nullopt;
        return value.getString();
    }

    // Order matters: the registry is written before orbexd starts so it reads these values at
    // startup, and the pipe server and simulator are each waited for before orbexd starts. A
    // failed ASSERT here returns only from `start`, not from the test.
    void start(const Scenario& s) {
        corvisan::RegistryKey key = serviceKey();
        // The simulator is given the same address through `--address`, so orbexd connects to this
        // test's own recorder.
        key.value(L"Host").setString(address);
        key.value(L"id").setString(s.id);
        key.value(L"ChannelName").setString("Desk 7");
        key.value(L"Username").setString("svc");
        // NewChannelClaimIsGrantedAndStored checks that this text never shows up in the
        // simulator's records.
        key.value(L"Password").setString("StoredPasswordText");
        key.value(L"DetectType").setDword(3);
        key.value(L"MaxCallDuration").setDword(600);
        key.value(L"InactivityTimeout").setDword(90);
        if (s.claimExisting) key.value(L"ClaimExistingChannel").setDword(*s.claimExisting);
        if (s.legacySerial) key.value(L"LegacySerial").setString(*s.legacySerial);

        // Everything the service writes to the setup pipe lands in pipe.txt, which `pipeLines`
        // reads; the refused-claim test reads a later attempt's lines from the same file.
        pipeServer = std::make_unique<Process>(std::vector<std::string>{
            PIPE_SERVER, "--keep-going", "--timeout", "200", "--out", (dir / "pipe.txt").string()});
        ASSERT_TRUE(pipeServer->started());
        // The server has made its instance once a client could wait for it.
        ASSERT_TRUE(eventually([] { return WaitNamedPipeW(L"\\\\.\\pipe\\PHSetup", 0) != FALSE; },
                               std::chrono::seconds(5)));
        if (s.startSim) {
            std::vector<std::string> args = {
                RECORDER_SIM,           "--address", address,          "--folder",
                (dir / "sim").string(), "--control", control.string(), "--quiet"};
            // Scenario arguments go last, after the address, folder and control file.
            args.insert(args.end(), s.simArgs.begin(), s.simArgs.end());
            sim = std::make_unique<Process>(args);
            ASSERT_TRUE(sim->started());
            // orbexd starts only once the simulator logs that it listens, so its first connect is
            // not refused.
            ASSERT_TRUE(eventually([&] { return containsLine(simLines(), "listening on"); }));
        }
        // No arguments: the service takes all of its settings from the registry key written above.
        orbexd = std::make_unique<Process>(std::vector<std::string>{ORBEXD});
        ASSERT_TRUE(orbexd->started());
    }

    // Reads the whole file on every call, so `eventually` can poll it while the processes are
    // still writing.
    Lines pipeLines() { return readLines(dir / "pipe.txt"); }
    Lines simLines() { return readLines(dir / "sim" / "records.log"); }
    // Appends one line to the file the simulator watches through `--control`; the temporary stream
    // is flushed and closed at the end of the statement.
    void command(const std::string& line) { std::ofstream(control, std::ios::app) << line << '\n'; }
    // Uses at least `count` lines, not exactly that many, so tests compare the exact contents
    // afterwards.
    bool pipeReaches(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return eventually([&] { return pipeLines().size() >= count; }, limit);
    }

    // Declared before `dir` and `control` because members are initialised in declaration order and
    // both use `root.path()`.
    orbex::platform::test::TempPlatformRoot root;
    fs::path dir = root.path();
    fs::path control = root.path() / "control";
    std::string address = orbex::test::ownLoopbackAddress(150);
    // The processes are destroyed in reverse order of declaration: orbexd first, then the
    // simulator, then the pipe server.
    std::unique_ptr<Process> pipeServer;
    std::unique_ptr<Process> sim;
    std::unique_ptr<Process> orbexd;
};

TEST_F(RecorderIntegrationTest, NewChannelClaimIsGrantedAndStored) {
    Scenario s;
    // The simulator grants the claim under a new id and sends a configuration, so the pipe shows
    // SETUPOK twice, once after each.
    s.simArgs = {"--claim-id", "CH-4711", "--config", "det=3,fps=5"};
    start(s);
    ASSERT_TRUE(pipeReaches(7));
    EXPECT_EQ(pipeLines(), (Lines{"Connected to recorder", "Claiming resources for [Desk 7]",
                                  "Waiting on response from recorder...", "Starting record",
                                  "SETUPOK", "Received configuration from recorder", "SETUPOK"}));
    // The granted id replaces the "CLAIM" placeholder in the registry.
    EXPECT_EQ(registryText(L"id"), "CH-4711");
    EXPECT_FALSE(registryText(L"LegacySerial"));
    const Lines sim = simLines();
    EXPECT_TRUE(containsLine(sim,
                             "user=svc client=Pixel Herald type=4131 version=2.8.0.2381 "
                             "protocol=2.0.0 channel=CLAIM"));
    // The claim request carries the channel name and the DetectType, MaxCallDuration and
    // InactivityTimeout values written by `start`.
    EXPECT_TRUE(containsLine(sim,
                             "CLAIM_REQ seq=0 src=1 length=67 channel=Desk 7 detect=3 "
                             "maxDuration=600 inactivity=90"));
    EXPECT_FALSE(containsLine(sim, "StoredPasswordText"));
    // The first ping is answered, and followed by the counters.
    EXPECT_TRUE(eventually([&] { return containsLine(simLines(), "text=METRICEND"); }));
    EXPECT_TRUE(containsLine(simLines(), "PING_RSP"));
}

TEST_F(RecorderIntegrationTest, StoredChannelIdMakesNoClaim) {
    Scenario s;
    // Any stored id other than the placeholder skips the claim: only the configuration is awaited.
    s.id = "CH-55";
    // A frame rate of 0 must not bring the service down.
    s.simArgs = {"--config", "det=4,fps=0"};
    start(s);
    ASSERT_TRUE(pipeReaches(3));
    EXPECT_EQ(pipeLines(),
              (Lines{"Connected to recorder", "Received configuration from recorder", "SETUPOK"}));
    // False here means no exit within the second, so the service is still running after the zero
    // frame rate.
    EXPECT_FALSE(orbexd->wait(std::chrono::seconds(1)));
    EXPECT_TRUE(containsLine(simLines(), "channel=CH-55"));
    EXPECT_FALSE(containsLine(simLines(), "CLAIM_REQ"));
}

TEST_F(RecorderIntegrationTest, RefusedClaimFailsTheSetupAndIsNotRetried) {
    Scenario s;
    // A refused claim ends the setup with the recorder's reason in the pipe.
    s.simArgs = {"--refuse-claims", "No licence left"};
    start(s);
    ASSERT_TRUE(pipeReaches(5));
    EXPECT_EQ(pipeLines(), (Lines{"Connected to recorder", "Claiming resources for [Desk 7]",
                                  "Waiting on response from recorder...",
                                  "Channel claim failed: No licence left", "SETUPFAIL"}));
    // The next attempt, 8 s after the session ended, gives up without connecting.
    ASSERT_TRUE(pipeReaches(7, std::chrono::seconds(30)));
    const Lines lines = pipeLines();
    EXPECT_EQ(Lines(lines.begin() + 5, lines.begin() + 7),
              (Lines{"Failed to claim the channel", "SETUPFAIL"}));
    // A refused claim leaves the placeholder id in place.
    EXPECT_EQ(registryText(L"id"), "CLAIM");
}

// A recorder that sends its configuration before it answers the claim: the claim's answer alone
// ends the setup.
TEST_F(RecorderIntegrationTest, ConfigurationAheadOfARefusedClaimGivesNoSetupOk) {
    Scenario s;
    // `--config-first` makes the configuration arrive before the claim's answer; here the
    // "Received configuration" line produces no SETUPOK.
    s.simArgs = {"--refuse-claims", "No licence left", "--config", "det=3,fps=5", "--config-first"};
    start(s);
    ASSERT_TRUE(pipeReaches(6));
    EXPECT_EQ(pipeLines(),
              (Lines{"Connected to recorder", "Claiming resources for [Desk 7]",
                     "Waiting on response from recorder...", "Received configuration from recorder",
                     "Channel claim failed: No licence left", "SETUPFAIL"}));
    EXPECT_EQ(registryText(L"id"), "CLAIM");
}

TEST_F(RecorderIntegrationTest, ConfigurationAheadOfAGrantedClaimEndsInOneSetupOk) {
    Scenario s;
    // Unlike the granted claim of the first test, the early configuration is followed by only one
    // SETUPOK.
    s.simArgs = {"--claim-id", "CH-4711", "--config", "det=3,fps=5", "--config-first"};
    start(s);
    ASSERT_TRUE(pipeReaches(6));
    EXPECT_EQ(pipeLines(),
              (Lines{"Connected to recorder", "Claiming resources for [Desk 7]",
                     "Waiting on response from recorder...", "Received configuration from recorder",
                     "Starting record", "SETUPOK"}));
    EXPECT_EQ(registryText(L"id"), "CH-4711");
}

TEST_F(RecorderIntegrationTest, ReclaimOfAnExistingChannel) {
    Scenario s;
    // With ClaimExistingChannel 1 and a stored id, the service sends a reclaim of channel 12
    // instead of a new claim.
    s.id = "12";
    s.claimExisting = 1;
    s.simArgs = {"--claim-id", "12"};
    start(s);
    ASSERT_TRUE(pipeReaches(5));
    EXPECT_EQ(pipeLines(),
              (Lines{"Connected to recorder", "Reclaiming existing channel 12",
                     "Waiting on response from recorder...", "Starting record", "SETUPOK"}));
    EXPECT_TRUE(containsLine(simLines(), "RECLAIM_REQ seq=0 src=1 length=90 channel=12 serial="));
    // The simulator still records "channel=CLAIM" in this scenario, even though the stored id is
    // 12.
    EXPECT_TRUE(containsLine(simLines(), "channel=CLAIM"));
    // The service removes ClaimExistingChannel once the reclaim is done; the test waits until the
    // DWORD can no longer be read.
    EXPECT_TRUE(
        eventually([&] { return !serviceKey().value(L"ClaimExistingChannel").queryDword(); }));
    EXPECT_EQ(registryText(L"id"), "12");
}

TEST_F(RecorderIntegrationTest, MigrationWithoutSerialFails) {
    Scenario s;
    // The "MIGRATE" id with no LegacySerial fails the setup before any reclaim is sent.
    s.id = "MIGRATE";
    start(s);
    ASSERT_TRUE(pipeReaches(4));
    EXPECT_EQ(pipeLines(),
              (Lines{"Connected to recorder", "Migrate from legacy configuration",
                     "We need to migrate but don't have the old board serial number (it's "
                     "currently set to '')",
                     "SETUPFAIL"}));
    EXPECT_FALSE(containsLine(simLines(), "RECLAIM_REQ"));
}

TEST_F(RecorderIntegrationTest, UnreachableRecorderWithAClaimPending) {
    Scenario s;
    // Without the simulator, every connect is refused, so the pipe holds only retry lines,
    // numbered out of five.
    s.startSim = false;
    start(s);
    // Refused connects double the delay: the fourth attempt comes some 15 s after the first.
    ASSERT_TRUE(pipeReaches(3, std::chrono::seconds(60)));
    EXPECT_EQ(pipeLines(),
              (Lines{"Attempting to connect again... (2/5)", "Attempting to connect again... (3/5)",
                     "Attempting to connect again... (4/5)"}));
}

TEST_F(RecorderIntegrationTest, RefusedLoginEndsTheClaim) {
    Scenario s;
    // A login result of -2 makes the simulator refuse the login, which ends the claim.
    s.simArgs = {"--login-result", "-2"};
    start(s);
    ASSERT_TRUE(pipeReaches(6));
    EXPECT_EQ(pipeLines(),
              (Lines{"Connected to recorder", "Claiming resources for [Desk 7]",
                     "Waiting on response from recorder...", "Authentication failure. ",
                     "Failed to claim the channel", "SETUPFAIL"}));
}

TEST_F(RecorderIntegrationTest, RestartNoticeEndsTheServiceWithExitCodeOne) {
    Scenario s;
    s.id = "CH-8";
    start(s);
    ASSERT_TRUE(pipeReaches(1));
    // The first answered ping shows the session is up before the restart notice is sent.
    ASSERT_TRUE(eventually([&] { return containsLine(simLines(), "PING_RSP"); }));
    command("restart");
    // The exit code 1 comes from the restart notice, within 20 s.
    EXPECT_EQ(orbexd->wait(std::chrono::seconds(20)), 1);
}

TEST_F(RecorderIntegrationTest, SilentRecorderIsDroppedAfterThePingTimeOut) {
    Scenario s;
    s.id = "CH-9";
    start(s);
    ASSERT_TRUE(eventually([&] { return containsLine(simLines(), "PING_RSP"); }));
    // From here on, the simulator sends no pings.
    command("pings off");
    // More than 120 s without a ping: the service closes the connection and connects again.
    ASSERT_TRUE(eventually(
        [&] {
            const Lines lines = simLines();
            // A second LOGIN_REQ shows that the service reconnected after dropping the silent
            // session.
            return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                       return l.find("LOGIN_REQ") != std::string::npos;
                   }) >= 2;
        },
        std::chrono::seconds(150)));
    EXPECT_TRUE(containsLine(simLines(), "client 1 closed"));
}

}  // namespace
