/*
 * Drives a logged-in KWConnection from a simulated recorder and checks what each receive pass does
 * with the records it reads: token grants, pings with their replies and counter reports, call
 * requests, configuration, restart notices, file parts, malformed or unknown records, and records
 * that arrive in pieces or too slowly. The fixture resets the shared ping counter, builds the
 * connection, logs it in and drains the login's pipe lines, all under a test clock that starts
 * half a second past kNow recorder seconds. Each test queues records with the recorder and calls
 * receive() to run a pass. It then reads back the connection's state, the performance counters,
 * the log file and whatever the recorder got in return.
 */
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "ConnectionFixture.h"
#include "Control/PerformanceCounters.h"
#include "common/MsgHeader.h"
#include "platform/testing.h"

namespace {

using LE = kw::LittleEndian;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

// Recorder seconds of the test clock's start; the clock stands half a second past them.
constexpr std::uint32_t kNow = 1'000'000'000;
// The trailing 500 ms is what puts the clock half a second past kNow, so a ping stamped kNow + 3
// yields a delta of 3000 - 500 = 2500 ms.
constexpr std::int64_t kUnixMs = (std::int64_t{kNow} + 599'616'000) * 1000 + 500;

// The counters are one process-wide instance, so tests either reset a counter in SetUp or read its
// value before acting and compare against that.
PerformanceCounters& counters() { return PerformanceCounters::instance(); }

class KWConnectionReceiveTest : public ConnectionFixture {
protected:
    // Setting KWConn.Ping to zero makes each test's first ping the one that triggers a counter
    // report. The last pipe->lines() call takes the login's lines off the pipe, so tests see only
    // the lines their own records cause.
    void SetUp() override {
        keepLog();
        counters().set(0, "KWConn.Ping");
        makeConnection(ChannelValues{});
        logIn();
        pipe->lines();
    }

    template <class Build>
    void send(Build build) {
        // The recorder fills the message through kw::KwMsg and queues it; the connection reads
        // nothing until receive() runs a pass.
        recorder.sendMessage(build);
    }
    void ping(std::uint32_t time) {
        send([&](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildPing(msg, time); });
    }
    // The grant is signed, so a negative value lowers the connection's token count.
    void grant(std::int16_t tokens) {
        send([&](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildTokens(msg, 0, tokens); });
    }
    bool logContains(const std::string& text) {
        // The whole log file is scanned on every call, so text logged by any earlier step also
        // matches; a check for absence must come before the text could be written.
        std::ifstream in(logFile());
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Message records that arrived at the recorder until it stayed quiet.
    std::vector<Bytes> sent() {
        std::vector<Bytes> result;
        while (auto record = recorder.read(300)) result.push_back(record->payload);
        return result;
    }

    // Tests move this clock only through TestClock::advance, which is how the delta changes and
    // time-outs below are hit to the millisecond.
    ScopedTestClock clock{1'000'000, kUnixMs};
};

// 3 + (-5) = -2: grants are added with their sign, the count may go below zero, and the counter
// follows it.
TEST_F(KWConnectionReceiveTest, TokensAddTheSignedGrant) {
    grant(3);
    grant(-5);
    receive();
    EXPECT_EQ(connection->tokensAvailable(), -2);
    EXPECT_EQ(counters().get("KWConn.TokensAvailable"), -2);
}

TEST_F(KWConnectionReceiveTest, FirstPingIsAnsweredWithTheReplyThenTheCounters) {
    // The stream time kNow - 10 comes back in the reply moved by the whole seconds of the 2500 ms
    // delta, 2 s, which gives kNow - 8 at offset 27.
    connection->setStreamTimeQuery([] { return kw::KWDateTime(kNow - 10, 0); });
    ping(kNow + 3);  // delta: 3000 - 500 ms
    receive();
    EXPECT_EQ(connection->timeDelta(), 2500);
    EXPECT_EQ(counters().get("KWConn.TimeDelta"), 2500);

    const std::vector<Bytes> messages = sent();
    ASSERT_GE(messages.size(), 3u);
    // The expected reply is 31 bytes: header fields, then the echoed ping time at 22 and the moved
    // stream time at 27.
    Bytes reply(31, 0);
    LE::put16(reply, 0, 0xC0DE);
    LE::put32(reply, 2, 31);
    LE::put16(reply, 6, 0);  // the first message numbered on the connection
    LE::put16(reply, 8, kClientId);
    LE::put16(reply, 10, 12);
    LE::put16(reply, 12, 8);
    LE::put16(reply, 18, kClientId);
    LE::put32(reply, 22, kNow + 3);
    reply[26] = 0x74;
    LE::put32(reply, 27, kNow - 10 + 2);
    EXPECT_EQ(messages[0], reply);

    std::string all;
    // Every message between the reply and the last one is a counter chunk of 1023 bytes, numbered
    // 1, 2, ... in send order. Its metric text starts with a comma and stays within 981
    // characters. The loop stops before the last message, which is the end marker.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        const Bytes& m = messages[i];
        ASSERT_EQ(m.size(), 1023u);
        EXPECT_EQ(LE::get16(m, 10), 12);
        EXPECT_EQ(LE::get16(m, 12), 13);
        EXPECT_EQ(LE::get16(m, 6), i) << "numbered in order";
        const std::string chunk = kw::MsgReader::metrics(m);
        EXPECT_EQ(chunk.front(), ',');
        EXPECT_LE(chunk.size(), 981u);
        all += chunk;
    }
    // The joined chunks must already show the ping count of 1 and the delta just taken, so the
    // report is made after the ping is counted and the delta is stored.
    EXPECT_NE(all.find(",KWConn.Ping:1"), std::string::npos);
    EXPECT_NE(all.find(",KWConn.TimeDelta:2500"), std::string::npos);
    // The end marker has the same header as the chunks with the next number, and only the word
    // METRICEND at offset 23.
    Bytes end(1023, 0);
    LE::put16(end, 0, 0xC0DE);
    LE::put32(end, 2, 1023);
    LE::put16(end, 6, static_cast<std::uint16_t>(messages.size() - 1));
    LE::put16(end, 8, kClientId);
    LE::put16(end, 10, 12);
    LE::put16(end, 12, 13);
    LE::put16(end, 18, kClientId);
    const std::string word = "METRICEND";
    std::copy(word.begin(), word.end(), end.begin() + 23);
    EXPECT_EQ(messages.back(), end);
}

// With the ping counter at 0 from SetUp, pings 1 and 13 each bring one METRICEND and pings 2 to 12
// bring none. A report follows a ping whose count before it is a multiple of 12.
TEST_F(KWConnectionReceiveTest, CountersFollowTheFirstPingAndEveryTwelfthAfterIt) {
    std::vector<int> metricEnds;
    for (int n = 1; n <= 13; ++n) {
        ping(kNow);
        receive();
        int ends = 0;
        for (const Bytes& m : sent()) {
            if (LE::get16(m, 12) == 13 && kw::MsgReader::metrics(m) == "METRICEND") ++ends;
        }
        metricEnds.push_back(ends);
    }
    EXPECT_EQ(metricEnds, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

// Deltas run 1500, then 2500. After the clock moves 500 ms on, a ping at kNow + 2 gives 2000 -
// 1000 = 1000. A change of exactly 1000 ms is not warned but one of 1500 ms is, so a warning needs
// a change strictly above 1000 ms.
TEST_F(KWConnectionReceiveTest, DeltaChangeAboveOneSecondIsWarned) {
    ping(kNow + 2);  // delta 1500
    receive();
    ping(kNow + 3);  // delta 2500: a change of exactly 1000 ms
    receive();
    EXPECT_EQ(connection->timeDelta(), 2500);
    EXPECT_FALSE(logContains("Detected a time delta change"));
    TestClock::advance(500);
    ping(kNow + 2);  // delta 1000: a change of 1500 ms
    receive();
    EXPECT_EQ(connection->timeDelta(), 1000);
    EXPECT_TRUE(
        logContains("Detected a time delta change of > 1000ms, this could cause "
                    "recording discontinuities"));
}

// Both requests are read in one pass; each reaches its handler exactly once and each is logged.
TEST_F(KWConnectionReceiveTest, CallRequestsReachTheirHandlersOnce) {
    int starts = 0, stops = 0;
    connection->setCallStartHandler([&] { ++starts; });
    connection->setCallStopHandler([&] { ++stops; });
    send([](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildCallStartRequest(msg, 1, 2, 3); });
    send([](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildCallStopRequest(msg, 4); });
    receive();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(logContains("Received remote gateway call start request"));
    EXPECT_TRUE(logContains("Received remote gateway call stop request"));
}

// The handler gets the message from byte 22 to its end. It runs after the "Received configuration"
// line is on the pipe but before SETUPOK, as the lines captured inside it show.
TEST_F(KWConnectionReceiveTest, ConfigurationGoesToItsHandlerBetweenTheTwoPipeLines) {
    Bytes payload;
    Lines linesAtHandler;
    connection->setQualityConfigHandler([&](std::span<const std::uint8_t> p) {
        payload.assign(p.begin(), p.end());
        linesAtHandler = pipe->lines();
    });
    kw::RecorderConfig config;
    config.det = 3;
    config.fps = 0;  // passed on as it came: the controller guards its division
    config.bwl = 250;
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    kw::KwMsg model(0);
    model.buildConfig(msg, config);
    // Cut to 59 bytes and sent as a type 50 record, the same record type grantRecord uses for
    // messages.
    msg.resize(59);
    recorder.send(50, msg);
    receive();
    EXPECT_EQ(payload, Bytes(msg.begin() + 22, msg.end()));
    EXPECT_EQ(linesAtHandler, (Lines{"Received configuration from recorder"}));
    EXPECT_EQ(pipe->lines(), (Lines{"SETUPOK"}));
}

// A change notice built with 37 leaves the connection as it is; one built with 38 drops it in the
// same pass. The call start queued behind it is never read, not even by a later receiveMessages.
TEST_F(KWConnectionReceiveTest, RestartNoticeEndsThePassAndTheConnection) {
    int starts = 0;
    connection->setCallStartHandler([&] { ++starts; });
    send([](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildConfigChangeNotice(msg, 37, 0); });
    receive();
    EXPECT_FALSE(connection->restartRequested());
    EXPECT_TRUE(connection->connected());

    send([](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildConfigChangeNotice(msg, 38, 0); });
    send([](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildCallStartRequest(msg, 0, 0, 0); });
    receive();
    EXPECT_TRUE(connection->restartRequested());
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->connectionIndex(), KWConnection::kNoConnection);
    EXPECT_EQ(starts, 0) << "records behind the notice are not read";
    EXPECT_TRUE(logContains("Recorder requests restart, forcing disconnect"));
    connection->receiveMessages();
    EXPECT_EQ(starts, 0);
}

// The handler gets the whole message, not only the data: at least 1050 bytes, type 4 at offset 12,
// the length 700 at 38 and the data from offset 50.
TEST_F(KWConnectionReceiveTest, FilePartsGoWholeToTheirHandler) {
    Bytes received;
    connection->setFilePartHandler(
        [&](std::span<const std::uint8_t> m) { received.assign(m.begin(), m.end()); });
    const Bytes data(700, 0x5A);
    send([&](kw::KwMsg& m, std::span<std::uint8_t> msg) {
        m.buildFilePart(msg, kw::MsgId(), data, 700, 0, 3);
    });
    receive();
    ASSERT_GE(received.size(), 1050u);
    EXPECT_EQ(LE::get16(received, 12), 4);
    EXPECT_EQ(LE::getS32(received, 38), 700);
    EXPECT_EQ(received[50], 0x5A);
}

// Four bad records come before one good grant in the same pass. None of them changes the tokens,
// calls the handler, writes a pipe line or closes the connection, and the grant behind them is
// still read.
TEST_F(KWConnectionReceiveTest, MalformedRecordsAreNotActedOn) {
    int configs = 0;
    connection->setQualityConfigHandler([&](std::span<const std::uint8_t>) { ++configs; });
    // A tokens message cut to 24 bytes: its grant field never arrived.
    Bytes tokens(kw::MAX_MSG_SIZE, 0);
    kw::KwMsg model(0);
    model.buildTokens(tokens, 0, 9);
    tokens.resize(24);
    LE::put32(tokens, 2, 24);
    recorder.send(50, tokens);
    // A configuration that declares fewer bytes than its layout.
    Bytes config(kw::MAX_MSG_SIZE, 0);
    model.buildConfig(config, kw::RecorderConfig{});
    config.resize(59);
    LE::put32(config, 2, 40);
    recorder.send(50, config);
    // Classes and types the connection does not know.
    Bytes unknown(40, 0);
    LE::put16(unknown, 0, 0xC0DE);
    LE::put32(unknown, 2, 40);
    LE::put16(unknown, 10, 14);
    recorder.send(50, unknown);
    LE::put16(unknown, 10, 12);
    LE::put16(unknown, 12, 99);
    recorder.send(50, unknown);
    grant(2);
    receive();
    EXPECT_EQ(connection->tokensAvailable(), 2) << "only the well-formed grant counts";
    EXPECT_EQ(configs, 0);
    EXPECT_TRUE(pipe->lines().empty());
    EXPECT_TRUE(connection->connected());
}

// A whole record (header and a tokens message granting 500) hidden as the payload of another.
Bytes hiddenGrant() {
    // The message is cut to its own length field. The 16-byte record header holds the type at 0,
    // the payload length at 8 and an all-ones word at 12, with the message after it.
    Bytes tokens(kw::MAX_MSG_SIZE, 0);
    kw::KwMsg model(0);
    model.buildTokens(tokens, 0, 500);
    tokens.resize(kw::msgLengthOf(tokens));
    Bytes record(16 + tokens.size());
    LE::put32(record, 0, 50);
    LE::put32(record, 8, static_cast<std::uint32_t>(tokens.size()));
    LE::put32(record, 12, 0xFFFFFFFF);
    std::copy(tokens.begin(), tokens.end(), record.begin() + 16);
    return record;
}

// Records of types the connection does not know (0 and 1 read like receive events) are read past
// whole: what they carry is never parsed, and the records behind them are read from their start.
TEST_F(KWConnectionReceiveTest, AMessageHiddenInAnUnknownRecordIsNeverActedOn) {
    // In each round the unknown record ends its pass and the next pass reads the grant. The count
    // must be exactly 3, not 503, so the hidden grant of 500 was skipped. grant(-3) brings the
    // count back to 0 for the next type.
    for (const std::uint32_t type : {77u, 0u, 1u, 0x80000000u}) {
        recorder.send(type, hiddenGrant());
        grant(3);
        receive();  // the unknown record ends its pass
        receive();
        EXPECT_EQ(connection->tokensAvailable(), 3) << "record type " << type;
        EXPECT_TRUE(connection->connected()) << "record type " << type;
        grant(-3);
        receive();
    }
}

// A hello carries nothing: one that announces a payload ends the connection unread.
TEST_F(KWConnectionReceiveTest, AHelloWithAPayloadEndsTheConnectionUnread) {
    // A hello record carrying the hidden grant; up to three passes are allowed for the close, and
    // the grant inside must not have been counted.
    recorder.send(2, hiddenGrant());
    for (int pass = 0; pass < 3 && connection->connected(); ++pass) receive();
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->tokensAvailable(), 0);
}

TEST_F(KWConnectionReceiveTest, VariableMessageIsCountedAndEndsThePass) {
    // add(0, ...) is used here to read the counter's current value. The type 53 record raises it
    // by one and ends the pass, which leaves the grant queued behind it for the next pass.
    const std::int32_t before = counters().add(0, "KWConnection.KWMSG_UNKNOWN");
    recorder.send(53, Bytes(80, 7));
    grant(4);
    receive();
    EXPECT_EQ(counters().get("KWConnection.KWMSG_UNKNOWN"), before + 1);
    EXPECT_TRUE(logContains("Received an unkown message from the recorder"));
    EXPECT_EQ(connection->tokensAvailable(), 0);
    receive();
    EXPECT_EQ(connection->tokensAvailable(), 4) << "the next pass reads on normally";
}

// Once the recorder drops its end, the next pass finds the close, clears the tokens and the
// connection index, and logs the recorder's address.
TEST_F(KWConnectionReceiveTest, RecorderClosingTheConnectionIsNoticed) {
    grant(6);
    receive();
    recorder.dropClient();
    receive();
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->tokensAvailable(), 0);
    EXPECT_EQ(connection->connectionIndex(), KWConnection::kNoConnection);
    EXPECT_TRUE(
        logContains("The connection to the recorder " + recorder.address() + " was closed"));
}

// Error reports come from any thread while the service thread's receive pass finds the
// connection closed and lets it go; the connection's lock keeps them apart (the thread sanitizer
// build reports any overlap).
TEST_F(KWConnectionReceiveTest, ReportsOfOtherThreadsMeetAClosingConnectionSafely) {
    std::atomic<bool> done{false};
    // Log lines keep going out from this thread until the closing pass is over, so the reports
    // overlap both the grant pass and the close.
    std::thread reporter([&] {
        while (!done) connection->sendLogLine("ERROR", "a report from another thread");
    });
    grant(1);
    receive();
    recorder.dropClient();
    receive();
    done = true;
    reporter.join();
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->connectionIndex(), KWConnection::kNoConnection);
}

// Every record on which the transport closes the connection ends the login at once: none leaves
// a closed socket that the connection still counts as its own.
struct ClosingRecord {
    // Label shown with each failed expectation.
    const char* name;
    std::uint32_t type;
    Bytes payload;
    std::optional<std::uint32_t> declared;  // a length field other than the payload's size
};

// After the first case, each case starts on a fresh login. It first shows the link works with a
// grant of 2, then sends the closing record, then checks that the socket, index, tokens and both
// socket watches are all gone.
TEST_F(KWConnectionReceiveTest, EveryCloseOfTheTransportEndsTheLogin) {
    const std::vector<ClosingRecord> cases = {
        {"client id without an accepted connection waiting", 3, Bytes{7, 0, 0, 0}, {}},
        {"client id of two bytes", 3, Bytes{7, 0}, {}},
        {"id release of three bytes", 6, Bytes{1, 0, 0}, {}},
        {"id release of eight bytes", 6, Bytes(8, 1), {}},
        {"id request with a payload", 5, Bytes{1}, {}},
        {"hello with a payload", 2, Bytes{1, 2}, {}},
        {"message longer than its buffer", 50, Bytes{}, kw::MAX_MSG_RECORD + 1},
        {"data record longer than its buffer", 51, Bytes{}, kw::MAX_DATA_RECORD + 1},
        {"unknown record longer than is read past", 77, Bytes{}, kw::MAX_UNKNOWN_RECORD + 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ClosingRecord& c = cases[i];
        if (i > 0) {
            recorder.dropClient();
            logIn();
        }
        grant(2);
        receive();
        ASSERT_EQ(connection->tokensAvailable(), 2) << c.name;
        // When declared is set, the length field claims one byte more than that record type's
        // buffer limit while the payload itself stays empty.
        recorder.send(c.type, c.payload, c.declared);
        receive();
        EXPECT_FALSE(connection->connected()) << c.name;
        EXPECT_EQ(connection->mainSocket(), INVALID_SOCKET) << c.name;
        EXPECT_EQ(connection->connectionIndex(), KWConnection::kNoConnection) << c.name;
        EXPECT_EQ(connection->tokensAvailable(), 0) << c.name;
        EXPECT_FALSE(owner.readSockets.count("recread")) << c.name;
        EXPECT_FALSE(owner.writeSockets.count("recwrite")) << c.name;
    }
    // No case may take the path that logs this out-of-bounds line.
    EXPECT_FALSE(logContains("rcved out of bounds pid!!"));
}

// A tokens message (26 bytes) behind its record header, as the recorder sends it.
Bytes grantRecord(std::int16_t tokens) {
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    kw::KwMsg model(0);
    model.buildTokens(msg, 0, tokens);
    msg.resize(kw::msgLengthOf(msg));
    // Same record header layout as in hiddenGrant: type 50, payload length at 8, all-ones word at
    // 12.
    Bytes record(16 + msg.size());
    LE::put32(record, 0, 50);
    LE::put32(record, 8, static_cast<std::uint32_t>(msg.size()));
    LE::put32(record, 12, 0xFFFFFFFF);
    std::copy(msg.begin(), msg.end(), record.begin() + 16);
    return record;
}

// A record that comes in pieces is taken whole once its last piece is in; a pass never waits
// for the rest of it.
TEST_F(KWConnectionReceiveTest, ARecordInPiecesIsTakenWholeWithoutWaitingForIt) {
    const Bytes record = grantRecord(4);
    // Cuts at 5 and 16 split the 16-byte header or end exactly on it, and 30 splits the 26-byte
    // message. Each first piece leaves the tokens at 0 and the pass returns; the second piece
    // completes the grant of 4.
    for (const std::size_t cut : {std::size_t{5}, std::size_t{16}, std::size_t{30}}) {
        recorder.sendRaw(Bytes(record.begin(), record.begin() + static_cast<long>(cut)));
        receive();
        EXPECT_EQ(connection->tokensAvailable(), 0) << "cut at " << cut;
        EXPECT_TRUE(connection->connected());
        recorder.sendRaw(Bytes(record.begin() + static_cast<long>(cut), record.end()));
        receive();
        EXPECT_EQ(connection->tokensAvailable(), 4) << "cut at " << cut;
        grant(-4);
        receive();
    }
    // -1 stands for no time-out running.
    EXPECT_EQ(connection->msUntilTimeout(), -1) << "no ping and nothing arriving: nothing runs out";
}

// The receive time-out counts once for the whole record from its first byte, however the bytes
// drip in; one millisecond past it the connection is closed.
TEST_F(KWConnectionReceiveTest, ARecordThatDripsIsClosedFifteenSecondsAfterItsFirstByte) {
    // After 10 bytes, 15,001 ms remain: the record gets 15,000 ms from its first byte and closes
    // one ms past that. The ten bytes that follow a second apart do not restart it, so 10 s plus 5
    // s leaves 1 ms. The next ms closes the connection and raises the counter, and a second check
    // returns false.
    const std::int32_t timeouts = counters().add(0, "KWConn.RecordTimeout");
    const Bytes record = grantRecord(4);
    recorder.sendRaw(Bytes(record.begin(), record.begin() + 10));
    receive();
    EXPECT_EQ(connection->msUntilTimeout(), 15'001);
    for (std::size_t at = 10; at < 20; ++at) {
        TestClock::advance(1000);
        recorder.sendRaw(Bytes{record[at]});
        receive();
        ASSERT_TRUE(connection->connected()) << "byte " << at;
    }
    TestClock::advance(5000);
    EXPECT_EQ(connection->msUntilTimeout(), 1);
    EXPECT_FALSE(connection->checkRecordTimeout());
    EXPECT_TRUE(connection->connected());
    TestClock::advance(1);
    EXPECT_TRUE(connection->checkRecordTimeout());
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->connectionIndex(), KWConnection::kNoConnection);
    EXPECT_FALSE(owner.readSockets.count("recread"));
    EXPECT_EQ(counters().get("KWConn.RecordTimeout"), timeouts + 1);
    EXPECT_FALSE(connection->checkRecordTimeout());
}

// A byte that arrives after the record's time has run out closes the connection in that pass.
TEST_F(KWConnectionReceiveTest, ADripPastTheTimeOutEndsTheConnectionInItsPass) {
    // 15,001 ms after the first three bytes, the fourth arrives past the time-out and the pass
    // reading it closes the connection without a separate time-out check.
    const Bytes record = grantRecord(4);
    recorder.sendRaw(Bytes(record.begin(), record.begin() + 3));
    receive();
    TestClock::advance(15'001);
    recorder.sendRaw(Bytes{record[3]});
    receive();
    EXPECT_FALSE(connection->connected());
    EXPECT_TRUE(
        logContains("The connection to the recorder " + recorder.address() + " was closed"));
}

// Before any ping even 600,000 ms gives no time-out. After a ping, 120,000 ms is still in time and
// 120,001 ms times out. A check after the close returns false.
TEST_F(KWConnectionReceiveTest, PingTimeOutOnTheStrictEdge) {
    EXPECT_FALSE(connection->checkPingTimeout());
    TestClock::advance(600'000);
    EXPECT_FALSE(connection->checkPingTimeout()) << "no ping yet: no time-out";
    ping(kNow + 600);
    receive();
    TestClock::advance(120'000);
    EXPECT_FALSE(connection->checkPingTimeout());
    EXPECT_TRUE(connection->connected());
    TestClock::advance(1);
    EXPECT_TRUE(connection->checkPingTimeout());
    EXPECT_FALSE(connection->connected());
    EXPECT_TRUE(logContains("Ping Timeout"));
    EXPECT_FALSE(connection->checkPingTimeout());
}

}  // namespace
