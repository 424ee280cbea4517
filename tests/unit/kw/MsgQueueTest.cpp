/*
 * Checks MsgQueue's byte limit, which a packet must stay strictly below, oldest-first consumption
 * with partial takes, the statistics line, and gathered pieces joined into one packet. The fixture
 * routes diagnostic lines into lines in SetUp and clears the sink in TearDown, so output after the
 * test never reaches a destroyed vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LibraryOutput.h"
#include "common/MsgQueue.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class MsgQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        kw::LibraryOutput::setDiagnosticSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { kw::LibraryOutput::setDiagnosticSink({}); }
    std::vector<std::string> lines;
};

TEST_F(MsgQueueTest, LimitIsAStrictUpperBound) {
    kw::MsgQueue q;
    q.configure("KWConn", 0, 16384);
    ASSERT_TRUE(q.enqueue(Bytes(15000, 1)));
    // 15000 + 1384 = 16384 reaches the limit and is refused; 15000 + 1383 = 16383 stays below it.
    EXPECT_FALSE(q.enqueue(Bytes(1384, 2)));  // 16384 is not below the limit
    EXPECT_TRUE(q.enqueue(Bytes(1383, 3)));   // 16383 is
    EXPECT_EQ(q.bytesQueued(), 16383u);
    EXPECT_EQ(q.packetCount(), 2u);
    // The printed count is the number of packets already queued before this one.
    EXPECT_EQ(lines[0], "enqueue: packet size=15000 count=0");
    EXPECT_EQ(lines[1], "enqueue: packet size=1384 count=1");  // printed also when refused
}

TEST_F(MsgQueueTest, LimitZeroTakesNothing) {
    kw::MsgQueue q;
    q.configure("none", 3, 0);
    EXPECT_FALSE(q.enqueue(Bytes(1, 0)));
    // Even an empty packet is refused: 0 bytes are not below a limit of 0.
    EXPECT_FALSE(q.enqueue(Bytes()));
    EXPECT_EQ(q.packetCount(), 0u);
}

TEST_F(MsgQueueTest, ConsumesOldestFirstAndCounts) {
    kw::MsgQueue q;
    q.configure("KWConn", 0, 100);
    q.enqueue(Bytes{1, 2, 3});
    q.enqueue(Bytes{4, 5});
    auto* p = q.front();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bytes[p->offset], 1);
    // Taking 2 of the front packet's 3 bytes moves its offset; taking the last one moves on to the
    // next packet.
    q.consumeFront(2);
    EXPECT_EQ(q.front()->bytes[q.front()->offset], 3);
    q.consumeFront(1);
    EXPECT_EQ(q.front()->bytes[q.front()->offset], 4);
    EXPECT_EQ(q.bytesQueued(), 2u);
    // The peak of 5 was reached while both packets (3 + 2 bytes) were queued.
    EXPECT_EQ(q.maxBytesQueued(), 5u);
    EXPECT_DOUBLE_EQ(q.bytesSent(), 3.0);
    q.recordError("Transmit Error: x");
    q.addReceived(1500000);
    // queued reads one packet, 2 bytes, peak 5; the received total prints in exponent form.
    EXPECT_EQ(q.statisticsLine(),
              "KWConn p=0 Swait=0 RFillwait=0 Rwait=0 sent=3 rcved=1.5e+06 queued=1,2-5 "
              "error=Transmit Error: x");
}

// The rest of a gathered send: the pieces' bytes joined into one packet from the skipped count on,
// and the limit weighed on what is taken.
TEST_F(MsgQueueTest, PiecesAreJoinedIntoOnePacketFromTheSkippedByteOn) {
    const Bytes header{1, 2, 3, 4}, empty, payload{5, 6, 7};
    const std::span<const std::uint8_t> pieces[] = {header, empty, payload};
    struct Case {
        std::size_t skip;
        Bytes packet;
    };
    // Skip 3 drops three header bytes, leaving {4} and the payload; skip 6 passes the whole
    // header, the empty piece and two payload bytes, leaving {7}.
    for (const Case& c : {Case{0, {1, 2, 3, 4, 5, 6, 7}}, Case{3, {4, 5, 6, 7}}, Case{4, {5, 6, 7}},
                          Case{6, {7}}}) {
        SCOPED_TRACE(c.skip);
        kw::MsgQueue q;
        q.configure("KWConn", 0, 100);
        ASSERT_TRUE(q.enqueue(pieces, c.skip));
        ASSERT_EQ(q.packetCount(), 1u);
        const auto* p = q.front();
        EXPECT_EQ(Bytes(p->bytes.get(), p->bytes.get() + p->remaining), c.packet);
        EXPECT_EQ(q.bytesQueued(), c.packet.size());
    }
    kw::MsgQueue q;
    q.configure("KWConn", 0, 5);
    // Skipping 2 leaves 2 + 3 = 5 bytes, not below 5; skipping 3 leaves 4.
    EXPECT_FALSE(q.enqueue(pieces, 2));  // 5 bytes are not below the limit
    EXPECT_TRUE(q.enqueue(pieces, 3));
    EXPECT_EQ(lines.back(), "enqueue: packet size=4 count=0");
}

TEST_F(MsgQueueTest, FreshStatisticsAndDestructorLine) {
    {
        kw::MsgQueue q;
        q.configure("KWConn", 0, 16384);
        EXPECT_EQ(q.statisticsLine(),
                  "KWConn p=0 Swait=0 RFillwait=0 Rwait=0 sent=0 rcved=0 queued=0,0-0 error=");
        q.enqueue(Bytes(10));
    }
    // The destructor reports the one packet still queued when q left its scope.
    EXPECT_EQ(lines.back(), "~MsgQueue() d=KWConn queued=1");
}

}  // namespace
