/*
 * Tests for ConnectionStateMachine, which brings a recorder connection up through its states,
 * driven by scripted FakeSteps, a NamedSockets map and a test clock. Each test calls
 * connectionStep with a select result and read and write sets, advances the clock by hand, and
 * checks the state, the counted step calls, the reconnect delay and the posted session events.
 * Once the delay has passed, the DISCONNECTED state connects and moves to SENDINIT. From there,
 * SENDINIT sends the hello when writable, GETCONFIRM reads the confirm when readable, SENDLOGIN
 * sends the login when writable and GETLOGINRSP reads the response when readable, reaching
 * CONNECTED. Failures, refusals, timeouts and a lost session return the machine to DISCONNECTED
 * with a new delay.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "Control/ConnectionStateMachine.h"
#include "Control/SessionEvent.h"
#include "common/KwMsgResult.h"
#include "logging/FileLog.h"
#include "platform/testing.h"

namespace {

using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

// Both named sockets use this descriptor, so putting it in one fd_set marks both the read and the
// write watch as ready.
constexpr SOCKET kRecorderSocket = 7;

// Scripted bring-up steps: each step answers what the test set, and every call is counted.
class FakeSteps : public ConnectionSteps {
public:
    // A result of 1 succeeds; the tests set -3 to make a step fail.
    int connectResult = 1;
    bool refused = false;
    int initResult = 1;
    int confirmResult = 1;
    int loginResult = 1;
    int authResult = kw::KWMSG_SUCCESS;
    bool usableId = true;
    // Set by a successful login, cleared by disconnect, by a lost client and by either timeout,
    // and read back through connected().
    bool isConnected = false;
    bool pingTimesOut = false;
    bool recordTimesOut = false;
    std::int64_t timeoutInMs = -1;

    std::vector<std::uint64_t> connectTimes;  // test-clock ticks of every connect attempt
    int inits = 0, confirms = 0, logins = 0, auths = 0, disconnects = 0, lost = 0, pingChecks = 0,
        recordChecks = 0;

    int recConnectNonBlock() override {
        connectTimes.push_back(GetTickCount64());
        return connectResult;
    }
    bool connectRefused() override { return refused; }
    // The comma expression counts the call, then returns the scripted result.
    int sendInit() override { return ++inits, initResult; }
    int getConfirm() override { return ++confirms, confirmResult; }
    int sendLogin() override {
        ++logins;
        if (loginResult == 1) isConnected = true;
        return loginResult;
    }
    int getAuthResponse() override { return ++auths, authResult; }
    void disconnect() override {
        ++disconnects;
        isConnected = false;
    }
    void clientDisconnected() override {
        ++lost;
        isConnected = false;
    }
    bool hasUsableChannelId() const override { return usableId; }
    bool checkPingTimeout() override {
        ++pingChecks;
        if (!pingTimesOut) return false;
        isConnected = false;
        return true;
    }
    bool checkRecordTimeout() override {
        ++recordChecks;
        if (!recordTimesOut) return false;
        isConnected = false;
        return true;
    }
    std::int64_t msUntilTimeout() const override { return timeoutInMs; }
    bool connected() const override { return isConnected; }
};

class ConnectionStateMachineTest : public ::testing::Test {
protected:
    // Every posted event is recorded by its code, and each is expected to carry empty text.
    ConnectionStateMachineTest()
        : machine(steps, sockets, [this](std::uint16_t code, const std::string& text) {
              events.push_back(code);
              EXPECT_EQ(text, "");
          }) {
        FD_ZERO(&none);
        FD_ZERO(&ready);
        FD_SET(kRecorderSocket, &ready);
        // The bool picks the set: false watches the read set, true the write set.
        sockets.addNamedSocket("recread", kRecorderSocket, false);
        sockets.addNamedSocket("recwrite", kRecorderSocket, true);
        // The machine starts in CONN_DISCONNECTED, and its first connect comes one second later.
        machine.start();
    }

    // Select answered 1 in all three helpers; only the sets differ.
    void idle() { machine.connectionStep(1, none, none); }
    void readable() { machine.connectionStep(1, ready, none); }
    void writable() { machine.connectionStep(1, none, ready); }
    void advanceSeconds(std::uint64_t seconds) { TestClock::advance(seconds * 1000); }

    // From a fresh start to CONN_CONNECTED with every step succeeding.
    void bringUp() {
        advanceSeconds(1);
        idle();
        writable();
        readable();
        writable();
        readable();
        ASSERT_EQ(machine.state(), CONN_CONNECTED);
    }

    orbex::platform::test::TempPlatformRoot root;
    // The tick count starts at 1'000'000 ms, which is why the first attempt is stamped 1'001'000.
    // The system time is the value the clock-going-back test moves.
    ScopedTestClock clock{1'000'000, 1'700'000'000'000};
    FakeSteps steps;
    NamedSockets sockets;
    std::vector<std::uint16_t> events;
    // Declared after steps, sockets and events, so all three exist before the machine is built
    // with references to them.
    ConnectionStateMachine machine;
    fd_set none;
    fd_set ready;
};

// Each failed connect doubles the delay: after the first attempt the gaps are 2, 4 and so on up to
// 128 seconds, then stay at 128. 700 simulated seconds cover at least the ten attempts checked.
TEST_F(ConnectionStateMachineTest, UnreachableRecorderIsRetriedWithADoublingDelayUpTo128Seconds) {
    steps.connectResult = -3;
    for (int second = 0; second < 700; ++second) {
        idle();
        advanceSeconds(1);
    }
    ASSERT_GE(steps.connectTimes.size(), 10u);
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < 10; ++i) {
        // Ticks are in ms, so each gap is divided by 1000 to give whole seconds.
        gaps.push_back((steps.connectTimes[i] - steps.connectTimes[i - 1]) / 1000);
    }
    EXPECT_EQ(gaps, (std::vector<std::uint64_t>{2, 4, 8, 16, 32, 64, 128, 128, 128}));
    // The first attempt comes one second after the start.
    EXPECT_EQ(steps.connectTimes.front(), 1'001'000u);
    EXPECT_EQ(machine.reconnectDelay(), 128);
    EXPECT_EQ(machine.state(), CONN_DISCONNECTED);
}

// The connect itself returns 1. The refusal is found when the socket turns writable, and it
// doubles the delay just as a failed connect does.
TEST_F(ConnectionStateMachineTest, ConnectRefusedLaterDoublesTheDelayLikeOneRefusedAtOnce) {
    // The connect starts, then the socket reports the refusal (writable or with an error).
    steps.refused = true;
    for (int second = 0; second < 40; ++second) {
        idle();
        writable();
        advanceSeconds(1);
    }
    ASSERT_GE(steps.connectTimes.size(), 5u);
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < 5; ++i) {
        gaps.push_back((steps.connectTimes[i] - steps.connectTimes[i - 1]) / 1000);
    }
    EXPECT_EQ(gaps, (std::vector<std::uint64_t>{2, 4, 8, 16}));
    EXPECT_EQ(steps.inits, 0);  // no hello on a refused socket
    EXPECT_EQ(machine.state(), CONN_DISCONNECTED);
}

// The wait ends when the delay has fully passed: at 999 ms nothing happens, and at 1000 ms the
// connect runs.
TEST_F(ConnectionStateMachineTest, ConnectWaitsForTheDelayToPassExactly) {
    idle();
    EXPECT_TRUE(steps.connectTimes.empty());
    TestClock::advance(999);
    idle();
    EXPECT_TRUE(steps.connectTimes.empty());
    TestClock::advance(1);
    idle();
    EXPECT_EQ(steps.connectTimes.size(), 1u);
    EXPECT_EQ(machine.state(), CONN_SENDINIT);
}

TEST_F(ConnectionStateMachineTest, StepsRunOnlyWhenTheirSocketIsReady) {
    advanceSeconds(1);
    idle();
    ASSERT_EQ(machine.state(), CONN_SENDINIT);
    readable();                               // the hello waits for writability
    // A select result of 0 means nothing is ready, whatever the sets contain.
    machine.connectionStep(0, ready, ready);  // nothing is ready when select answered 0
    EXPECT_EQ(steps.inits, 0);
    writable();
    EXPECT_EQ(machine.state(), CONN_GETCONFIRM);
    writable();
    EXPECT_EQ(steps.confirms, 0);
    readable();
    EXPECT_EQ(machine.state(), CONN_SENDLOGIN);
    readable();
    EXPECT_EQ(steps.logins, 0);
    writable();
    EXPECT_EQ(machine.state(), CONN_GETLOGINRSP);
    // A watch that left the map is not ready even when its socket is in the set.
    sockets.removeNamedSocket(false, "recread");
    readable();
    EXPECT_EQ(steps.auths, 0);
    sockets.addNamedSocket("recread", kRecorderSocket, false);
    readable();
    EXPECT_EQ(machine.state(), CONN_CONNECTED);
    // A completed bring-up sets the delay to 8, the wait used after a lost session.
    EXPECT_EQ(machine.reconnectDelay(), 8);
    EXPECT_EQ(events, (std::vector<std::uint16_t>{SESSION_EVENT_RECORDER_CONNECT}));
}

// Unlike the connect wait, the attempt timeout needs more than eight seconds: at 8 s the state
// holds, and at 9 s the client is dropped.
TEST_F(ConnectionStateMachineTest, AnAttemptTimesOutAfterMoreThanEightSeconds) {
    advanceSeconds(1);
    idle();
    ASSERT_EQ(machine.state(), CONN_SENDINIT);
    advanceSeconds(8);
    idle();
    EXPECT_EQ(machine.state(), CONN_SENDINIT);
    EXPECT_EQ(steps.lost, 0);
    advanceSeconds(1);
    idle();
    EXPECT_EQ(steps.lost, 1);
    // The delay is unchanged, and the same call goes on in CONN_DISCONNECTED: the delay of one
    // second has long passed, so the next attempt starts at once.
    EXPECT_EQ(machine.reconnectDelay(), 1);
    EXPECT_EQ(steps.connectTimes.size(), 2u);
    EXPECT_EQ(machine.state(), CONN_SENDINIT);
}

// One fresh machine per bring-up state, all sharing steps, so lost is compared with its value
// before each round. Even steps run on writable and odd ones on readable. The + stepsDone check
// relies on the state values following the bring-up order. connectResult is -3 during the timeout,
// so the reconnect attempted in the same call fails and the machine stays disconnected.
TEST_F(ConnectionStateMachineTest, TimeOutAppliesToEveryBringUpState) {
    for (int stepsDone = 0; stepsDone < 4; ++stepsDone) {
        ConnectionStateMachine fresh(steps, sockets, [](std::uint16_t, const std::string&) {});
        fresh.start();
        advanceSeconds(1);
        fresh.connectionStep(1, none, none);
        for (int i = 0; i < stepsDone; ++i) {
            fresh.connectionStep(1, i % 2 ? ready : none, i % 2 ? none : ready);
        }
        ASSERT_EQ(fresh.state(), CONN_SENDINIT + stepsDone);
        const int lostBefore = steps.lost;
        steps.connectResult = -3;
        advanceSeconds(9);
        fresh.connectionStep(1, none, none);
        EXPECT_EQ(steps.lost, lostBefore + 1) << "state " << CONN_SENDINIT + stepsDone;
        EXPECT_EQ(fresh.state(), CONN_DISCONNECTED);
        steps.connectResult = 1;
    }
}

struct FailureCase {
    const char* name;
    int failingStep;  // 0 hello, 1 confirm, 2 login, 3 login response
    std::int32_t delayAfter;
};

class StepFailureTest : public ConnectionStateMachineTest,
                        public ::testing::WithParamInterface<FailureCase> {};

// Even steps run on writable and odd ones on readable, matching the bring-up order. A failed hello
// leaves the delay at 1, while any later failure sets it to 2. No events are posted, since
// CONN_CONNECTED is never reached. The next attempt comes exactly when that delay has passed.
TEST_P(StepFailureTest, FailedStepDisconnectsAndSetsTheDelay) {
    const FailureCase& c = GetParam();
    steps.initResult = c.failingStep == 0 ? -3 : 1;
    steps.confirmResult = c.failingStep == 1 ? -3 : 1;
    steps.loginResult = c.failingStep == 2 ? -3 : 1;
    steps.authResult = c.failingStep == 3 ? kw::KWMSG_AUTHENT_FAIL : kw::KWMSG_SUCCESS;
    advanceSeconds(1);
    idle();
    for (int i = 0; i <= c.failingStep; ++i) {
        if (i % 2 == 0) {
            writable();
        } else {
            readable();
        }
    }
    EXPECT_EQ(machine.state(), CONN_DISCONNECTED);
    EXPECT_EQ(steps.disconnects, 1);
    EXPECT_EQ(machine.reconnectDelay(), c.delayAfter);
    EXPECT_TRUE(events.empty());
    // The next attempt follows after that delay.
    advanceSeconds(static_cast<std::uint64_t>(c.delayAfter) - 1);
    idle();
    EXPECT_EQ(steps.connectTimes.size(), 1u);
    advanceSeconds(1);
    idle();
    EXPECT_EQ(steps.connectTimes.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFailureTest,
                         ::testing::Values(FailureCase{"Hello", 0, 1}, FailureCase{"Confirm", 1, 2},
                                           FailureCase{"Login", 2, 2},
                                           FailureCase{"LoginResponse", 3, 2}),
                         [](const auto& info) { return info.param.name; });

// A version warning is treated as a failed login response: the machine disconnects rather than
// reaching CONN_CONNECTED.
TEST_F(ConnectionStateMachineTest, VersionWarningDoesNotCompleteTheLogin) {
    steps.authResult = kw::KWMSG_VERSION_WARN;
    advanceSeconds(1);
    idle();
    writable();
    readable();
    writable();
    readable();
    EXPECT_EQ(machine.state(), CONN_DISCONNECTED);
    EXPECT_EQ(steps.disconnects, 1);
}

// Advancing by exactly the current delay makes each idle call attempt a connect, which fails and
// doubles the delay until it reaches 128.
TEST_F(ConnectionStateMachineTest, DelayDoublesUpTo128AndStaysThere) {
    steps.connectResult = -3;
    std::vector<std::int32_t> delays;
    for (int i = 0; i < 9; ++i) {
        advanceSeconds(static_cast<std::uint64_t>(machine.reconnectDelay()));
        idle();
        delays.push_back(machine.reconnectDelay());
    }
    EXPECT_EQ(delays, (std::vector<std::int32_t>{2, 4, 8, 16, 32, 64, 128, 128, 128}));
}

TEST_F(ConnectionStateMachineTest, ClockGoingBackAllowsAConnectAtOnce) {
    steps.connectResult = -3;
    for (int i = 0; i < 4; ++i) {
        advanceSeconds(static_cast<std::uint64_t>(machine.reconnectDelay()));
        idle();
    }
    ASSERT_EQ(steps.connectTimes.size(), 4u);
    ASSERT_EQ(machine.reconnectDelay(), 16);
    // One second into the 16-second delay nothing is attempted.
    advanceSeconds(1);
    idle();
    EXPECT_EQ(steps.connectTimes.size(), 4u);
    // The system clock is set back by an hour: the delay counts as passed.
    TestClock::setSystemTime(1'700'000'000'000 - 3'600'000);
    idle();
    EXPECT_EQ(steps.connectTimes.size(), 5u);
}

// A connected session is checked for a ping timeout on each step. connectResult is set to -3 so
// that later attempts fail and are only counted. Losing the session posts the disconnect event and
// sets the delay to 8: nothing at 7 s, a new attempt at 8 s.
TEST_F(ConnectionStateMachineTest, LostSessionPostsDisconnectAndWaitsEightSeconds) {
    bringUp();
    steps.connectResult = -3;
    idle();
    EXPECT_EQ(steps.pingChecks, 1);
    EXPECT_EQ(machine.state(), CONN_CONNECTED);
    steps.isConnected = false;  // the peer closed the connection
    idle();
    EXPECT_EQ(machine.state(), CONN_DISCONNECTED);
    EXPECT_EQ(machine.reconnectDelay(), 8);
    EXPECT_EQ(events, (std::vector<std::uint16_t>{SESSION_EVENT_RECORDER_CONNECT,
                                                  SESSION_EVENT_RECORDER_DISCONNECT}));
    const std::size_t attempts = steps.connectTimes.size();
    advanceSeconds(7);
    idle();
    EXPECT_EQ(steps.connectTimes.size(), attempts);
    advanceSeconds(1);
    idle();
    EXPECT_EQ(steps.connectTimes.size(), attempts + 1);
}

TEST_F(ConnectionStateMachineTest, PingTimeOutEndsTheSession) {
    bringUp();
    steps.pingTimesOut = true;
    idle();
    EXPECT_EQ(machine.state(), CONN_DISCONNECTED);
    EXPECT_EQ(events.back(), SESSION_EVENT_RECORDER_DISCONNECT);
}

// Without a usable channel id, the bring-up completes, but neither the connect nor the disconnect
// event is posted.
TEST_F(ConnectionStateMachineTest, PendingClaimPostsNoConnectOrDisconnectEvent) {
    steps.usableId = false;
    bringUp();
    steps.isConnected = false;
    idle();
    EXPECT_EQ(machine.state(), CONN_DISCONNECTED);
    EXPECT_TRUE(events.empty());
}

}  // namespace

namespace {

std::vector<std::string> logMessages(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
        // Log lines end with "\r\n"; getline leaves the '\r', so it is stripped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "time level [pid:tid] tag message": keep level and message.
        const std::size_t level = line.find(' ') + 1;
        const std::size_t tag = line.find("] ") + 2;
        const std::size_t message = line.find(' ', tag) + 1;
        result.push_back(line.substr(level, line.find(' ', level) - level) + " " +
                         line.substr(message));
    }
    return result;
}

// Three idle calls before the delay log "Not yet connecting" once, and the two repeats are folded
// into one line counting them. The connect and each state change are logged at info with both
// state names. The timeout is logged as a warning, and the reconnect in the same call is logged
// again.
TEST_F(ConnectionStateMachineTest, TransitionsAreLoggedWithBothStateNames) {
    std::filesystem::create_directories(root.path() / "log");
    // Each test has its own root, so this log file starts fresh apart from records kept while no
    // path was set.
    FileLog::setPath((root.path() / "log" / "orbexd").wstring());
    // Records the log kept while no path was set arrive first; they are not this test's.
    const std::size_t before = logMessages(root.path() / "log" / "orbexd.log").size();
    idle();
    idle();
    idle();
    advanceSeconds(1);
    idle();
    writable();
    advanceSeconds(9);
    idle();
    const std::vector<std::string> all = logMessages(root.path() / "log" / "orbexd.log");
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        (std::vector<std::string>{
            "info Not yet connecting to recorder",
            "info Not yet connecting to recorder (suppressed 2 times)",
            "info Connecting to recorder", "info CONN_DISCONNECTED -> CONN_SENDINIT",
            "info CONN_SENDINIT -> CONN_GETCONFIRM",
            "warning Connection attempt timed out -> CONN_DISCONNECTED",
            "info Connecting to recorder", "info CONN_DISCONNECTED -> CONN_SENDINIT"}));
}

}  // namespace
