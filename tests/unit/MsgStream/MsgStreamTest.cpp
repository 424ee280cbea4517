// Calls and the message stream against a scripted connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../platform/TempPlatformRoot.h"
#include "Control/PerformanceCounters.h"
#include "KwAgent/ClientNotConnectedPushBack.h"
#include "MsgStream/MsgStream.h"
#include "StreamFakes.h"
#include "logging/FileLog.h"
#include "platform/testing.h"

namespace {

using LE = kw::LittleEndian;
using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;
using Kinds = std::vector<std::string>;

// The value a pass returns once every stopped call has been drained and no open call is left; a
// pass that leaves an open call behind returns 1 instead.
constexpr int FINISHED = MsgStreamConnection::SEND_CALL_FINISHED;

// The counters are one shared instance, so tests read a baseline with add(0, name), which changes
// nothing, and compare against it rather than against absolute values.
PerformanceCounters& counters() { return PerformanceCounters::instance(); }

// Expands runs into a flat list for order checks: {{"start", 1}, {"block", 3}} gives start, block,
// block, block.
Kinds kinds(std::initializer_list<std::pair<const char*, int>> runs) {
    Kinds result;
    for (const auto& [what, n] : runs)
        result.insert(result.end(), static_cast<std::size_t>(n), what);
    return result;
}

// Members are built in order, so the test clock is in place before the stream and any frame reads
// the time; the millisecond of 250 checked on the first call's start comes from this clock.
class MsgStreamTest : public ::testing::Test {
protected:
    // Pushes a frame of n blocks into the stream.
    std::shared_ptr<Frame> push(std::size_t n) {
        // Returns the frame so a test can compare the call's times with the frame's own time.
        auto frame = frameOfBlocks(n);
        stream.push(frame);
        return frame;
    }

    ScopedTestClock clock{5'000'000, 1'700'000'000'250};
    FakeStreamHost host;
    FakeStreamConnection connection;
    MsgStream stream{host};
};

TEST_F(MsgStreamTest, TheFirstFrameOpensACallThatRequestsAKeyFrame) {
    EXPECT_FALSE(stream.hasActiveCall());
    auto frame = push(1);
    ASSERT_EQ(stream.calls().size(), 1u);
    EXPECT_TRUE(stream.hasActiveCall());
    EXPECT_EQ(host.keyFrameRequests, 1);
    EXPECT_EQ(host.framesAdded, 1);
    const Call& call = *stream.calls().front();
    ASSERT_TRUE(call.startTime());
    EXPECT_EQ(call.startTime()->seconds(), frame->time().seconds());
    EXPECT_EQ(call.startTime()->millisecond(), 250);

    // The second frame arrives 3 s later and joins the open call; the call keeps the first frame's
    // start time and asks for no second key frame.
    TestClock::advance(3000);
    push(1);
    EXPECT_EQ(stream.calls().size(), 1u);
    EXPECT_EQ(stream.calls().front()->startTime()->seconds(), frame->time().seconds());
    EXPECT_EQ(host.keyFrameRequests, 1);
}

TEST_F(MsgStreamTest, AFrameAfterTheStopOpensASecondCall) {
    push(1);
    // The stopped call stays in the list, marked stopped, until it is sent; the next frame opens a
    // new call, which asks for its own key frame.
    stream.stopCurrentCall();
    EXPECT_FALSE(stream.hasActiveCall());
    push(1);
    EXPECT_EQ(stream.calls().size(), 2u);
    EXPECT_TRUE(stream.hasActiveCall());
    EXPECT_TRUE(stream.calls().front()->stopped());
    EXPECT_EQ(host.keyFrameRequests, 2);
}

TEST_F(MsgStreamTest, WhileDroppingFramesAreCountedAndDiscarded) {
    push(2);
    // Two blocks reach the call before dropping begins. The two dropped pushes raise the counter
    // by 2, one per frame and not per block, and the stop between them opens no call.
    const std::int32_t dropped = counters().add(0, "MsgStream.DroppedFrames");
    stream.setDropping(true);
    push(3);
    stream.stopCurrentCall();
    push(3);
    ASSERT_EQ(stream.calls().size(), 1u);
    EXPECT_EQ(stream.calls().front()->pendingDataBlocks(), 2);
    EXPECT_EQ(counters().add(0, "MsgStream.DroppedFrames"), dropped + 2);
    stream.setDropping(false);
    push(1);
    EXPECT_EQ(stream.calls().size(), 2u);
}

TEST_F(MsgStreamTest, AnOpenCallSendsAtMost32BlocksPerPass) {
    // Four frames of 10 blocks give 40 blocks. The first pass sends the call start and 32 blocks
    // and returns 1, as the call is still open; the second pass sends the other 8.
    for (int i = 0; i < 4; ++i) push(10);
    EXPECT_EQ(stream.sendPending(connection), 1);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}, {"block", 32}}));
    EXPECT_EQ(stream.sendPending(connection), 1);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}, {"block", 40}}));
    ASSERT_EQ(stream.calls().size(), 1u);
    EXPECT_EQ(stream.calls().front()->blocksWritten(), 40u);
    EXPECT_EQ(stream.calls().front()->frameCount(), 0u);
}

TEST_F(MsgStreamTest, AStoppedCallIsDrainedToItsStopInOnePass) {
    for (int i = 0; i < 4; ++i) push(10);
    const std::int32_t written = counters().add(0, "Call.DataBlocksWritten");
    // Once the call is stopped, one pass sends all 40 blocks, the metadata after the first 32,
    // then the stop, and removes the call.
    stream.stopCurrentCall();
    EXPECT_EQ(stream.sendPending(connection), FINISHED);
    EXPECT_EQ(connection.acceptedKinds(),
              kinds({{"start", 1}, {"block", 32}, {"meta", 1}, {"block", 8}, {"stop", 1}}));
    EXPECT_TRUE(stream.calls().empty());
    EXPECT_EQ(counters().add(0, "Call.DataBlocksWritten"), written + 40);

    const auto sent = connection.accepted();
    const auto& stop = sent.back().bytes;
    ASSERT_EQ(stop.size(), 28u);
    // The stop message carries the call's block count, 40 here.
    EXPECT_EQ(LE::get32(stop, 24), 40u);
    EXPECT_EQ(LE::get16(stop, 22), 0);
    const auto& meta = sent[33].bytes;
    ASSERT_EQ(meta.size(), 1070u);
    // The length is given because the literal holds NUL bytes: 17 letters plus NUL, then "12.5"
    // plus two NULs, make 24 bytes. Built from the pointer alone, the string would end at the
    // first NUL.
    const std::string data(
        "PERCENT_THROTTLED\0"
        "12.5\0\0",
        24);
    // The payload begins at byte 46 of the metadata message, and the 32-bit field at byte 38 holds
    // its length of 24.
    const std::string payload(meta.begin() + 46, meta.begin() + 46 + 24);
    EXPECT_EQ(payload, data);
    EXPECT_EQ(LE::get32(meta, 38), 24u);
    // The block sequence numbers rise by one through the call.
    for (std::size_t i = 2; i < 33; ++i) {
        EXPECT_EQ(LE::get32(sent[i].bytes, 30), LE::get32(sent[i - 1].bytes, 30) + 1);
    }
}

TEST_F(MsgStreamTest, TwoStoppedCallsAreDrainedAndTheOpenOneSends32) {
    // The first two calls, of 20 and 15 blocks, are stopped and each fits within 32, so both are
    // drained whole. The open call of 40 then sends 32 and keeps 8.
    push(20);
    stream.stopCurrentCall();
    push(15);
    stream.stopCurrentCall();
    push(40);
    EXPECT_EQ(stream.sendPending(connection), 1);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1},
                                                 {"block", 20},
                                                 {"meta", 1},
                                                 {"stop", 1},
                                                 {"start", 1},
                                                 {"block", 15},
                                                 {"meta", 1},
                                                 {"stop", 1},
                                                 {"start", 1},
                                                 {"block", 32}}));
    ASSERT_EQ(stream.calls().size(), 1u);
    EXPECT_FALSE(stream.calls().front()->stopped());
    EXPECT_EQ(stream.calls().front()->pendingDataBlocks(), 8);
}

TEST_F(MsgStreamTest, ACallStartQueuedBehindABusySocketEndsThePass) {
    push(3);
    // An answer of 0 counts as accepted, so the call start is marked sent, but the pass ends there
    // with 0; the next pass goes on with the blocks and sends no second start.
    connection.messageResults = {0};
    EXPECT_EQ(stream.sendPending(connection), 0);
    EXPECT_TRUE(stream.calls().front()->callStartSent());
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}}));
    EXPECT_EQ(stream.sendPending(connection), 1);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}, {"block", 3}}));
}

TEST_F(MsgStreamTest, ABlockQueuedBehindABusySocketEndsThePass) {
    push(5);
    // The fake counts a block answered 0 as written, so two blocks leave and three stay pending.
    connection.blockResults = {1, 0};
    EXPECT_EQ(stream.sendPending(connection), 0);
    EXPECT_EQ(stream.calls().front()->blocksWritten(), 2u);
    EXPECT_EQ(stream.calls().front()->pendingDataBlocks(), 3);
}

TEST_F(MsgStreamTest, NoTokenAtTheFirstBlockSendsOnlyTheCallStart) {
    push(3);
    // 1001 on the first block: the call start has gone out, the block is not counted as written,
    // all three stay pending and the pass returns 1001.
    connection.blockResults = {1001};
    EXPECT_EQ(stream.sendPending(connection), 1001);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}}));
    EXPECT_EQ(stream.calls().front()->pendingDataBlocks(), 3);
    EXPECT_EQ(stream.sendPending(connection), 1);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}, {"block", 3}}));
}

TEST_F(MsgStreamTest, TokensRunningOutInAStoppedCallLeaveTheRestForLater) {
    push(10);
    stream.stopCurrentCall();
    // Three blocks leave before the fourth is refused. The stopped call stays, and the next pass
    // sends the other 7, the metadata and the stop, whose count is all 10.
    connection.blockResults = {1, 1, 1, 1001};
    EXPECT_EQ(stream.sendPending(connection), 1001);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}, {"block", 3}}));
    ASSERT_EQ(stream.calls().size(), 1u);
    EXPECT_EQ(stream.sendPending(connection), FINISHED);
    EXPECT_EQ(connection.acceptedKinds(),
              kinds({{"start", 1}, {"block", 10}, {"meta", 1}, {"stop", 1}}));
    EXPECT_EQ(LE::get32(connection.accepted().back().bytes, 24), 10u);
}

TEST_F(MsgStreamTest, ACallStopMeetingAClosedConnectionIsSentAfterTheReconnect) {
    push(2);
    stream.stopCurrentCall();
    connection.messageResults = {1, 1, -6};  // start, metadata, stop
    // The -6 on the stop makes the pass throw ClientNotConnectedPushBack, while the call stays
    // stopped with every block already out.
    EXPECT_THROW(stream.sendPending(connection), ClientNotConnectedPushBack);
    ASSERT_EQ(stream.calls().size(), 1u);
    const Call& call = *stream.calls().front();
    EXPECT_TRUE(call.stopped());
    EXPECT_EQ(call.frameCount(), 0u);
    // The pass after the reconnect sends only the stop, so the whole call is accepted exactly
    // once.
    EXPECT_EQ(stream.sendPending(connection), FINISHED);
    EXPECT_EQ(connection.acceptedKinds(),
              kinds({{"start", 1}, {"block", 2}, {"meta", 1}, {"stop", 1}}));
    EXPECT_TRUE(stream.calls().empty());
}

TEST_F(MsgStreamTest, ACallStartMeetingAClosedConnectionLeavesTheCallAsItWas) {
    push(2);
    // A -2 on the call start throws, and leaves the start unsent and both blocks pending.
    connection.messageResults = {-2};
    EXPECT_THROW(stream.sendPending(connection), ClientNotConnectedPushBack);
    EXPECT_FALSE(stream.calls().front()->callStartSent());
    EXPECT_EQ(stream.calls().front()->pendingDataBlocks(), 2);
}

TEST_F(MsgStreamTest, ARefusedCallStartIsRetriedOnTheNextPass) {
    push(2);
    // 1002 is not an accepted answer, so nothing is recorded as sent and the next pass sends the
    // start again, followed by the blocks.
    connection.messageResults = {1002};
    EXPECT_EQ(stream.sendPending(connection), 1002);
    EXPECT_FALSE(stream.calls().front()->callStartSent());
    EXPECT_TRUE(connection.acceptedKinds().empty());
    EXPECT_EQ(stream.sendPending(connection), 1);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}, {"block", 2}}));
}

// Before the recorder's first ping every pass is refused alike: the failure is logged when it
// begins and, with the count of the passes left out, when the call start finally leaves.
TEST_F(MsgStreamTest, ACallStartRefusedPassAfterPassIsLoggedTwice) {
    orbex::platform::test::TempPlatformRoot root;
    std::filesystem::create_directories(root.path() / "log");
    // The log goes into the temporary root, so the test reads only lines written in this case.
    FileLog::setPath((root.path() / "log" / "Orbexd").wstring());
    push(1);
    connection.messageResults = {1002, 1002, 1002, 1002, 1002};
    // Five refusals: the first is logged with its code, and the other four are only counted.
    for (int pass = 0; pass < 5; ++pass) EXPECT_EQ(stream.sendPending(connection), 1002);
    EXPECT_EQ(stream.sendPending(connection), 1);
    std::ifstream in(root.path() / "log" / "Orbexd.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Both fragments match the two messages expected below, "sendCallStart failed" and "Call
        // start send failed", whatever comes after them.
        if (line.find("art failed") == std::string::npos &&
            line.find("art send failed") == std::string::npos) {
            continue;
        }
        // Drops everything up to the first "] " and the word that follows it, keeping only the
        // message text.
        const std::size_t tag = line.find("] ") + 2;
        lines.push_back(line.substr(line.find(' ', tag) + 1));
        // Strips a carriage return left by CRLF line ends.
        if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"sendCallStart failed, rc 1002", "Call start send failed",
                                        "sendCallStart failed (suppressed 4 times)",
                                        "Call start send failed (suppressed 4 times)"}));
}

TEST_F(MsgStreamTest, ARefusedMetadataPairIsTriedAgainUntilItLeaves) {
    push(1);
    stream.stopCurrentCall();
    connection.messageResults = {1, -3, -3};  // start, metadata, stop
    // The refused answers end the pass with -3 and keep the call, together with the throttle
    // percentage it took at the stop.
    EXPECT_EQ(stream.sendPending(connection), -3);
    EXPECT_EQ(stream.calls().front()->percentThrottled(), 12.5);
    // The next pass finishes the call, and only one metadata message is accepted.
    EXPECT_EQ(stream.sendPending(connection), FINISHED);
    EXPECT_EQ(connection.acceptedKinds(),
              kinds({{"start", 1}, {"block", 1}, {"meta", 1}, {"stop", 1}}));
}

TEST_F(MsgStreamTest, ANegativeThrottlePercentageSendsNoMetadata) {
    // With a negative throttle percentage the stopped call sends the start, its block and the
    // stop, with no metadata between them.
    host.throttle = -20;
    push(1);
    stream.stopCurrentCall();
    EXPECT_EQ(stream.sendPending(connection), FINISHED);
    EXPECT_EQ(connection.acceptedKinds(), kinds({{"start", 1}, {"block", 1}, {"stop", 1}}));
}

TEST_F(MsgStreamTest, AStoppedCallWithoutAFrameIsFinishedWithoutMessages) {
    // Calls built directly, with no frame: the stopped one finishes at once and the open one
    // returns 1, and neither writes anything.
    Call call(host);
    call.stop();
    EXPECT_EQ(call.send(connection), FINISHED);
    EXPECT_TRUE(connection.journal.empty());
    Call open(host);
    EXPECT_EQ(open.send(connection), 1);
    EXPECT_TRUE(connection.journal.empty());
}

TEST_F(MsgStreamTest, AStopTakesItsTimeAndThrottleOnce) {
    push(1);
    stream.stopCurrentCall();
    // The new value is read by no one: a second stop keeps the time and throttle value of the
    // first.
    host.throttle = 50;
    stream.stopCurrentCall();
    EXPECT_EQ(stream.calls().front()->percentThrottled(), 12.5);
}

TEST_F(MsgStreamTest, DataBlocksPendingSumsTheCallsAndKeepsThePeak) {
    // The peak is reset first because the counters are shared across tests.
    counters().set(0, "MsgStream.MaxDataBlocksPending");
    push(5);
    stream.stopCurrentCall();
    // The empty frame still opens a call of its own, giving three calls holding 5 + 0 + 7 = 12
    // blocks.
    stream.push(std::make_shared<Frame>());  // a frame into which nothing was written
    stream.stopCurrentCall();
    push(7);
    ASSERT_EQ(stream.calls().size(), 3u);
    EXPECT_EQ(stream.dataBlocksPending(), 12);
    EXPECT_EQ(counters().add(0, "MsgStream.DataBlocksPending"), 12);
    EXPECT_EQ(counters().add(0, "MsgStream.MaxDataBlocksPending"), 12);
    // The pass drains both stopped calls and all 7 blocks of the open one; pending falls to 0
    // while the peak stays at 12.
    EXPECT_EQ(stream.sendPending(connection), 1);
    EXPECT_EQ(stream.dataBlocksPending(), 0);
    EXPECT_EQ(counters().add(0, "MsgStream.MaxDataBlocksPending"), 12);
}

TEST_F(MsgStreamTest, TheCallCountIsKeptUnderOneNameAndResetWithTheStream) {
    {
        MsgStream other(host);
        other.push(frameOfBlocks(1));
        other.stopCurrentCall();
        other.push(frameOfBlocks(1));
        // 1001 stops the pass at the first call's first block, so both calls are still there to be
        // counted.
        connection.blockResults = {1001};
        other.sendPending(connection);
        EXPECT_EQ(counters().add(0, "MsgStream.PendingCalls"), 2);
    }
    // When the inner stream is destroyed, the count it published drops back to 0.
    EXPECT_EQ(counters().add(0, "MsgStream.PendingCalls"), 0);
}

TEST_F(MsgStreamTest, TheOldestFrameTimeIsThatOfTheFirstUnsentFrame) {
    // Read before any push, at the same clock reading as the first frame, so its seconds match
    // that frame's.
    const kw::KWDateTime empty = stream.oldestFrameTime();
    auto first = push(1);
    TestClock::advance(2000);
    push(1);
    EXPECT_EQ(stream.oldestFrameTime().seconds(), first->time().seconds());
    EXPECT_EQ(empty.seconds(), first->time().seconds());
    // The first frame's single block leaves and the second frame's is refused, so the oldest
    // unsent frame is the second one, 2 s later.
    connection.blockResults = {1, 1001};
    EXPECT_EQ(stream.sendPending(connection), 1001);
    EXPECT_EQ(stream.oldestFrameTime().seconds(), first->time().seconds() + 2);
}

struct ValueCase {
    double value;
    const char* text;
};

class MetadataValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(MetadataValue, IsWrittenInTheDefaultFormOfADouble) {
    EXPECT_EQ(Call::formatValue(GetParam().value), GetParam().text);
}

// The cases show six significant digits, as in the default stream output: 100/3 gives 33.3333,
// 99.99999 rounds to 100, and 1234567 switches to exponent form.
INSTANTIATE_TEST_SUITE_P(Values, MetadataValue,
                         ::testing::Values(ValueCase{12.5, "12.5"}, ValueCase{100.0 / 3, "33.3333"},
                                           ValueCase{0, "0"}, ValueCase{100, "100"},
                                           ValueCase{99.99999, "100"}, ValueCase{0.5, "0.5"},
                                           ValueCase{1234567, "1.23457e+06"}));

}  // namespace
