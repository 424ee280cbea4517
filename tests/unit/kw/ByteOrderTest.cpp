/*
 * Checks the byte-order helpers and the 22-byte message header built on them. Little- and
 * big-endian put and get calls are compared with known byte layouts. Any access that would reach
 * past the span must make a write return false and a read return 0, and must leave the buffer as
 * it was. The header writer is checked byte for byte, including that it stops at byte 22, and the
 * reader and the msgClassOf, msgTypeOf and msgLengthOf shortcuts must read the same fields back.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/ByteOrder.h"
#include "common/MsgHeader.h"

namespace {

using kw::BigEndian;
using kw::LittleEndian;

TEST(ByteOrder, WritesAndReadsBothOrders) {
    std::array<std::uint8_t, 8> b{};
    ASSERT_TRUE(LittleEndian::put32(b, 0, 0x11223344));
    ASSERT_TRUE(BigEndian::put32(b, 4, 0x11223344));
    // The value 0x11223344 gives 44 33 22 11 at offsets 0-3 in little-endian order and 11 22 33 44
    // at offsets 4-7 in big-endian order.
    EXPECT_EQ(b, (std::array<std::uint8_t, 8>{0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(LittleEndian::get32(b, 0), 0x11223344u);
    EXPECT_EQ(BigEndian::get32(b, 4), 0x11223344u);
    // Offsets 1 and 2 hold 33 22, so little-endian reads them as 0x2233 and big-endian as 0x3322.
    EXPECT_EQ(LittleEndian::get16(b, 1), 0x2233u);
    EXPECT_EQ(BigEndian::get16(b, 1), 0x3322u);
    ASSERT_TRUE(LittleEndian::putS16(b, 0, -2));
    EXPECT_EQ(LittleEndian::getS16(b, 0), -2);
    ASSERT_TRUE(BigEndian::put64(b, 0, 0x0102030405060708ull));
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[7], 8);
    EXPECT_EQ(BigEndian::get64(b, 0), 0x0102030405060708ull);
}

TEST(ByteOrder, RefusesEveryAccessThatLeavesTheSpan) {
    std::array<std::uint8_t, 4> b{1, 2, 3, 4};
    // Offset 1 plus 4 bytes needs 5 bytes, one more than the array has.
    EXPECT_FALSE(LittleEndian::put32(b, 1, 0xFFFFFFFF));
    EXPECT_FALSE(BigEndian::put16(b, 3, 0xFFFF));
    EXPECT_FALSE(LittleEndian::put8(b, 4, 0xFF));
    // Here offset + 2 wraps to 1 in size_t arithmetic, so a bound check on the plain sum would
    // pass; the call must still fail.
    EXPECT_FALSE(LittleEndian::put16(b, static_cast<std::size_t>(-1), 0xFFFF));  // no wrap-around
    EXPECT_EQ(b, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    // A refused read returns 0 rather than the bytes that do lie in range.
    EXPECT_EQ(LittleEndian::get32(b, 1), 0u);
    EXPECT_EQ(BigEndian::get16(b, 3), 0u);
    // The last valid offset, 3, is still readable.
    EXPECT_EQ(LittleEndian::get8(b, 3), 4u);
    const std::array<std::uint8_t, 3> three{9, 9, 9};
    // Three bytes from offset 2 would need 5 bytes; from offset 1 they end exactly at the span's
    // end.
    EXPECT_FALSE(LittleEndian::putBytes(b, 2, three));
    EXPECT_TRUE(LittleEndian::putBytes(b, 1, three));
    EXPECT_FALSE(LittleEndian::fill(b, 2, 3, 0));
}

TEST(MsgHeader, WritesTheTwentyTwoBytes) {
    std::vector<std::uint8_t> msg(30, 0xAA);
    // The arguments are length 2910, seqNum 0x1234, srcId -1, class 8 and type 4. The expected
    // bytes put each of them little-endian: the length at 2-5, seqNum at 6-7, srcId at 8-9, class
    // at 10-11 and type at 12-13, with srcId repeated at 18-19.
    ASSERT_TRUE(kw::writeMsgHeader(msg, 2910, 0x1234, -1, 8, 4));
    const std::vector<std::uint8_t> expected{0xDE, 0xC0, 0x5E, 0x0B, 0x00, 0x00, 0x34, 0x12,
                                             0xFF, 0xFF, 0x08, 0x00, 0x04, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(msg.begin(), msg.begin() + 22), expected);
    EXPECT_EQ(msg[22], 0xAA);  // nothing past the header
    const auto h = kw::MsgHeader::read(msg);
    EXPECT_EQ(h.headerId, 0xC0DE);
    EXPECT_EQ(h.msgLength, 2910u);
    EXPECT_EQ(h.seqNum, 0x1234);
    EXPECT_EQ(h.srcId, 0xFFFF);
    EXPECT_EQ(h.classId, 8);
    EXPECT_EQ(h.typeId, 4);
    EXPECT_EQ(h.srcIdCopy, 0xFFFF);
    EXPECT_EQ(kw::msgClassOf(msg), 8);
    EXPECT_EQ(kw::msgTypeOf(msg), 4);
    EXPECT_EQ(kw::msgLengthOf(msg), 2910u);
}

TEST(MsgHeader, ShortBufferIsNeitherWrittenNorRead) {
    std::vector<std::uint8_t> msg(21, 0x55);
    // A 22-byte header does not fit in 21 bytes, so the write fails and every byte keeps 0x55.
    EXPECT_FALSE(kw::writeMsgHeader(msg, 22, 0, 0, 1, 1));
    EXPECT_EQ(msg, std::vector<std::uint8_t>(21, 0x55));
    // A read from a buffer that is too short gives headerId 0 instead of partial fields.
    EXPECT_EQ(kw::MsgHeader::read(msg).headerId, 0);
}

}  // namespace
