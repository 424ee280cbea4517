/*
 * Tests how KwMsg routes incoming messages to its handlers. A Recorder subclass overrides every
 * handler so that each call appends a text line to one list, and the fixture points the library's
 * diagnostic sink at that same list. Each expectation therefore fixes both which handlers ran and
 * where the printed lines fall among them. Messages are zero-filled buffers with only a header
 * written, passed to dispatchMessage, dispatchDataMessage or dispatchLargeDataMessage. The last
 * test reads fields back through MsgReader and checks that text and length fields stay within
 * their field size and within the bytes actually supplied.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/MsgHeader.h"
#include "common/MsgReader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kw::KwMsg;

// Records every handler call as text, in order; the output sink's lines go in the same list.
class Recorder : public KwMsg {
public:
    // One entry per handler call or printed diagnostic line, in arrival order; the table-driven
    // tests clear it before each case.
    std::vector<std::string> calls;
    void unhandledMessage(In) override { calls.push_back("unhandled"); }
    void handleTokens(In m) override {
        calls.push_back("tokens " + std::to_string(kw::MsgReader::tokens(m)));
    }
    // Records the class and type, then calls the base version so dispatch carries on; the
    // "unhandled" entry that follows in the expectations comes from that base call.
    void handleMessage(std::uint16_t c, std::uint16_t t, In m) override {
        calls.push_back("message " + std::to_string(c) + "/" + std::to_string(t));
        KwMsg::handleMessage(c, t, m);
    }
    void handleUnknownType(std::uint16_t c, In) override {
        calls.push_back("unknown type of " + std::to_string(c));
    }
    void handleUnknownClass(In) override { calls.push_back("unknown class"); }
    void handleProxy(In) override { calls.push_back("proxy"); }
    void handleIndexByTime(In) override { calls.push_back("index by time"); }
    void handleSessionEnded(In) override { calls.push_back("session ended"); }
    void handleSampleReader16(In) override { calls.push_back("samplereader 16"); }
    void handlePing(In m) override {
        calls.push_back("ping " + std::to_string(kw::MsgReader::pingTime(m)));
    }
    void handleConfigChangeNotice(In) override { calls.push_back("config change notice"); }
    void handleSampleData(In) override { calls.push_back("sample data"); }
    void handleSampleReaderData(std::uint16_t t, In) override {
        calls.push_back("samplereader data " + std::to_string(t));
    }
    void handleCallData(std::uint16_t t, In) override {
        calls.push_back("call data " + std::to_string(t));
    }
    void handleDataRecordComplete(In) override { calls.push_back("complete"); }
    void handleSampleReaderLargeData(In) override { calls.push_back("samplereader large"); }
    void handleOtherLargeData(In) override { calls.push_back("other large"); }
};

// Only the header is written, so every body field reads as zero; the header's length field is set
// to the buffer size.
Bytes message(std::uint16_t classId, std::uint16_t typeId, std::size_t size = 64) {
    Bytes b(size, 0);
    kw::writeMsgHeader(b, static_cast<std::uint32_t>(size), 0, 0, classId, typeId);
    return b;
}

class Dispatch : public ::testing::Test {
protected:
    // The lambda captures this and writes into r, so TearDown must reset the sink before the
    // fixture, and r with it, is destroyed.
    void SetUp() override {
        kw::LibraryOutput::setDiagnosticSink(
            [this](std::string_view l) { r.calls.push_back("print: " + std::string(l)); });
    }
    void TearDown() override { kw::LibraryOutput::setDiagnosticSink({}); }
    Recorder r;
};

TEST_F(Dispatch, RoutesByClassAndType) {
    // Printed lines come after the handler call for most classes, but class 5 prints first. Class
    // 8 type 45 arrives at handleMessage as 6/3. Types 8/4 and 8/7 only print here, because data
    // records go through dispatchDataMessage instead.
    const struct {
        std::uint16_t c, t;
        std::vector<std::string> calls;
    } cases[] = {
        {14, 0, {"unknown class", "print: Unknown msg class!! classId=14"}},
        {2, 0, {"unknown class", "print: Unknown msg class!! classId=2"}},
        {300, 0, {"unknown class", "print: Unknown msg class!! classId=300"}},
        {11, 44, {}},  // CONFIG_CHANGE drops a type without a case
        {11, 43, {"message 11/43", "unhandled"}},
        {4, 198, {"unknown type of 4", "print: Unknown Channel Msg!! type_id=198"}},
        {3, 5, {"unknown type of 3", "print: Unknown Board Msg!! type_id=5"}},
        {7, 9, {"unknown type of 7", "print: Unknown Scrutinizer Msg!! type_id=9"}},
        {5, 9, {"print: Unknown syslog Msg!! type_id=9", "unknown type of 5"}},
        {1, 14, {"unknown type of 1"}},
        {8, 17, {"unknown type of 8"}},
        {8, 41, {"unknown type of 8"}},
        {13, 6, {"unknown type of 13"}},
        {8, 4, {"print: got data msg without msgData_struct"}},
        {8, 7, {"print: got data msg without msgData_struct"}},
        {8, 45, {"message 6/3", "unhandled"}},
        {6, 3, {"message 6/3", "unhandled"}},
        {8, 16, {"samplereader 16"}},
        {8, 56, {"print: index by time msg", "index by time"}},
        {1, 15, {"print: handle session ended", "session ended"}},
        {19, 3, {"proxy"}},
        {11, 5, {"config change notice"}},
        {12, 17, {"unhandled"}},  // claim response not overridden: default chain
        {10, 25, {"unknown type of 10"}},
        {3, 1, {"message 3/1", "unhandled"}},
        {12, 400, {"unknown type of 12"}},
    };
    for (const auto& c : cases) {
        r.calls.clear();
        // Each case gets a fresh 64-byte buffer, so nothing carries over between cases.
        r.dispatchMessage(message(c.c, c.t));
        EXPECT_EQ(r.calls, c.calls) << c.c << "/" << c.t;
    }
}

TEST_F(Dispatch, OverriddenHandlerReceivesItsMessage) {
    KwMsg builder;
    Bytes buf(64);
    builder.buildTokens(buf, 0, -1);  // 0xFFFF takes one token away
    // The handler reads the token field back through MsgReader, so the recorded "tokens -1" shows
    // the negative value surviving the round trip.
    r.dispatchMessage(buf);
    // The same buffer is reused; buildPing rewrites the header, so the second dispatch routes as a
    // ping.
    builder.buildPing(buf, 12345);
    r.dispatchMessage(buf);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"tokens -1", "ping 12345"}));
}

TEST_F(Dispatch, ShortAndEmptyInputIsHarmless) {
    // With no bytes at all, the header reads as class 0 and takes the unknown-class path, printing
    // classId=0.
    r.dispatchMessage(Bytes{});
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"unknown class", "print: Unknown msg class!! classId=0"}));
}

// Handlers for one record run in a fixed order: the type-specific handler first, then call data,
// then complete. Class 14 skips the first step, and class 5 only reaches complete.
TEST_F(Dispatch, DataRecordsReachTheirHandlersInOrder) {
    const struct {
        std::uint16_t c, t;
        std::vector<std::string> calls;
    } cases[] = {
        {8, 4, {"sample data", "call data 4", "complete"}},
        {8, 41, {"samplereader data 41", "call data 41", "complete"}},
        {14, 1, {"call data 1", "complete"}},
        {5, 0, {"complete"}},
    };
    for (const auto& c : cases) {
        r.calls.clear();
        r.dispatchDataMessage(message(c.c, c.t, kw::MSG_DATA_SIZE));
        EXPECT_EQ(r.calls, c.calls) << c.c << "/" << c.t;
    }
}

TEST_F(Dispatch, LargeDataRecords) {
    // Class 8 type 17 reaches no large-data handler and prints nothing.
    r.dispatchLargeDataMessage(message(8, 17, kw::MSG_LARGE_DATA_SIZE));
    EXPECT_TRUE(r.calls.empty());
    r.dispatchLargeDataMessage(message(8, 3, kw::MSG_LARGE_DATA_SIZE));
    r.dispatchLargeDataMessage(message(6, 3, kw::MSG_LARGE_DATA_SIZE));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"samplereader large", "other large"}));
}

TEST(DispatchDefaults, OnlyOverriddenHandlersAct) {
    // Only two handlers are overridden, so every other message falls through to the base class
    // defaults.
    struct OnlyTokens : KwMsg {
        int tokens = 0;
        int unhandled = 0;
        void handleTokens(In) override { ++tokens; }
        void unhandledMessage(In) override { ++unhandled; }
    } receiver;
    // No fixture here, so the sink is silenced by hand and reset at the end to leave no lambda
    // behind for later tests.
    kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
    receiver.dispatchMessage(message(12, 5));
    receiver.dispatchMessage(message(12, 7));
    receiver.dispatchMessage(message(1, 1));
    receiver.dispatchMessage(message(19, 0));
    receiver.dispatchMessage(message(14, 0));  // unknown class: its handler does nothing
    kw::LibraryOutput::setDiagnosticSink({});
    // Of the five messages, exactly one is expected to reach handleTokens and three to end in
    // unhandledMessage; the unknown-class one reaches neither.
    EXPECT_EQ(receiver.tokens, 1);
    EXPECT_EQ(receiver.unhandled, 3);
}

TEST(MsgReader, ReadsWithinFieldsAndCapsLengths) {
    KwMsg m;
    Bytes buf(kw::MAX_MSG_SIZE, 0);
    // A 15-character claim id still fits its field together with a terminator.
    m.buildClaimResponse(buf, true, "ABCDEFGHIJKLMNO", "ok");
    auto claim = kw::MsgReader::claimResponse(buf);
    EXPECT_TRUE(claim.success);
    EXPECT_EQ(claim.claimId, "ABCDEFGHIJKLMNO");  // 15 characters read whole
    EXPECT_EQ(claim.text, "ok");
    // A peer's claim id without terminator stops at its field.
    std::fill(buf.begin() + 23, buf.begin() + 167, 'Z');
    claim = kw::MsgReader::claimResponse(buf);
    EXPECT_EQ(claim.claimId, std::string(16, 'Z'));
    EXPECT_EQ(claim.text, std::string(128, 'Z'));
    // Cut short: never past the bytes there are.
    claim = kw::MsgReader::claimResponse(std::span<const std::uint8_t>(buf).first(30));
    EXPECT_EQ(claim.claimId, std::string(7, 'Z'));
    EXPECT_EQ(claim.text, "");

    m.buildFilePart(buf, kw::MsgId(), Bytes(10, 1), 10, 0, 1);
    // Offset 38 holds the announced length; the reader reports it unchanged but copies at most
    // 1000 data bytes.
    kw::LittleEndian::putS32(buf, 38, 5000);  // a peer's length above the field
    auto part = kw::MsgReader::filePart(buf);
    EXPECT_EQ(part.length, 5000);
    EXPECT_EQ(part.data.size(), 1000u);
    // A negative announced length yields no data at all.
    kw::LittleEndian::putS32(buf, 38, -7);
    EXPECT_TRUE(kw::MsgReader::filePart(buf).data.empty());
    kw::LittleEndian::putS32(buf, 38, 900);
    // 900 announced, the message cut at 850 bytes: the 800 bytes after offset 50.
    EXPECT_EQ(kw::MsgReader::filePart(std::span<const std::uint8_t>(buf).first(850)).data.size(),
              800u);

    // The checks skip the first and fifth values.
    kw::RecorderConfig cfg{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    m.buildConfig(buf, cfg);
    kw::LittleEndian::put32(buf, 45, 0xDEADBEEF);  // nothing depends on it
    const auto read = kw::MsgReader::config(buf);
    EXPECT_EQ(read.det, 2);
    EXPECT_EQ(read.mxd, 3u);
    EXPECT_EQ(read.ito, 4);
    EXPECT_EQ(read.bpp, 6u);
    EXPECT_EQ(read.fps, 7u);
    EXPECT_EQ(read.spk, 8u);
    EXPECT_EQ(read.rwa, 9);
    EXPECT_EQ(read.enc, 10u);
    EXPECT_EQ(read.ntp, 11);
    EXPECT_EQ(read.bwl, 12u);

    m.buildLoginResponse(buf, 2, "2.0.0", "Rec");
    // Even with 999 written at offset 90, the reader is expected to report count 1 and the
    // responder name unchanged.
    kw::LittleEndian::putS32(buf, 90, 999);
    const auto rsp = kw::MsgReader::loginResponse(buf);
    EXPECT_EQ(rsp.result, 2);
    EXPECT_EQ(rsp.count, 1);
    EXPECT_EQ(rsp.responderName, "Rec");
}

}  // namespace
