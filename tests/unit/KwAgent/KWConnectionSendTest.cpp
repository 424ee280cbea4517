/*
 * Checks what a logged-in KWConnection sends to the simulated recorder, byte for byte where it
 * matters: data blocks and their token accounting, timed messages moved by the delta learned from
 * a ping, call starts, log lines split into pieces, user names and client notices. The fixture
 * sets the ping counter to 1 so pings here are answered without counter reports, then builds and
 * logs in the connection on a test clock half a second past kNow recorder seconds. ping() and
 * grant() each queue their message and run a receive pass. ping() also drains the reply, so later
 * reads see only what the test itself sends.
 */
#include <cstring>
#include <thread>

#include "ConnectionFixture.h"
#include "Control/PerformanceCounters.h"
#include "platform/testing.h"

namespace {

using LE = kw::LittleEndian;
using Bytes = std::vector<std::uint8_t>;
using orbex::platform::ScopedTestClock;

// Recorder seconds of the test clock's start; the clock stands half a second past them.
constexpr std::uint32_t kNow = 1'000'000'000;
// With the 500 ms tail, a ping at kNow + 3 gives a delta of 2500 ms and one at kNow - 1 gives
// -1500 ms.
constexpr std::int64_t kUnixMs = (std::int64_t{kNow} + 599'616'000) * 1000 + 500;

PerformanceCounters& counters() { return PerformanceCounters::instance(); }

void putText(Bytes& msg, std::size_t offset, const std::string& text) {
    // No terminator is written; the zero-filled buffer ends the text.
    std::memcpy(msg.data() + offset, text.data(), text.size());
}

// The length field comes from msg.size(), so the vector must have its final size first. The value
// 5 at offsets 8 and 18 is what the sent messages in these tests carry there.
void putHeader(Bytes& msg, std::uint16_t seq, std::uint16_t cls, std::uint16_t type) {
    LE::put16(msg, 0, 0xC0DE);
    LE::put32(msg, 2, static_cast<std::uint32_t>(msg.size()));
    LE::put16(msg, 6, seq);
    LE::put16(msg, 8, 5);
    LE::put16(msg, 10, cls);
    LE::put16(msg, 12, type);
    LE::put16(msg, 18, 5);
}

// A data message as the frame code hands it over: its 1102 bytes that travel, stamped with a
// block time of 100 s 800 ms and a header time of 100.
Bytes dataBlock() {
    // The length field says 2910 while the block is 1102 bytes. Class 8 and type 4 sit at 10 and
    // 12, header time 100 at 14, block seconds at 26 and milliseconds at 44. Bytes 100 to 999
    // carry a pattern, so any shift of the payload would show.
    Bytes block(kw::MSG_DATA_SIZE, 0);
    LE::put16(block, 0, 0xC0DE);
    LE::put32(block, 2, 2910);
    LE::put16(block, 10, 8);
    LE::put16(block, 12, 4);
    LE::put32(block, 14, 100);
    LE::put32(block, 26, 100);
    LE::put16(block, 44, 800);
    for (std::size_t i = 100; i < 1000; ++i) block[i] = static_cast<std::uint8_t>(i);
    return block;
}

class KWConnectionSendTest : public ConnectionFixture {
protected:
    void SetUp() override {
        // Not a multiple of 12: the pings of these tests are answered without the counters.
        counters().set(1, "KWConn.Ping");
        makeConnection(ChannelValues{});
        logIn();
    }
    // A ping that gives the recorder time delta (ping time in recorder seconds).
    void ping(std::uint32_t time) {
        recorder.sendMessage(
            [&](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildPing(msg, time); });
        receive();
        // The reply, and on the process's first ping its counters.
        while (recorder.read(300)) {
        }
    }
    void grant(std::int16_t tokens) {
        recorder.sendMessage(
            [&](kw::KwMsg& m, std::span<std::uint8_t> msg) { m.buildTokens(msg, 0, tokens); });
        receive();
    }

    ScopedTestClock clock{1'000'000, kUnixMs};
};

// Before a ping sets the delta, both a block and a call start are refused with SEND_NO_TIME_DELTA.
// Nothing reaches the recorder and none of the 10 tokens is spent.
TEST_F(KWConnectionSendTest, NothingTimedLeavesBeforeTheFirstPing) {
    grant(10);
    Bytes block = dataBlock();
    EXPECT_EQ(connection->writeDataBlock(block), KWConnection::SEND_NO_TIME_DELTA);
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    connection->buildCallStart(msg, 50, 0);
    EXPECT_EQ(connection->sendMessage(msg), KWConnection::SEND_NO_TIME_DELTA);
    EXPECT_TRUE(recorder.quiet());
    EXPECT_EQ(connection->tokensAvailable(), 10);
}

// With no tokens the block is refused and the counter, set to 77 here, is left alone.
TEST_F(KWConnectionSendTest, WithoutTokensNoBlockIsSentAndTheCounterStays) {
    ping(kNow);
    counters().set(77, "KWConn.TokensAvailable");
    Bytes block = dataBlock();
    EXPECT_EQ(connection->writeDataBlock(block), KWConnection::SEND_NO_TOKENS);
    EXPECT_EQ(counters().get("KWConn.TokensAvailable"), 77);
    EXPECT_TRUE(recorder.quiet());
}

// 2 - 3 = -1 tokens: a negative count still lets the block go, and the count and its counter drop
// to -2. The record is type 51 with the block's 1102 bytes.
TEST_F(KWConnectionSendTest, EachBlockSpendsOneTokenAndANegativeCountDoesNotStopSending) {
    ping(kNow);
    grant(2);
    grant(-3);
    ASSERT_EQ(connection->tokensAvailable(), -1);
    Bytes block = dataBlock();
    EXPECT_EQ(connection->writeDataBlock(block), kw::KWMSG_SUCCESS);
    EXPECT_EQ(connection->tokensAvailable(), -2);
    EXPECT_EQ(counters().get("KWConn.TokensAvailable"), -2);
    auto record = recorder.read();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, 51u);
    EXPECT_EQ(record->payload.size(), 1102u);
}

// Three tokens for five blocks: the first three leave in order with their values at 22 and the
// block time moved to 103 s 300 ms, then SEND_NO_TOKENS with written = 3. Blocks 3 and 4 stay byte
// for byte as built, so a block is stamped only when it is sent.
TEST_F(KWConnectionSendTest, ARunSpendsATokenPerBlockAndLeavesTheBlocksPastTheLastUntouched) {
    owner.recorderTime = true;
    ping(kNow + 3);  // delta 2500
    grant(3);
    std::vector<Bytes> blocks(5, dataBlock());
    for (std::size_t i = 0; i < blocks.size(); ++i) LE::put32(blocks[i], 22, 1000 + i);
    std::vector<std::span<std::uint8_t>> run(blocks.begin(), blocks.end());
    // Starting at 99 shows that written is set by the call.
    std::size_t written = 99;
    EXPECT_EQ(connection->writeDataBlocks(run, written), KWConnection::SEND_NO_TOKENS);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(connection->tokensAvailable(), 0);
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto record = recorder.read();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->type, 51u);
        EXPECT_EQ(LE::get32(record->payload, 22), 1000 + i);
        EXPECT_EQ(LE::get32(record->payload, 26), 103u);
        EXPECT_EQ(LE::get16(record->payload, 44), 300);
    }
    EXPECT_TRUE(recorder.quiet());
    for (std::size_t i = 3; i < blocks.size(); ++i) {
        Bytes untouched = dataBlock();
        LE::put32(untouched, 22, static_cast<std::uint32_t>(1000 + i));
        EXPECT_EQ(blocks[i], untouched) << i;
    }
}

struct DeltaCase {
    const char* name;
    std::uint32_t pingTime;  // gives the delta with the clock at kNow + 500 ms
    bool useRecorderTime;
    std::uint32_t seconds;
    std::uint16_t milliseconds;
};

class BlockTimeTest : public KWConnectionSendTest,
                      public ::testing::WithParamInterface<DeltaCase> {};

// The expected block differs from the built one only at offset 8 and in the time at 26 and 44. A
// delta of 2500 turns 100 s 800 ms into 103 s 300 ms and -1500 gives 99 s 300 ms; with recorder
// time off it stays 100 s 800 ms. The header time at 14 stays 100 in all three cases.
TEST_P(BlockTimeTest, BlockTimeIsMovedByTheDeltaAndTheHeaderTimeIsNot) {
    const DeltaCase& c = GetParam();
    owner.recorderTime = c.useRecorderTime;
    ping(c.pingTime);
    grant(1);
    // A write watch is planted here; its removal after the send shows the block went out at once.
    owner.writeSockets["recwrite"] = connection->mainSocket();
    Bytes block = dataBlock();
    ASSERT_EQ(connection->writeDataBlock(block), kw::KWMSG_SUCCESS);
    EXPECT_FALSE(owner.writeSockets.count("recwrite")) << "sent at once: no write watch";
    auto record = recorder.read();
    ASSERT_TRUE(record);
    Bytes expected = dataBlock();
    LE::put16(expected, 8, 5);
    LE::put32(expected, 26, c.seconds);
    LE::put16(expected, 44, c.milliseconds);
    EXPECT_EQ(record->payload, expected);
}

INSTANTIATE_TEST_SUITE_P(Deltas, BlockTimeTest,
                         ::testing::Values(DeltaCase{"Plus2500", kNow + 3, true, 103, 300},
                                           DeltaCase{"Minus1500", kNow - 1, true, 99, 300},
                                           DeltaCase{"RecorderTimeOff", kNow + 3, false, 100, 800}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KWConnectionSendTest, MessageTimeIsMovedByWholeSecondsOfTheDelta) {
    owner.recorderTime = true;
    // The message time at 14 moves by whole seconds only: -1500 ms is -1 s, so 500 becomes 499 in
    // both the sent bytes and the caller's buffer.
    ping(kNow - 1);  // delta -1500: -1 s
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    msg.resize(284);
    LE::put16(msg, 0, 0xC0DE);
    LE::put32(msg, 2, 284);
    LE::put16(msg, 10, 12);
    LE::put16(msg, 12, 18);
    LE::put32(msg, 14, 500);
    EXPECT_EQ(connection->sendMessage(msg), kw::KWMSG_SUCCESS);
    const Bytes sent = recorder.readMessage();
    ASSERT_EQ(sent.size(), 284u);
    EXPECT_EQ(LE::get32(sent, 14), 499u);
    EXPECT_EQ(LE::get16(sent, 8), 5);
    EXPECT_EQ(LE::get32(msg, 14), 499u) << "a sent message keeps its moved time";
}

TEST_F(KWConnectionSendTest, FailedSendGivesTheMessageBackItsTime) {
    owner.recorderTime = true;
    ping(kNow + 3);
    recorder.dropClient();
    int result = kw::KWMSG_SUCCESS;
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    // Sends go on after the drop until one fails, up to 200 tries 5 ms apart. The failed send must
    // leave 700 in the buffer, not the moved 702.
    for (int i = 0; i < 200 && result == kw::KWMSG_SUCCESS; ++i) {
        std::fill(msg.begin(), msg.end(), 0);
        connection->buildCallStart(msg, 10, 0);
        LE::put32(msg, 14, 700);
        result = connection->sendMessage(msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(result, kw::KWMSG_NOT_CONNECTED);
    EXPECT_EQ(LE::get32(msg, 14), 700u);
}

TEST_F(KWConnectionSendTest, CallStartHasItsFixedFieldsAndTheMovedTime) {
    owner.recorderTime = true;
    ping(kNow + 3);  // delta 2500
    // Filling with 0xEE shows that buildCallStart writes every one of the first 35 bytes. The time
    // 100 s 800 ms moved by 2500 ms gives 103 at 25 and 300 at 29.
    Bytes msg(kw::MAX_MSG_SIZE, 0xEE);
    connection->buildCallStart(msg, 100, 800);
    Bytes expected(35, 0);
    putHeader(expected, 1, 12, 2);  // the ping reply took number 0
    expected[24] = 32;
    LE::put32(expected, 25, 103);
    LE::put32(expected, 29, 300);
    LE::put16(expected, 33, 80);
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 35), expected);
}

TEST_F(KWConnectionSendTest, LongLogLineIsSplitIntoTwoMessagesHoldingTheFirst960Characters) {
    // 2000 characters give a first message of 1034 bytes holding 954 characters after the level,
    // and a second holding the next 6. The characters past 960 are never sent, and the second
    // message is numbered 1.
    std::string text(2000, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    connection->sendLogLine("ERROR", text);
    const Bytes first = recorder.readMessage();
    const Bytes second = recorder.readMessage();
    Bytes expected(1034, 0);
    putHeader(expected, 0, 12, 12);
    putText(expected, 22, "ERROR");
    putText(expected, 34, text.substr(0, 954));
    EXPECT_EQ(first, expected);
    const kw::LogText rest = kw::MsgReader::log(second);
    EXPECT_EQ(rest.level, "ERROR");
    EXPECT_EQ(rest.text, text.substr(954, 6));
    EXPECT_EQ(LE::get16(second, 6), 1);
    EXPECT_TRUE(recorder.quiet());
}

TEST_F(KWConnectionSendTest, LogLineSplitsOnlyAbove960WithTheLevel) {
    // 955 characters fit in one message and 956 take two; one character takes one message, and the
    // joined texts must equal the line. An empty line sends nothing.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {{955, 1}, {956, 2}, {1, 1}};
    for (const auto& [length, messages] : cases) {
        connection->sendLogLine("ERROR", std::string(length, 'x'));
        std::size_t got = 0;
        std::string joined;
        while (auto record = recorder.read(300)) {
            ++got;
            joined += kw::MsgReader::log(record->payload).text;
        }
        EXPECT_EQ(got, messages) << length;
        EXPECT_EQ(joined, std::string(length, 'x'));
    }
    connection->sendLogLine("ERROR", "");
    EXPECT_TRUE(recorder.quiet());
}

TEST_F(KWConnectionSendTest, NothingIsSentWhileNotLoggedIn) {
    // After disconnect every send is dropped, yet sendUserName still records the name without its
    // domain.
    connection->disconnect();
    connection->sendLogLine("ERROR", "lost");
    connection->raiseClientNotice("a", "b", "c");
    connection->sendUserName("LAB/ann");
    Bytes block = dataBlock();
    EXPECT_EQ(connection->writeDataBlock(block), kw::KWMSG_NOT_CONNECTED);
    EXPECT_FALSE(recorder.read(300)) << "the recorder sees only the closed connection";
    EXPECT_EQ(connection->reportedUser(), "ann");
}

TEST_F(KWConnectionSendTest, UserNameLosesItsDomainAndAnEmptyNameIsNotSent) {
    ping(kNow);
    // Only the part up to the first slash is removed: LAB/ann/x becomes ann/x. It is sent as
    // message 1, after the ping reply, with 1 at offset 22 and the name at 23. An empty name
    // clears the reported user and sends nothing.
    connection->sendUserName("LAB/ann/x");
    EXPECT_EQ(connection->reportedUser(), "ann/x");
    Bytes expected(279, 0);
    putHeader(expected, 1, 12, 19);
    expected[22] = 1;
    putText(expected, 23, "ann/x");
    EXPECT_EQ(recorder.readMessage(), expected);
    connection->sendUserName("");
    EXPECT_EQ(connection->reportedUser(), "");
    EXPECT_TRUE(recorder.quiet());
}

TEST_F(KWConnectionSendTest, ClientNoticeGoldenBytes) {
    // A notice goes out without any ping, numbered 0 with class 5 and type 2. Code 9106 is at 22,
    // the channel at 24 and the client name Unknown at 41. Then come four fields, each a 2-byte
    // tag from 110 to 113 and a 64-byte text: the peer address and the three lines.
    connection->raiseClientNotice("Unable to receive screen data.", "line two", "line three");
    const std::string ip = recorder.peerAddress();
    Bytes expected(433, 0);
    putHeader(expected, 0, 5, 2);
    LE::put16(expected, 22, 9106);
    putText(expected, 24, "CH-1");
    putText(expected, 41, "Unknown");
    LE::put16(expected, 169, 110);
    putText(expected, 171, ip);
    LE::put16(expected, 235, 111);
    putText(expected, 237, "Unable to receive screen data.");
    LE::put16(expected, 301, 112);
    putText(expected, 303, "line two");
    LE::put16(expected, 367, 113);
    putText(expected, 369, "line three");
    EXPECT_EQ(recorder.readMessage(), expected);
}

TEST_F(KWConnectionSendTest, NoticesNeedAUsableChannelId) {
    // With channel id CLAIM, the login first sends a claim request, which is read off here. After
    // that, raising a notice sends nothing and clearing one returns KWMSG_ERROR.
    connection.reset();
    recorder.dropClient();
    ChannelValues values;
    values.id = "CLAIM";
    makeConnection(values);
    logIn();
    recorder.readMessage();  // the claim request
    connection->raiseClientNotice("a", "b", "c");
    EXPECT_EQ(connection->clearClientNotice(), kw::KWMSG_ERROR);
    EXPECT_TRUE(recorder.quiet());
}

TEST_F(KWConnectionSendTest, NegativeDeltaMovesCallStartAndPingReplyTowardZero) {
    owner.recorderTime = true;
    // Delta -1500 ms moves the reply's stream time 5000 to 4999, since seconds-only fields move by
    // -1 s cut toward zero. The call start's 100 s 800 ms moves by the full delta to 99 s 300 ms.
    connection->setStreamTimeQuery([] { return kw::KWDateTime(5000, 0); });
    recorder.sendMessage([](kw::KwMsg& m, std::span<std::uint8_t> msg) {
        m.buildPing(msg, kNow - 1);  // delta -1500 ms
    });
    receive();
    const Bytes reply = recorder.readMessage();
    ASSERT_EQ(reply.size(), 31u);
    EXPECT_EQ(LE::get32(reply, 27), 4999u) << "-1500 ms is -1 s, cut toward zero";
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    connection->buildCallStart(msg, 100, 800);
    EXPECT_EQ(LE::get32(msg, 25), 99u);
    EXPECT_EQ(LE::get32(msg, 29), 300u);
}

TEST_F(KWConnectionSendTest, ClientNoticeCarriesTheLocalAddressAndTheThreeLines) {
    // The 70-character second line arrives cut to 62 characters, and the header time at 14 stays
    // 0.
    connection->raiseClientNotice("Unable to receive screen data.", std::string(70, 'y'), "z");
    const Bytes msg = recorder.readMessage();
    ASSERT_EQ(msg.size(), 433u);
    const kw::Notice notice = kw::MsgReader::notice(msg);
    EXPECT_EQ(notice.code, 9106);
    EXPECT_EQ(notice.channelId, "CH-1");
    EXPECT_EQ(notice.tags[0], 110);
    EXPECT_EQ(notice.texts[0], recorder.peerAddress());
    EXPECT_EQ(notice.texts[1], "Unable to receive screen data.");
    EXPECT_EQ(notice.texts[2], std::string(62, 'y'));
    EXPECT_EQ(notice.texts[3], "z");
    EXPECT_EQ(notice.clientName, "Unknown");
    EXPECT_EQ(LE::get32(msg, 14), 0u);
}

TEST_F(KWConnectionSendTest, NoticeClearNamesTheChannel) {
    // Class 5 type 3, numbered 0: two all-ones words at 22 and 26, the channel at 30, 1 at 48 and
    // the client name at 113.
    EXPECT_EQ(connection->clearClientNotice(), kw::KWMSG_SUCCESS);
    Bytes expected(177, 0);
    putHeader(expected, 0, 5, 3);
    LE::put32(expected, 22, 0xFFFFFFFF);
    LE::put32(expected, 26, 0xFFFFFFFF);
    putText(expected, 30, "CH-1");
    expected[48] = 1;
    putText(expected, 113, "Unknown");
    EXPECT_EQ(recorder.readMessage(), expected);
}

TEST_F(KWConnectionSendTest, MessagesNumberedOnTwoThreadsLeaveInNumberOrder) {
    // Log lines from one thread and call starts from this one must reach the reader with each
    // number one above the last, wrapping at 16 bits. That holds only if each message is numbered
    // and sent with no other send between. The reader gives up after a 5000 wait with nothing.
    ping(kNow);
    constexpr int kEach = 150;
    std::vector<std::uint16_t> numbers;
    std::thread reader([&] {
        while (numbers.size() < 2 * kEach) {
            auto record = recorder.read(5000);
            if (!record) return;
            numbers.push_back(LE::get16(record->payload, 6));
        }
    });
    std::thread errors([&] {
        for (int i = 0; i < kEach; ++i) connection->sendLogLine("ERROR", std::string(300, 'e'));
    });
    for (int i = 0; i < kEach; ++i) {
        // The lock is held across build and send, so the number buildCallStart takes stays next in
        // line when its message leaves.
        std::lock_guard lock(connection->connectionLock());
        Bytes msg(kw::MAX_MSG_SIZE, 0);
        connection->buildCallStart(msg, 10, 0);
        ASSERT_EQ(connection->sendMessage(msg), kw::KWMSG_SUCCESS);
    }
    errors.join();
    reader.join();
    ASSERT_EQ(numbers.size(), 2u * kEach);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], static_cast<std::uint16_t>(numbers[i - 1] + 1)) << "at " << i;
    }
}

}  // namespace
