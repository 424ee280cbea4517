/*
 * Checks KwMsg's message builders byte for byte, together with the message catalogue. Each Golden
 * row names a builder call, its class, type and length, and every non-zero payload byte by offset.
 * The expected message is a zero-filled buffer of that length holding writeMsgHeader's header and
 * the listed fields, and the builder must produce exactly that and leave every byte past the
 * length untouched. The same rows check that each builder refuses a buffer one byte short without
 * writing to it. Further tests cover data messages whose payload belongs to the caller, sequence
 * wrap, the source id, login names, token truncation, proxy wrapping, header-only writers, and the
 * catalogue's counts, names and generic builder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/MsgCatalogue.h"
#include "common/MsgHeader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kw::KwMsg;

// These helpers build the expected field bytes: little-endian 16- and 32-bit values, and raw text
// with no terminator.
Bytes le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes txt(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Buffers start filled with this value, so any byte a builder writes beyond its message shows up.
constexpr std::uint8_t kUntouched = 0xAA;

// One message: how to build it and every payload byte that is not zero.
struct Golden {
    const char* name;
    std::uint16_t classId;
    std::uint16_t typeId;
    std::uint32_t msgLength;
    // Receives the KwMsg and the output buffer, and returns the builder's result.
    std::function<bool(KwMsg&, KwMsg::Msg)> build;
    // Maps an offset from the message start to the bytes expected there; every byte that is not
    // listed must be zero.
    std::map<std::size_t, Bytes> fields;
};

// Sixteen bytes with no terminator, copied unchanged into the notice-clear message at offset 30.
const std::array<std::uint8_t, 16> kChannelId = {'C', 'H', 'A', 'N', '0', '1', '2', '3',
                                                 '4', '5', '6', '7', '8', '9', 'a', 'b'};

std::vector<Golden> goldens() {
    const std::string user40(40, 'u');
    const std::string pw32(32, 'p');
    const std::string long70(70, 'x');
    // Twelve distinct values, one per config field, so each one can be found at its own offset in
    // the config row.
    kw::RecorderConfig cfg{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    kw::MsgId id;
    // The 16-character id travels without a terminator wherever a MsgId is written.
    id.assign("IDIDIDIDIDIDIDID");
    return {
        {"login request",
         1,
         0,
         215,
         [=](KwMsg& m, KwMsg::Msg b) {
             // The empty sixth argument leaves its field from offset 155 zero. Compare the bounds
             // row, where 40 'i' characters appear there cut to 31.
             return m.buildLoginRequest(b, "2.0.0", 1, "Pixel Herald", user40, pw32, "", 4131,
                                        "2.8.0.2381");
         },
         {{22, txt(std::string(31, 'u'))},  // byte 53 forced 0
          {54, txt(pw32)},                  // 32 bytes, no terminator
          {86, txt("2.0.0")},
          {118, txt("Pixel Herald")},
          {150, {1}},
          {151, le32(0xD00D)},
          {187, le32(0xD00D)},
          {191, le32(4131)},
          {195, le32(0xD00D)},
          {199, txt("2.8.0.2381")}}},
        {"login request, bounds",
         1,
         0,
         215,
         [=](KwMsg& m, KwMsg::Msg b) {
             // Each text is cut to one less than its slot, so a zero always ends it. 40 characters
             // keep 31 in the 32-byte slots at 86, 118 and 155, and 20 digits keep 15 in the 16
             // bytes from 199 to the end.
             return m.buildLoginRequest(b, std::string(40, 'v'), 1, std::string(40, 'c'), "u", "",
                                        std::string(40, 'i'), 7, std::string(20, '9'));
         },
         {{22, txt("u")},
          {86, txt(std::string(31, 'v'))},
          {118, txt(std::string(31, 'c'))},
          {150, {1}},
          {151, le32(0xD00D)},
          {155, txt(std::string(31, 'i'))},
          {187, le32(0xD00D)},
          {191, le32(7)},
          {195, le32(0xD00D)},
          {199, txt(std::string(15, '9'))}}},
        {"login response",
         1,
         1,
         130,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildLoginResponse(b, -2, "2.0.0", "Recorder"); },
         {{22, txt("2.0.0")}, {54, txt("Recorder")}, {86, le32(0xFFFFFFFE)}, {90, le32(1)}}},
        {"generic 12",
         1,
         12,
         58,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildGeneric12(b, 9, std::string(40, 't')); },
         {{22, le32(9)}, {26, txt(std::string(31, 't'))}}},
        {"notice",
         5,
         2,
         433,
         [=](KwMsg& m, KwMsg::Msg b) {
             // The four optional entries have 66-byte slots from offset 169. A present entry gets
             // a 16-bit code and then its text (110 with the first and 112 with the third, whose
             // 70 characters keep 62), while a nullopt slot stays zero. The 18-character channel
             // id keeps 16 characters.
             return m.buildNotice(b, 9106, "CHANNEL-ID-1234567",
                                  {std::string_view("10.0.0.5"), std::nullopt,
                                   std::string_view(long70), std::nullopt});
         },
         {{22, le16(9106)},
          {24, txt("CHANNEL-ID-12345")},  // 16 characters, byte 40 zero
          {41, txt("Unknown")},
          {169, le16(110)},
          {171, txt("10.0.0.5")},
          {301, le16(112)},
          {303, txt(std::string(62, 'x'))}}},
        {"notice clear, channel id",
         5,
         3,
         177,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildNoticeClear(b, kChannelId); },
         {{22, le32(0xFFFFFFFF)},
          {26, le32(0xFFFFFFFF)},
          {30, Bytes(kChannelId.begin(), kChannelId.end())},
          {48, {1}},
          {113, txt("Unknown")}}},
        {"notice clear, plain",
         5,
         3,
         177,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildNoticeClear(b, 3, 4); },
         {{26, le32(0xFFFFFFFF)}, {47, {3, 4}}, {113, txt("Unknown")}}},
        {"notice clear, selector",
         5,
         3,
         177,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildNoticeClear(b, 0x01020304u, 5, 6); },
         {{22, le32(0xFFFFFFFF)}, {26, le32(0x01020304)}, {47, {5, 6}}, {113, txt("Unknown")}}},
        {"call metadata",
         4,
         195,
         1070,
         [](KwMsg& m, KwMsg::Msg b) {
             const Bytes data(1500, 0x5A);
             // Of the 1500 bytes given, the payload takes 1024, and 1024 is stored as the length
             // at offset 38.
             return m.buildCallMetadata(b, data, 1500);
         },
         {{38, le32(1024)}, {46, Bytes(1024, 0x5A)}}},
        {"call metadata, negative length",
         4,
         195,
         1070,
         [](KwMsg& m, KwMsg::Msg b) {
             const Bytes data(10, 0x5A);
             // A negative length writes no payload and no length, so only the header is non-zero.
             return m.buildCallMetadata(b, data, -5);
         },
         {}},
        {"call metadata, fewer bytes given than the length says",
         4,
         195,
         1070,
         [](KwMsg& m, KwMsg::Msg b) {
             const Bytes data(10, 0x5A);
             // The length says 100 but only 10 bytes are given; just those 10 are copied, and 10
             // is stored.
             return m.buildCallMetadata(b, data, 100);
         },
         {{38, le32(10)}, {46, Bytes(10, 0x5A)}}},
        {"config change notice, header only",
         11,
         5,
         108,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildConfigChangeNotice(b); },
         {}},
        {"config change notice",
         11,
         5,
         108,
         [=](KwMsg& m, KwMsg::Msg b) { return m.buildConfigChangeNotice(b, 38, id, long70, 77); },
         {{22, le16(38)},
          {24, txt("IDIDIDIDIDIDIDID")},
          {40, txt(std::string(63, 'x'))},
          {104, le32(77)}}},
        {"config change notice, code and value",
         11,
         5,
         108,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildConfigChangeNotice(b, 38, 2); },
         {{22, le16(38)}, {24, txt("----------------")}, {104, le32(2)}}},
        {"call start",
         12,
         2,
         35,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildCallStart(b, 0x11223344, 999); },
         {{24, {32}}, {25, le32(0x11223344)}, {29, le32(999)}, {33, le16(80)}}},
        {"call stop",
         12,
         3,
         28,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildCallStop(b, 4711); },
         {{24, le32(4711)}}},
        {"file part",
         12,
         4,
         1050,
         [=](KwMsg& m, KwMsg::Msg b) {
             const Bytes data(1200, 0x33);
             // Of the 1200 bytes, 1000 are copied from offset 50, with 1000 stored at 38 and the
             // values 3 and 9 at 42 and 46.
             return m.buildFilePart(b, id, data, 1200, 3, 9);
         },
         {{22, txt("IDIDIDIDIDIDIDID")},
          {38, le32(1000)},
          {42, le32(3)},
          {46, le32(9)},
          {50, Bytes(1000, 0x33)}}},
        {"tokens",
         12,
         5,
         26,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildTokens(b, 1, -1); },
         {{22, le16(1)}, {24, le16(0xFFFF)}}},
        {"ping",
         12,
         7,
         26,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildPing(b, 0xCAFEBABE); },
         {{22, le32(0xCAFEBABE)}}},
        {"ping response",
         12,
         8,
         31,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildPingResponse(b, 0xCAFEBABE, 0x01020304); },
         {{22, le32(0xCAFEBABE)}, {26, {0x74}}, {27, le32(0x01020304)}}},
        {"call start request",
         12,
         10,
         28,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildCallStartRequest(b, 5, 6, 7); },
         {{22, le32(5)}, {26, {6, 7}}}},
        {"call stop request",
         12,
         11,
         26,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildCallStopRequest(b, 8); },
         {{22, le32(8)}}},
        {"log",
         12,
         12,
         1034,
         [](KwMsg& m, KwMsg::Msg b) {
             // The level text keeps 11 characters in the 12-byte slot at 22, and the body keeps
             // 999 in the 1000 bytes from 34.
             return m.buildLogText(b, "ERROR-LEVEL-TOO-LONG", std::string(1200, 'L'));
         },
         {{22, txt("ERROR-LEVEL")}, {34, txt(std::string(999, 'L'))}}},
        {"metrics",
         12,
         13,
         1023,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildMetricsText(b, std::string(1200, 'M')); },
         {{23, txt(std::string(999, 'M'))}}},
        {"config",
         12,
         14,
         59,
         [=](KwMsg& m, KwMsg::Msg b) { return m.buildConfig(b, cfg); },
         {{22, le16(1)},
          {24, le16(2)},
          {26, le32(3)},
          {30, le16(4)},
          {32, {5}},
          {33, le32(6)},
          {37, le32(7)},
          {41, le32(8)},
          {49, {9}},
          {50, le32(10)},
          {54, {11}},
          {55, le32(12)}}},
        {"claim request",
         12,
         15,
         67,
         [](KwMsg& m, KwMsg::Msg b) {
             // The name keeps 32 characters in the 33 bytes from 22 to 54, and the three 32-bit
             // values follow from 55.
             return m.buildClaimRequest(b, std::string(40, 'n'), 3, 3600, 300);
         },
         {{22, txt(std::string(32, 'n'))}, {55, le32(3)}, {59, le32(3600)}, {63, le32(300)}}},
        {"reclaim request",
         12,
         16,
         90,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildReclaimRequest(b, -1, std::string(80, 's')); },
         {{22, le32(0xFFFFFFFF)}, {26, txt(std::string(63, 's'))}}},
        {"claim response",
         12,
         17,
         167,
         [](KwMsg& m, KwMsg::Msg b) {
             // The 18-digit text keeps 15 characters in the 16 bytes from 23, and "granted" starts
             // at 39.
             return m.buildClaimResponse(b, true, "123456789012345678", "granted");
         },
         {{22, {1}}, {23, txt("123456789012345")}, {39, txt("granted")}}},
        {"session event",
         12,
         18,
         284,
         [](KwMsg& m, KwMsg::Msg b) {
             // 300 characters keep 255 in the 256 bytes from 28, which end at the message length
             // of 284.
             return m.buildSessionEvent(b, 7, 0x0A0B0C0D, std::string(300, 'e'));
         },
         {{22, le16(7)}, {24, le32(0x0A0B0C0D)}, {28, txt(std::string(255, 'e'))}}},
        {"user",
         12,
         19,
         279,
         [](KwMsg& m, KwMsg::Msg b) { return m.buildUserNotice(b, true, "ann"); },
         {{22, {1}}, {23, txt("ann")}}},
    };
}

class KwMsgBuild : public ::testing::Test {
protected:
    void SetUp() override {
        // Collects library diagnostics so a test can expect none, or an exact warning.
        kw::LibraryOutput::setDiagnosticSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { kw::LibraryOutput::setDiagnosticSink({}); }
    std::vector<std::string> lines;
};

TEST_F(KwMsgBuild, TravellingMessagesAreByteExact) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        // Using id 7 makes the header's srcId 7. The throwaway first build uses seqNum 0, so the
        // message under test carries 1 and seqNum() reports 2 afterwards.
        KwMsg m(7);
        Bytes first(64);
        m.buildCallStop(first, 0);  // the message under test is the second: seqNum 1
        // Filling the full MAX_MSG_SIZE with kUntouched lets the second EXPECT catch any write
        // past msgLength.
        Bytes buf(kw::MAX_MSG_SIZE, kUntouched);
        ASSERT_TRUE(g.build(m, buf));
        Bytes expected(g.msgLength, 0);
        // The expected header comes from the same writer the header tests check, using the row's
        // length, class and type.
        kw::writeMsgHeader(expected, g.msgLength, 1, 7, g.classId, g.typeId);
        for (const auto& [offset, bytes] : g.fields) {
            // A field that ran past msgLength would be a broken row, so it stops the test instead
            // of being copied out of range.
            ASSERT_LE(offset + bytes.size(), g.msgLength);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(offset));
        }
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + g.msgLength), expected);
        EXPECT_EQ(Bytes(buf.begin() + g.msgLength, buf.end()),
                  Bytes(kw::MAX_MSG_SIZE - g.msgLength, kUntouched));
        // The catalogue must give the same length, so the builder and the catalogue agree on size.
        const auto* entry = kw::MsgCatalogue::find(g.classId, g.typeId);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->msgLength, g.msgLength);
        EXPECT_EQ(m.seqNum(), 2);
    }
}

TEST_F(KwMsgBuild, EveryBuilderRefusesAShortBuffer) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        KwMsg m;
        // Every builder must refuse a buffer that is one byte too short before it writes anything.
        Bytes buf(g.msgLength - 1, kUntouched);
        EXPECT_FALSE(g.build(m, buf));
        EXPECT_EQ(buf, Bytes(g.msgLength - 1, kUntouched));
    }
}

TEST_F(KwMsgBuild, DataMessageFillsOnlyWhatTravels) {
    KwMsg m(3);
    Bytes block(kw::MSG_DATA_SIZE, 0);
    // Header timeSec is read from offset 26, so the builder must keep the value the caller put
    // there.
    kw::LittleEndian::put32(block, 26, 123456);  // the block's own seconds
    block[500] = 0x42;                           // block fields belong to the caller
    kw::MsgId null;
    ASSERT_TRUE(m.buildSampleData(block, null, 0));
    const auto h = kw::MsgHeader::read(block);
    EXPECT_EQ(h.msgLength, 2910u);
    EXPECT_EQ(h.classId, 8);
    EXPECT_EQ(h.typeId, 4);
    EXPECT_EQ(h.timeSec, 123456u);
    EXPECT_EQ(block[500], 0x42);
    // A default MsgId travels as sixteen '-' characters, as in the config change notice without an
    // id.
    EXPECT_EQ(Bytes(block.begin() + 1046, block.begin() + 1062), txt("----------------"));
    Bytes shortBlock(kw::MSG_DATA_SIZE - 1, 0);
    // A block one byte short of MSG_DATA_SIZE is refused.
    EXPECT_FALSE(m.buildSampleData(shortBlock, null, 0));
}

TEST_F(KwMsgBuild, LargeDataNeedsItsOwnSize) {
    KwMsg m;
    Bytes small(kw::MAX_MSG_SIZE, kUntouched);
    // A MAX_MSG_SIZE buffer is too small for a large data message, so it is refused and left
    // untouched.
    EXPECT_FALSE(m.buildLargeData(small, 1, "t", 2, 3, 4, 5));
    EXPECT_EQ(small, Bytes(kw::MAX_MSG_SIZE, kUntouched));
    Bytes large(kw::MSG_LARGE_DATA_SIZE, kUntouched);
    ASSERT_TRUE(m.buildLargeData(large, 1, std::string(100, 't'), 2, 3, 4, 5));
    EXPECT_EQ(kw::LittleEndian::get32(large, 10328), 2u);
    EXPECT_EQ(kw::LittleEndian::get16(large, 10340), 5u);
    // The 100-character text keeps 63 characters in the 64-byte slot at 10264, and its last byte
    // stays zero.
    EXPECT_EQ(large[10264 + 62], 't');
    EXPECT_EQ(large[10264 + 63], 0);
    // Class 8 type 17 fills the full large size in the generic builder, so the smaller buffer is
    // refused.
    EXPECT_FALSE(m.buildCatalogued(small, 8, 17));
}

TEST_F(KwMsgBuild, SequenceNumberWrapsAfter65535) {
    KwMsg m;
    Bytes buf(64);
    // 65,536 builds use seqNums 0 through 65,535, and the next one wraps to 0 in the 16-bit field.
    for (int i = 0; i < 65536; ++i) ASSERT_TRUE(m.buildCallStop(buf, 0));
    EXPECT_EQ(kw::MsgHeader::read(buf).seqNum, 65535);
    ASSERT_TRUE(m.buildCallStop(buf, 0));  // the 65537th
    EXPECT_EQ(kw::MsgHeader::read(buf).seqNum, 0);
}

TEST_F(KwMsgBuild, OwnIdBeforeAndAfterAssignment) {
    KwMsg m;
    Bytes buf(64);
    // Before an id is assigned, srcId and its copy are both 0xFFFF, and no diagnostic is emitted.
    ASSERT_TRUE(m.buildTokens(buf, 0, 1));
    EXPECT_EQ(kw::MsgHeader::read(buf).srcId, 0xFFFF);
    EXPECT_EQ(kw::MsgHeader::read(buf).srcIdCopy, 0xFFFF);
    EXPECT_TRUE(lines.empty());

    // A negative id logs "bad id" once at construction but is still used: −3 as 16 bits is 0xFFFD.
    KwMsg negative(-3);
    ASSERT_EQ(lines, std::vector<std::string>{"bad id id=-3"});
    ASSERT_TRUE(negative.buildTokens(buf, 0, 1));
    EXPECT_EQ(kw::MsgHeader::read(buf).srcId, 0xFFFD);
}

TEST_F(KwMsgBuild, LoginRequestRecordsClientAndUserName) {
    KwMsg m;
    // Before any login request the client name is "Unknown", the user name is empty and the
    // protocol version is "2.0.0".
    EXPECT_EQ(m.clientName(), "Unknown");
    EXPECT_EQ(m.userName(), "");
    EXPECT_EQ(m.protocolVersion(), "2.0.0");
    EXPECT_EQ(m.name(), "Unknown");
    Bytes buf(kw::MAX_MSG_SIZE);
    // The names are recorded as cut to fit their 31-character slots.
    m.buildLoginRequest(buf, "2.0.0", 1, std::string(40, 'c'), std::string(40, 'u'), "", "", 0, "");
    EXPECT_EQ(m.clientName(), std::string(31, 'c'));
    EXPECT_EQ(m.userName(), std::string(31, 'u'));
    // Empty names bring the defaults back.
    m.buildLoginRequest(buf, "2.0.0", 1, "", "", "", "", 0, "");
    EXPECT_EQ(m.clientName(), "Unknown");
    EXPECT_EQ(m.userName(), "");
}

TEST_F(KwMsgBuild, SecurityTokenIsCutWithAWarning) {
    KwMsg m;
    Bytes buf(kw::MAX_MSG_SIZE, kUntouched);
    const Bytes token(200, 0x77);
    // A 200-byte token is cut to 128 with one warning. The length goes at 26 and the bytes at
    // 30-157, and nothing is written from 158, which is the catalogue length of
    // GENERIC_MSG_TYPE_SECURITY_TOKEN.
    ASSERT_TRUE(m.buildSecurityToken(buf, 1, token));
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Warning... truncating security token because it exceeds the max size"});
    EXPECT_EQ(kw::LittleEndian::get32(buf, 26), 128u);
    EXPECT_EQ(Bytes(buf.begin() + 30, buf.begin() + 158), Bytes(128, 0x77));
    EXPECT_EQ(buf[158], kUntouched);
}

TEST_F(KwMsgBuild, ProxyWrapAndUnwrap) {
    KwMsg m;
    Bytes buf(64);
    m.buildTokens(buf, 0, 1);
    // Wrapping sets class 19 (MSG_CLASS_PROXY), keeps the original class 12 in reserved2 and puts
    // the given value in timeSec; unwrapping brings class 12 back.
    ASSERT_TRUE(KwMsg::wrapForProxy(buf, 0xABCD));
    auto h = kw::MsgHeader::read(buf);
    EXPECT_EQ(h.classId, 19);
    EXPECT_EQ(h.reserved2, 12);
    EXPECT_EQ(h.timeSec, 0xABCDu);
    ASSERT_TRUE(KwMsg::unwrapProxy(buf));
    EXPECT_EQ(kw::MsgHeader::read(buf).classId, 12);
}

TEST_F(KwMsgBuild, HeaderOnlyWritersAndDistributed7) {
    KwMsg m;
    Bytes buf(kw::MAX_MSG_SIZE, kUntouched);
    // Only the 22 header bytes are written, with the given length and class 0.
    ASSERT_TRUE(m.buildHeader(buf, 99));
    auto h = kw::MsgHeader::read(buf);
    EXPECT_EQ(h.msgLength, 99u);
    EXPECT_EQ(h.classId, 0);
    EXPECT_EQ(buf[22], kUntouched);
    // The length is 22 header bytes + 100 = 122, with class 11 and the type given.
    ASSERT_TRUE(m.buildConfigChangeHeader(buf, 21, 100));
    h = kw::MsgHeader::read(buf);
    EXPECT_EQ(h.msgLength, 122u);
    EXPECT_EQ(h.classId, 11);
    EXPECT_EQ(h.typeId, 21);
    const Bytes data(2000, 1);
    kw::MsgId a;
    // 2000 data bytes are cut to 1024, so the length is 62 (the catalogue length of
    // DISTRIBUTED_MSG_TYPE_7) + 1024, with the count 1024 stored at 54.
    ASSERT_TRUE(m.buildDistributed7(buf, a, a, data, 2000, 1, 2));
    EXPECT_EQ(kw::MsgHeader::read(buf).msgLength, 62u + 1024u);
    EXPECT_EQ(kw::LittleEndian::get32(buf, 54), 1024u);
    EXPECT_EQ(buf[62 + 1023], 1);
    EXPECT_EQ(buf[62 + 1024], kUntouched);
}

TEST(MsgCatalogue, EntriesPerClassLengthsAndNames) {
    std::map<std::uint16_t, int> perClass;
    for (const auto& e : kw::MsgCatalogue::entries()) ++perClass[e.classId];
    const std::map<std::uint16_t, int> expected{{1, 18},  {3, 13},  {4, 17}, {5, 4},   {6, 12},
                                                {7, 9},   {8, 61},  {9, 5},  {10, 39}, {11, 44},
                                                {12, 20}, {13, 28}, {14, 2}, {15, 4},  {18, 2}};
    EXPECT_EQ(perClass, expected);
    // The per-class counts above add up to 278.
    EXPECT_EQ(kw::MsgCatalogue::entries().size(), 278u);
    const struct {
        std::uint16_t c, t;
        std::uint32_t length;
        const char* name;
    } rows[] = {
        {7, 7, 26, "SCRUTINIZER_MSG_TYPE_7"},
        {8, 56, 42, "SAMPLEREADER_MSG_TYPE_INDEX_BY_TIME"},
        {8, 66, 1627, "SAMPLEREADER_MSG_TYPE_66"},
        {4, 198, 2106, "CHANNEL_MSG_TYPE_198"},
        {1, 14, 158, "GENERIC_MSG_TYPE_SECURITY_TOKEN"},
        {1, 15, 182, "GENERIC_MSG_TYPE_SESSION_ENDED"},
        {10, 20, 1178, "ARCHIVE_MSG_TYPE_20"},
        {11, 12, 1477, "CONFIG_CHANGE_MSG_TYPE_12"},
        {13, 7, 62, "DISTRIBUTED_MSG_TYPE_7"},
        {14, 1, 2910, "CALL_DATA_MSG_TYPE_1"},
        {18, 0, 125, "CLIENT_NOTICE_MSG_TYPE_0"},
    };
    for (const auto& r : rows) {
        const auto* e = kw::MsgCatalogue::find(r.c, r.t);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->msgLength, r.length) << r.name;
        EXPECT_EQ(kw::MsgCatalogue::messageName(r.c, r.t), r.name);
    }
    // Class 10 has no entry for type 25, so find returns null.
    EXPECT_EQ(kw::MsgCatalogue::find(10, 25), nullptr);
    EXPECT_STREQ(kw::MsgCatalogue::className(19), "MSG_CLASS_PROXY");
    EXPECT_STREQ(kw::MsgCatalogue::className(0), "MSG_CLASS_NULL");
    // Class 20 has no name and falls back to "UNKNOWN".
    EXPECT_STREQ(kw::MsgCatalogue::className(20), "UNKNOWN");
    // A name is given even for class 2, which has no catalogue entries.
    EXPECT_EQ(kw::MsgCatalogue::messageName(2, 3), "SYSTEM_MSG_TYPE_3");
}

TEST(MsgCatalogue, GenericBuilderWritesEveryEntry) {
    for (const auto& e : kw::MsgCatalogue::entries()) {
        KwMsg m(2);
        // Every buffer is MSG_LARGE_DATA_SIZE long, so the largest entry fits.
        Bytes buf(kw::MSG_LARGE_DATA_SIZE, kUntouched);
        ASSERT_TRUE(m.buildCatalogued(buf, e.classId, e.typeId)) << e.classId << "/" << e.typeId;
        const auto h = kw::MsgHeader::read(buf);
        EXPECT_EQ(h.headerId, 0xC0DE);
        EXPECT_EQ(h.msgLength, e.msgLength);
        EXPECT_EQ(h.classId, e.classId);
        EXPECT_EQ(h.typeId, e.typeId);
        EXPECT_EQ(h.srcId, 2);
        // Class 8 type 17 is zeroed across the whole large size; every other entry is zeroed only
        // up to its catalogue length.
        const std::size_t filled =
            e.typeId == 17 && e.classId == 8 ? kw::MSG_LARGE_DATA_SIZE : e.msgLength;
        EXPECT_EQ(Bytes(buf.begin() + 22, buf.begin() + static_cast<long>(filled)),
                  Bytes(filled - 22, 0));
        // The byte after the filled area is only checked when the buffer has one.
        if (filled < buf.size()) {
            EXPECT_EQ(buf[filled], kUntouched);
        }
    }
    KwMsg m;
    Bytes buf(kw::MAX_MSG_SIZE);
    // Class 2 has no catalogue entries, so the pair 2/0 is refused.
    EXPECT_FALSE(m.buildCatalogued(buf, 2, 0));
}

}  // namespace
