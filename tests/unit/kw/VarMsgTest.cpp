/*
 * Tests kw::VarMsg, a message made of a fixed header and a block of atoms. Each atom is a 10-byte
 * header, with a 16-bit magic and a 32-bit length at offset 2, followed by its data. The helpers
 * build an atom block and a header whose atom count and payload size are set by hand, so a test
 * can claim counts or sizes that disagree with the block. Each test assigns a message, checks
 * lookups or dispatch through a KwMsg subclass, and compares every diagnostic line the fixture
 * captured.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/LogFacility.h"
#include "common/VarMsg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each atom gets the library's own header bytes before its data, so the block matches what the
// walk expects. For example, atoms of 5, 0 and 20 bytes give 25 data bytes plus 3 × 10 header
// bytes, 55 in all.
Bytes atoms(const std::vector<Bytes>& data) {
    Bytes block;
    for (const auto& d : data) {
        const Bytes h = kw::VarMsg::atomHeaderBytes(static_cast<std::uint32_t>(d.size()));
        block.insert(block.end(), h.begin(), h.end());
        block.insert(block.end(), d.begin(), d.end());
    }
    return block;
}

// Builds the header with a default KwMsg and an empty MsgId, then overwrites the atom count and
// payload size, which the builder leaves at zero.
Bytes header(std::uint16_t classId, std::uint16_t typeId, std::uint32_t count,
             std::uint32_t payload) {
    kw::KwMsg model;
    Bytes h(kw::VAR_MSG_HEADER_SIZE);
    model.buildVarMsgHeader(h, classId, typeId, kw::MsgId());
    kw::LittleEndian::put32(h, kw::kVarAtomCount, count);
    kw::LittleEndian::put32(h, kw::kVarPayloadSize, payload);
    return h;
}

class VarMsgTest : public ::testing::Test {
protected:
    // Captures every diagnostic line so tests can assert the exact warnings. TearDown clears the
    // sink because it refers to this fixture, which is destroyed after the test.
    void SetUp() override {
        kw::LibraryOutput::setDiagnosticSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { kw::LibraryOutput::setDiagnosticSink({}); }
    std::vector<std::string> lines;
};

TEST_F(VarMsgTest, HeaderBuilder) {
    kw::KwMsg model(4);
    // Filled with 0xAA so that the zero count and payload fields checked below show the builder
    // wrote them rather than leaving them as they were.
    Bytes h(kw::VAR_MSG_HEADER_SIZE, 0xAA);
    kw::MsgId id;
    id.assign("VARIABLE-ID-0001");
    ASSERT_TRUE(model.buildVarMsgHeader(h, 6, 14, id));
    EXPECT_EQ(kw::LittleEndian::get16(h, 0), 0xC0DE);
    EXPECT_EQ(kw::LittleEndian::get32(h, 2), 54u);
    EXPECT_EQ(kw::LittleEndian::get16(h, 8), 4);
    EXPECT_EQ(kw::LittleEndian::get16(h, 10), 6);
    EXPECT_EQ(kw::LittleEndian::get16(h, 12), 14);
    EXPECT_EQ(kw::LittleEndian::get32(h, kw::kVarAtomCount), 0u);
    // The 16-character id occupies offsets 34 to 49.
    EXPECT_EQ(std::string(h.begin() + 34, h.begin() + 50), "VARIABLE-ID-0001");
    EXPECT_EQ(kw::LittleEndian::get32(h, kw::kVarAtomsPayload), 0u);
    Bytes small(53);
    // A buffer of 53 bytes, one short of the 54 recorded at offset 2, is refused.
    EXPECT_FALSE(model.buildVarMsgHeader(small, 6, 14, id));
}

TEST_F(VarMsgTest, AtomsAreFoundAtTheirOffsets) {
    const Bytes block = atoms({Bytes(5, 'a'), Bytes(), Bytes(20, 'c')});
    ASSERT_EQ(block.size(), 55u);
    kw::VarMsg msg;
    msg.assign(header(6, 14, 3, 55), block);
    EXPECT_EQ(msg.walkedAtoms(), 3u);
    EXPECT_EQ(msg.atomText(0), "aaaaa");
    EXPECT_EQ(msg.atomText(1), "");
    EXPECT_EQ(msg.atomText(2), std::string(20, 'c'));
    // Atom 2's header holds the magic and its 20-byte data length.
    std::uint8_t h[10];
    ASSERT_TRUE(msg.atomHeader(2, h));
    EXPECT_EQ(kw::LittleEndian::get16(std::span<const std::uint8_t>(h, 10), 0), 0xDADA);
    EXPECT_EQ(kw::LittleEndian::get32(std::span<const std::uint8_t>(h, 10), 2), 20u);
    // The lookups so far were in range and logged nothing. Asking for atom 5 of 3 logs exactly one
    // warning.
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(msg.atom(5).has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"warning... atom not found"});
}

TEST_F(VarMsgTest, BadMagicStopsTheWalkButKeepsWhatCameBefore) {
    Bytes block = atoms({Bytes(3, 'x'), Bytes(4, 'y')});
    // The first atom takes 10 header bytes plus 3 data bytes, so offset 13 is the first byte of
    // the second atom's header.
    block[13] = 0x00;  // second atom's magic
    kw::VarMsg msg;
    msg.assign(header(6, 14, 2, static_cast<std::uint32_t>(block.size())), block);
    // The warning comes from assign itself, and atom 0, walked before the bad one, stays readable.
    EXPECT_EQ(lines, std::vector<std::string>{"serious problem.  atom=1 has bad magic"});
    EXPECT_EQ(msg.atomText(0), "xxx");
    EXPECT_FALSE(msg.atom(1).has_value());
}

TEST_F(VarMsgTest, LengthsPastTheBlockStopTheWalk) {
    Bytes block = atoms({Bytes(3, 'x')});
    // Offset 2 is the first atom's length field. The header below also claims a million atoms, and
    // neither claim makes the walk find an atom.
    kw::LittleEndian::put32(block, 2, 0xFFFFFFF0u);  // claims far more than there is
    kw::VarMsg msg;
    msg.assign(header(6, 14, 1000000, static_cast<std::uint32_t>(block.size())), block);
    EXPECT_EQ(msg.walkedAtoms(), 0u);
    EXPECT_EQ(lines.size(), 1u);
    // A default VarMsg has no payload at all, which produces a different warning from an empty
    // walk.
    kw::VarMsg empty;
    EXPECT_FALSE(empty.atom(0).has_value());
    EXPECT_EQ(lines.back(), "attempted to get atom from null payload");
}

// Records each hook the dispatcher calls, with its type id, text and the size of atom 0, so the
// routing and its order can be compared as strings.
struct VariableReceiver : kw::KwMsg {
    std::vector<std::string> calls;
    void unhandledDataMessage(In) override { calls.push_back("unhandled"); }
    void handleChannelVariable(std::uint16_t t, const kw::VarMsg&, std::string_view text,
                               std::span<const std::uint8_t> atom0) override {
        // The last field is the sum of bytes 16 and 19 of atom 0, or a dash when atom 0 is shorter
        // than 20 bytes.
        calls.push_back("channel " + std::to_string(t) + " " + std::string(text) + " " +
                        std::to_string(atom0.size()) + " " +
                        (atom0.size() >= 20 ? std::to_string(atom0[16] + atom0[19]) : "-"));
    }
    void handleDatabaseVariable(std::uint16_t t, const kw::VarMsg&,
                                std::span<const std::uint8_t> atom0,
                                std::string_view text) override {
        calls.push_back("database " + std::to_string(t) + " " + std::to_string(atom0.size()) + " " +
                        std::string(text));
    }
};

TEST_F(VarMsgTest, DispatchByClassThenRelease) {
    VariableReceiver r;
    kw::VarMsg msg;
    // Atom 0 is 24 bytes of 7 and atom 1 is the text hi. The same block is reused under four
    // different headers.
    Bytes block = atoms({Bytes(24, 7), Bytes{'h', 'i'}});
    msg.assign(header(4, 199, 2, static_cast<std::uint32_t>(block.size())), block);
    r.dispatchVariableMessage(msg);
    // Dispatch releases the payload, so each following message needs a fresh assign.
    EXPECT_FALSE(msg.hasPayload());
    msg.assign(header(6, 15, 2, static_cast<std::uint32_t>(block.size())), block);
    r.dispatchVariableMessage(msg);  // DATABASE 15 reaches nothing, still released
    EXPECT_FALSE(msg.hasPayload());
    msg.assign(header(6, 18, 2, static_cast<std::uint32_t>(block.size())), block);
    r.dispatchVariableMessage(msg);
    // Class 17 reaches neither variable handler and ends in unhandledDataMessage.
    msg.assign(header(17, 1, 2, static_cast<std::uint32_t>(block.size())), block);
    r.dispatchVariableMessage(msg);
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"channel 199 hi 24 0", "database 18 24 hi", "unhandled"}));
    // Across all four dispatches, the only diagnostic line is a single getting metadata.
    EXPECT_EQ(lines, std::vector<std::string>{"getting metadata"});
}

TEST_F(VarMsgTest, MetadataPairs) {
    // A pair is the key and the value joined by one NUL, which is 9 bytes here.
    EXPECT_EQ(kw::makeMetadataPair("key", "value"), std::string("key\0value", 9));
    EXPECT_EQ(kw::parseMetadata(std::string("a\0b", 3)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(kw::parseMetadata("").empty());
    // A trailing NUL adds no empty token.
    EXPECT_EQ(kw::parseMetadata(std::string("a\0b\0", 4)), (std::vector<std::string>{"a", "b"}));
    // Odd count with a non-empty last token: warned through the log facility, padded.
    kw::LogFacility::init("/nonexistent/prog");
    // The expectation below shows the echoed warning arriving among the captured diagnostic lines.
    kw::LogFacility::echoOn();
    EXPECT_EQ(kw::parseMetadata(std::string("a\0", 2)), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(lines,
              std::vector<std::string>{
                  "Warning!! malformed metadata.  Missing value/token pair.  Token count=1"});
}

}  // namespace
