// Update pacing of the helper connection: full and incremental requests, the pump into the message
// stream, the idle probe, and the empty screen update after 1500 ms of silence (test clock).
#include <gtest/gtest.h>

#include "RfbTestSupport.h"
#include "VncAgent/RfbConnection.h"
#include "platform/testing.h"

namespace {

using namespace rfbtest;

// Collects each pushed frame; activeCall sets what hasActiveCall reports, which decides whether
// silence adds empty updates.
class FakeStream : public FrameSink {
public:
    void push(std::shared_ptr<Frame> frame) override { frames.push_back(std::move(frame)); }
    bool hasActiveCall() const override { return activeCall; }

    std::vector<std::shared_ptr<Frame>> frames;
    bool activeCall = true;
};

const std::string kShaken = "handshake 800 600 32\n";
const std::string kFullRequest = "expect 03 00 0000 0000 0320 0258\n";
const std::string kIncrementalRequest = "expect 03 01 0000 0000 0320 0258\n";
// One update holding a single 1-by-1 rectangle followed by four data bytes; the pumps below
// compare every frame with these bytes.
const std::string kOneRectUpdate = update(1) + rect(0, 0, 1, 1, 1) + "00000000";

class RfbConnectionTest : public RfbTest {
protected:
    std::unique_ptr<RfbConnection> connect(fakehelper::FakeHelper& helper) {
        // The helper has to be listening before the connection is made, since the handshake runs
        // while the connection is being built.
        helper.start();
        return std::make_unique<RfbConnection>(stream, host, "127.0.0.1", helper.portText());
    }
    void finish(fakehelper::FakeHelper& helper, RfbConnection& connection) {
        helper.join();
        settle(helper, connection.rfbMsg()->socket());
        // The streamed message is evaluated only when the check fails, so failures()[0] is never
        // read from an empty list.
        EXPECT_TRUE(helper.failures().empty()) << helper.failures()[0];
    }

    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
};

TEST_F(RfbConnectionTest, NotShakenSendsNothing) {
    fakehelper::FakeHelper helper("send 5846422030303300000000000\nhold\n");
    auto connection = connect(helper);
    // The greeting is not a valid version, so the handshake fails; both requests below return
    // early with the same log line and send nothing.
    ASSERT_FALSE(connection->rfbMsg()->shaken());
    EXPECT_TRUE(connection->hasRfbMsg());
    connection->requestUpdate(true);
    connection->requestUpdate(false);
    EXPECT_FALSE(connection->fullPending());
    const std::string text = log();
    const auto first = text.find("Not shaken, returning");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("Not shaken, returning", first + 1), std::string::npos);
    // The connection goes before the join because the script ends in hold.
    connection.reset();
    helper.join();
    EXPECT_TRUE(helper.received().empty());
}

TEST_F(RfbConnectionTest, OneFullThenIncrementalRequests) {
    fakehelper::FakeHelper helper(kShaken + kFullRequest + kIncrementalRequest +
                                  kIncrementalRequest);
    auto connection = connect(helper);
    // The first request is sent full whatever the argument is; the two later ones go out
    // incremental.
    connection->requestUpdate(true);
    EXPECT_FALSE(connection->fullPending());
    connection->requestUpdate(false);
    connection->requestUpdate(false);
    finish(helper, *connection);
}

TEST_F(RfbConnectionTest, KeyFrameRequestMakesTheNextRequestFull) {
    fakehelper::FakeHelper helper(kShaken + kIncrementalRequest + kFullRequest +
                                  kIncrementalRequest);
    auto connection = connect(helper);
    connection->requestUpdate(false);
    // A key frame request marks the next request full; sending that request clears the mark.
    connection->requestKeyFrame();
    EXPECT_TRUE(connection->fullPending());
    connection->requestUpdate(false);
    EXPECT_FALSE(connection->fullPending());
    connection->requestUpdate(false);
    finish(helper, *connection);
}

TEST_F(RfbConnectionTest, PumpMovesEveryWaitingFrameWhileRecording) {
    fakehelper::FakeHelper helper(kShaken + "send " + kOneRectUpdate + kOneRectUpdate +
                                  kOneRectUpdate + "\n");
    auto connection = connect(helper);
    finish(helper, *connection);
    // All three updates already received are pumped as three frames, each holding exactly the
    // update's bytes.
    connection->pump(true);
    ASSERT_EQ(stream->frames.size(), 3u);
    for (const auto& f : stream->frames) EXPECT_EQ(frameBytes(*f), unhex(kOneRectUpdate));
}

TEST_F(RfbConnectionTest, PumpDropsFramesWhenNotRecording) {
    fakehelper::FakeHelper helper(kShaken + "send " + kOneRectUpdate + kOneRectUpdate +
                                  kOneRectUpdate + "\n");
    auto connection = connect(helper);
    finish(helper, *connection);
    // With recording off the updates are still read off the socket, so none is left waiting, but
    // nothing reaches the stream.
    connection->pump(false);
    EXPECT_TRUE(stream->frames.empty());
    EXPECT_EQ(connection->rfbMsg()->socket().bytesWaiting(), 0u) << "all three were read";
}

TEST_F(RfbConnectionTest, WithoutAStreamFramesAreReadAndDropped) {
    fakehelper::FakeHelper helper(kShaken + "send " + kOneRectUpdate + kOneRectUpdate + "\n");
    helper.start();
    // Without a stream, pumping reads and discards the updates; the second pump finds nothing
    // left.
    RfbConnection connection(nullptr, host, "127.0.0.1", helper.portText());
    finish(helper, connection);
    connection.pump(true);
    connection.pump(true);
    EXPECT_EQ(connection.rfbMsg()->socket().bytesWaiting(), 0u);
}

// A pump told that the socket holds nothing new reads the messages already received ahead, and
// leaves what has come since in the socket, for the next pump that may receive.
TEST_F(RfbConnectionTest, PumpWithoutReceiveReadsOnlyWhatWasAlreadyReceived) {
    // The helper holds the rest of its script until this file exists, so the test decides when the
    // second pair of updates is sent.
    const std::string go = (m_root.path() / "go").string();
    fakehelper::FakeHelper helper(kShaken + "send " + kOneRectUpdate + "\nawait " + go + "\nsend " +
                                  kOneRectUpdate + kOneRectUpdate + "\nhold\n");
    auto connection = connect(helper);
    RfbSocket& socket = connection->rfbMsg()->socket();
    const std::size_t size = unhex(kOneRectUpdate).size();
    // Asks the socket itself how many bytes are still unread, leaving aside whatever RfbSocket has
    // already buffered.
    auto inSocket = [&] {
        u_long bytes = 0;
        return ioctlsocket(socket.socket(), FIONREAD, &bytes) == 0 ? std::size_t{bytes} : 0;
    };
    // Waits up to 3 s for the first update to be received ahead into the socket's buffer.
    for (int i = 0; i < 300 && socket.bytesWaiting() < size; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(socket.bytesBuffered(), size) << "the first update, received ahead";

    // The false second argument means no receive: only the buffered update is turned into a frame.
    connection->pump(true, false);
    ASSERT_EQ(stream->frames.size(), 1u);
    EXPECT_EQ(frameBytes(*stream->frames[0]), unhex(kOneRectUpdate));

    // Writing the file releases the helper, which then sends two more updates.
    std::ofstream{go}.put('1');
    for (int i = 0; i < 300 && inSocket() < 2 * size; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(inSocket(), 2 * size);
    connection->pump(true, false);
    EXPECT_EQ(stream->frames.size(), 1u);
    // The two new updates are still in the socket, so the pump made no receive.
    EXPECT_EQ(inSocket(), 2 * size) << "no receive was made";

    // A pump allowed to receive reads the two updates that came since.
    connection->pump(true);
    ASSERT_EQ(stream->frames.size(), 3u);
    for (const auto& f : stream->frames) EXPECT_EQ(frameBytes(*f), unhex(kOneRectUpdate));
    connection.reset();
    helper.join();
    EXPECT_TRUE(helper.failures().empty());
}

TEST_F(RfbConnectionTest, SilenceOf1500msAddsOneEmptyScreenUpdate) {
    fakehelper::FakeHelper helper(kShaken);
    auto connection = connect(helper);
    finish(helper, *connection);
    // The test clock starts after the handshake, so the silence is measured from the first pump.
    orbex::platform::ScopedTestClock clock;
    connection->pump(true);
    orbex::platform::TestClock::advance(1499);
    connection->pump(true);
    EXPECT_TRUE(stream->frames.empty());
    orbex::platform::TestClock::advance(1);
    // At exactly 1500 ms one update holding only the no-op is pushed, and the next one needs
    // another full 1500 ms.
    connection->pump(true);
    ASSERT_EQ(stream->frames.size(), 1u);
    EXPECT_EQ(frameBytes(*stream->frames[0]), unhex(update(1) + kNoOp));
    orbex::platform::TestClock::advance(1499);
    connection->pump(true);
    EXPECT_EQ(stream->frames.size(), 1u);
    orbex::platform::TestClock::advance(1);
    connection->pump(true);
    EXPECT_EQ(stream->frames.size(), 2u);
}

TEST_F(RfbConnectionTest, SilenceAddsNothingWithoutAnActiveCallOrWhenNotRecording) {
    fakehelper::FakeHelper helper(kShaken);
    auto connection = connect(helper);
    finish(helper, *connection);
    orbex::platform::ScopedTestClock clock;
    // No active call: 5000 ms pass with nothing added. Then a pump with recording off adds nothing
    // either.
    stream->activeCall = false;
    connection->pump(true);
    orbex::platform::TestClock::advance(5000);
    connection->pump(true);
    stream->activeCall = true;
    connection->pump(false);
    EXPECT_TRUE(stream->frames.empty());
}

TEST_F(RfbConnectionTest, IdleProbeAndItsAnswer) {
    // The helper expects the probe request and answers with a rectangle carrying that encoding
    // value, followed by 310.
    fakehelper::FakeHelper helper(kShaken + "expect 03 02 0000 0000 0001 0001\nsend " + update(1) +
                                  rect(0, 0, 0, 0, static_cast<std::int32_t>(0xE5E741DE)) +
                                  be32(310) + "\n");
    auto connection = connect(helper);
    connection->requestIdleTime();
    // The probe is not counted as an outstanding update request.
    EXPECT_EQ(connection->rfbMsg()->outstandingRequests(), 0);
    finish(helper, *connection);
    connection->pump(true);
    // The answer sets the host's idle seconds and pushes no frame.
    EXPECT_EQ(host.idleSeconds, 310u);
    EXPECT_TRUE(stream->frames.empty());
}

TEST_F(RfbConnectionTest, FourUnansweredRequestsPushAnEmptyScreenUpdate) {
    // The 40 bytes are the four 10-byte incremental requests, none of which is answered.
    fakehelper::FakeHelper helper(kShaken + "recv 40\n");
    auto connection = connect(helper);
    for (int i = 0; i < 4; ++i) connection->requestUpdate(false);
    finish(helper, *connection);
    // Four requests left unanswered make the pump push one empty screen update.
    connection->pump(true);
    ASSERT_EQ(stream->frames.size(), 1u);
    EXPECT_EQ(frameBytes(*stream->frames[0]), unhex(update(1) + kNoOp));
}

// A handshake that stalls after the protocol version: the idle probe is not written into it, where
// it would be read as the next step of the handshake.
TEST_F(RfbConnectionTest, IdleProbeWaitsForAFinishedHandshake) {
    // The helper sends only the protocol version and then holds.
    fakehelper::FakeHelper helper("send 524642203030332e3030330a\nhold\n");
    auto connection = connect(helper);
    ASSERT_FALSE(connection->rfbMsg()->shaken());
    // The failed handshake has closed the link; the probe neither throws nor reaches the helper.
    EXPECT_FALSE(connection->rfbMsg()->socket().connected());
    connection->requestIdleTime();
    connection.reset();
    helper.join();
    // The helper gets back the version alone, with no probe after it.
    EXPECT_EQ(helper.received(), unhex("524642203030332e3030330a")) << "the version only";
}

// The helper stops in the middle of an update and goes: the link is dropped, and with four
// requests unanswered and a call active nothing stands in for the screen it no longer sends.
TEST_F(RfbConnectionTest, LinkDroppedInAnUpdateAddsNoEmptyScreenUpdate) {
    // The update stops after four bytes, fewer than its 2-by-2 rectangle needs, and then the
    // helper closes the link.
    fakehelper::FakeHelper helper(kShaken + "recv 40\nsend " + update(1) + rect(0, 0, 2, 2, 0) +
                                  bytes(4) + "\nclose\n");
    auto connection = connect(helper);
    for (int i = 0; i < 4; ++i) connection->requestUpdate(false);
    helper.join();
    orbex::platform::ScopedTestClock clock;
    connection->pump(true);
    EXPECT_FALSE(connection->rfbMsg()->socket().connected());
    orbex::platform::TestClock::advance(5000);
    // Even 5000 ms later, with a call active, a dropped link adds no empty update.
    connection->pump(true);
    EXPECT_TRUE(stream->frames.empty());
}

}  // namespace
