// The RFB client against scripted helpers: handshake, the copy of every encoding into frames, the
// helper's extensions and the checks on what the helper sends.
#include <gtest/gtest.h>

#include "RfbTestSupport.h"
#include "VncAgent/RfbMsg.h"
#include "VncAgent/vncDes.h"

namespace {

using namespace rfbtest;

// Fixture over RfbTest that adds connect(), which builds an RfbMsg against a scripted FakeHelper
// and returns it once the script has run out, whether or not the handshake succeeded.
class RfbMsgTest : public RfbTest {
protected:
    // Runs the script, makes the client against it and waits until the script has sent all.
    std::unique_ptr<RfbMsg> connect(fakehelper::FakeHelper& helper) {
        // The helper must be serving before the RfbMsg is constructed, because the constructor
        // connects and runs the handshake at once: shaken() is already settled when it returns.
        helper.start();
        auto msg = std::make_unique<RfbMsg>(host, "127.0.0.1", helper.portText());
        // Joining before settle means every byte the script sends is on its way to the client
        // before the test reads messages, so reads do not race the helper thread.
        helper.join();
        settle(helper, *msg);
        return msg;
    }
};

// --- handshake -----------------------------------------------------------------------------

struct HandshakeCase {
    // Used as the generated test name, so it must be a valid identifier.
    const char* name;
    // Helper script run by FakeHelper, one command per line.
    std::string script;
    // Copied into host.password before connecting; an empty password also skips the check that the
    // password never appears in the log.
    std::string password;
    // Expected value of shaken() after construction.
    bool shaken;
    // Substring that must appear somewhere in the log, for successes and failures alike.
    const char* logged;
};

// Builds a server-init message as hex: width and height as big-endian 16-bit values, a fixed
// pixel-format block, the name length as a big-endian 32-bit value, then that many 'n' bytes; for
// example serverInit(640, 480, 4) ends in be32(4) followed by four name bytes.
std::string serverInit(unsigned w, unsigned h, std::size_t nameLength) {
    return be16(w) + be16(h) + "2018000100ff00ff00ff100800000000" + be32(nameLength) +
           bytes(nameLength, 'n');
}

// Script tail for a link with no authentication: the helper sends the accepted security result,
// reads the client's one-byte init, sends a 640x480 server init, then reads the 20-byte
// pixel-format message and the encodings message.
std::string noneThenInit(std::size_t nameLength = 4) {
    return "send 00000001\nrecv 1\nsend " + serverInit(640, 480, nameLength) +
           "\nrecv 20\nrecvencodings\n";
}

// Version exchange shared by most scripts: the helper sends a 12-byte version message and expects
// exactly that message back from the client.
const char* kV33 = "send 524642203030332e3030330a\nexpect 524642203030332e3030330a\n";

// Runs Outcome once for each HandshakeCase listed in the Cases instantiation below.
class Handshake : public RfbMsgTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, Outcome) {
    const auto& c = GetParam();
    // The password must be set before connect(), since the handshake, and any authentication
    // response, happens inside the RfbMsg constructor.
    host.password = c.password;
    fakehelper::FakeHelper helper(c.script);
    auto msg = connect(helper);
    EXPECT_EQ(msg->shaken(), c.shaken);
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    if (c.shaken) {
        // A successful handshake must also have met every expect and recv step of the script.
        EXPECT_TRUE(helper.failures().empty());
        EXPECT_EQ(msg->screen().width, 640);
        EXPECT_EQ(msg->screen().height, 480);
        // Only a shaken link registers its socket under "vnc" in the host's read set, exactly
        // once.
        EXPECT_EQ(host.readSockets.count("vnc"), 1u);
    } else {
        EXPECT_EQ(host.readSockets.count("vnc"), 0u) << "a failed handshake leaves the loop's set";
        // Whatever the helper sent after the failed step (a desktop name, a result) is never
        // read as messages: the link is closed.
        EXPECT_FALSE(msg->socket().connected());
        // On a closed link readMessage returns no frame rather than throwing.
        EXPECT_EQ(msg->readMessage(), nullptr);
        EXPECT_EQ(log().find("Illegal server->client VNC message"), std::string::npos) << log();
    }
    if (!c.password.empty()) {
        // Checked for every case that sets a password, including the failing ones, so no branch of
        // the authentication path may log it.
        EXPECT_EQ(log().find(c.password), std::string::npos) << "the password is never logged";
    }
}

// Name256 passes and Name257 fails, so the accepted desktop name is at most 256 bytes; AuthOk
// drops the first 14 characters of noneThenInit(), that is "send 00000001\n" (5 + 8 + 1), because
// the auth command stands in for that security step.
INSTANTIATE_TEST_SUITE_P(
    Cases, Handshake,
    ::testing::Values(
        HandshakeCase{
            "Version38",
            "send 524642203030332e3030380a\nexpect 524642203030332e3030330a\n" + noneThenInit(), "",
            true, "RFBConnection settings"},
        HandshakeCase{"Version29", "send 524642203030322e3030390a\n", "", false,
                      "Not a valid VNC server.  Socket contains : RFB 002.009\\x0a"},
        HandshakeCase{"NotRfb", "send 4854545020312e3120323030\n", "", false,
                      "Not a valid VNC server.  Socket contains : HTTP 1.1 200"},
        HandshakeCase{"ControlBytesEscaped", "send 524642200103332e3030330a\n", "", false,
                      "Socket contains : RFB \\x01\\x033.003\\x0a"},
        HandshakeCase{"Name256", kV33 + noneThenInit(256), "", true, "RFBConnection settings"},
        HandshakeCase{
            "Name257",
            kV33 + std::string("send 00000001\nrecv 1\nsend ") + serverInit(640, 480, 257) + "\n",
            "", false, "received m_serverInitRsp.nameLength = 257"},
        HandshakeCase{
            "HugeScreen",
            kV33 + std::string("send 00000001\nrecv 1\nsend ") + serverInit(65535, 65535, 4) + "\n",
            "", false, "received an implausible screen size 65535x65535"},
        HandshakeCase{
            "ScreenWithoutWidth",
            kV33 + std::string("send 00000001\nrecv 1\nsend ") + serverInit(0, 480, 4) + "\n", "",
            false, "received an implausible screen size 0x480"},
        HandshakeCase{"SecurityFailed", kV33 + std::string("send 00000000\n"), "", false,
                      "exiting RFBConnection::handshake()"},
        HandshakeCase{"SecurityUnknown", kV33 + std::string("send 00000005\n"), "", false,
                      "Unknown security type: 5"},
        HandshakeCase{"AuthOk", kV33 + std::string("auth s3cret\n") + noneThenInit().substr(14),
                      "s3cret", true, "RFBConnection settings"},
        HandshakeCase{"AuthWrongPassword", kV33 + std::string("auth s3cret\n"), "wrong", false,
                      "VNC authentication failure! :("},
        HandshakeCase{"AuthTooMany", kV33 + std::string("auth s3cret 2\n"), "s3cret", false,
                      "VNC authentication failure! Too many attempts."},
        HandshakeCase{"AuthUnknownResult", kV33 + std::string("auth s3cret 7\n"), "s3cret", false,
                      "Unknown authentication return code: 7"},
        HandshakeCase{"ClosedEarly", kV33 + std::string("close\n"), "", false,
                      "failed handshake : authenticatedByServer"}),
    [](const auto& info) { return info.param.name; });

// The fifth character of the password is outside what the key can be built from, so the client
// must give up without writing any authentication response.
TEST_F(RfbMsgTest, PasswordThatCannotFormAKeyIsNeverAnswered) {
    host.password = "pass\u20acwd";
    fakehelper::FakeHelper helper(kV33 + std::string("auth s3cret\n"));
    helper.start();
    auto msg = std::make_unique<RfbMsg>(host, "127.0.0.1", helper.portText());
    EXPECT_FALSE(msg->shaken());
    // The client is destroyed before joining, so the helper's auth step, which waits for a
    // response, finishes against a closed link instead of waiting on an open one.
    msg.reset();
    helper.join();
    // Twelve bytes is the length of the version reply alone; any response would have added to it.
    EXPECT_EQ(helper.received().size(), 12u) << "the protocol version only, no response";
    EXPECT_NE(log().find("helper password not usable: character 5 of the helper password"),
              std::string::npos)
        << log();
}

// With host.peerAccepted false the host refuses the peer, and the client must then neither
// register, read nor send anything, not even its version reply.
TEST_F(RfbMsgTest, PeerThatIsNotTheHelperIsNeitherReadNorWritten) {
    host.peerAccepted = false;
    fakehelper::FakeHelper helper(kV33 + std::string("auth s3cret\n"));
    helper.start();
    auto msg = std::make_unique<RfbMsg>(host, "127.0.0.1", helper.portText());
    EXPECT_FALSE(msg->shaken());
    EXPECT_FALSE(msg->socket().connected());
    EXPECT_EQ(host.readSockets.count("vnc"), 0u);
    EXPECT_EQ(msg->readMessage(), nullptr);
    // helperBytes counts bytes taken from the helper; it stays at zero because nothing is read.
    EXPECT_EQ(host.helperBytes, 0u);
    msg.reset();
    helper.join();
    EXPECT_TRUE(helper.received().empty());
}

// vncAuthResponse must not leave the password's DES key schedule behind in the vncDes module once
// the response has been computed.
TEST_F(RfbMsgTest, KeyScheduleIsWipedOnceTheResponseIsMade) {
    host.password = "s3cret";
    // An empty script is enough here: connect() returns the client even when the handshake fails,
    // and vncAuthResponse is called on it directly.
    fakehelper::FakeHelper helper("");
    auto msg = connect(helper);
    const std::uint8_t challenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t response[16];
    ASSERT_TRUE(msg->vncAuthResponse(challenge, response));
    std::uint8_t left[8], wiped[8];
    // encryptBlock uses whatever schedule vncDes currently holds, so this block shows what the
    // response computation left behind.
    vncDes::encryptBlock(challenge, left);
    const std::uint8_t zeros[8] = {};
    vncDes::setKey(zeros);  // the schedule of the all-zero key is all zeros
    vncDes::encryptBlock(challenge, wiped);
    EXPECT_TRUE(std::equal(left, left + 8, wiped));
    // The leftover schedule must not reproduce the response's first half, which is the first
    // challenge block encrypted under the password's key.
    EXPECT_FALSE(std::equal(left, left + 8, response));
}

// configured is the host's bits per pixel, and bytes is the hex SetPixelFormat message the helper
// expects for it; by the table, a configured 24 gets the same message as 8.
struct FormatCase {
    int configured;
    const char* bytes;
};

class PixelFormats : public RfbMsgTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PixelFormats, SetPixelFormatAndEncodingsOnTheWire) {
    host.bpp = GetParam().configured;
    // Negative encodings go on the wire in two's complement, so -224 is expected as ffffff20 and
    // 0xFFFFFF00 as ffffff00, after a count of 0004.
    host.encodingList = {7, 6, -224, static_cast<std::int32_t>(0xFFFFFF00)};
    // The helper checks each client message in order: the one-byte init, the pixel format for this
    // case, then the encodings message built from encodingList.
    fakehelper::FakeHelper helper(kV33 + std::string("send 00000001\nexpect 00\nsend ") +
                                  serverInit(640, 480, 4) + "\nexpect " + GetParam().bytes +
                                  "\nexpect 0200 0004 00000007 00000006 ffffff20 ffffff00\n");
    auto msg = connect(helper);
    EXPECT_TRUE(msg->shaken());
    EXPECT_TRUE(helper.failures().empty()) << helper.failures()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, PixelFormats,
    ::testing::Values(FormatCase{4, "00000000 04040001 0001 0003 0001 030100 000000"},
                      FormatCase{8, "00000000 08080001 0003 0007 0007 060300 000000"},
                      FormatCase{16, "00000000 10100001 001f 003f 001f 0b0500 000000"},
                      FormatCase{32, "00000000 20200001 00ff 00ff 00ff 100800 000000"},
                      FormatCase{24, "00000000 08080001 0003 0007 0007 060300 000000"}));

// A client pointed at a port nobody listens on must fail before any handshake and stay out of the
// read set.
TEST_F(RfbMsgTest, ConnectWithNothingListening) {
    std::string port;
    {
        // The helper only reserves a free port; leaving the block destroys it, so nothing listens
        // there when the client connects.
        fakehelper::FakeHelper taken("", "127.0.0.2");  // a free port, closed again at once
        port = taken.portText();
    }
    RfbMsg msg(host, "127.0.0.2", port);
    EXPECT_FALSE(msg.shaken());
    EXPECT_FALSE(msg.socket().connected());
    EXPECT_NE(log().find("failed to connect to orbexh: 10061"), std::string::npos) << log();
    EXPECT_EQ(host.readSockets.count("vnc"), 0u);
}

// --- updates -------------------------------------------------------------------------------

std::string shaken(unsigned w = 1024, unsigned h = 768, unsigned bpp = 32) {
    // Script command that runs the whole handshake in one step at the given screen size and depth;
    // the default is 1024x768 at 32 bits per pixel.
    return "handshake " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(bpp) +
           "\n";
}

struct UpdateCase {
    const char* name;
    int bpp;
    // Hex bytes the helper sends as is once the handshake is done.
    std::string sent;      // the helper's messages after the handshake
    // Hex bytes the first frame must hold exactly.
    std::string expected;  // the frame's bytes; empty: no frame
};

class Updates : public RfbMsgTest, public ::testing::WithParamInterface<UpdateCase> {};

// Each case checks the frame the client builds from one update, and that the client reads no more
// and no fewer bytes than the update takes.
TEST_P(Updates, FrameHoldsTheUpdate) {
    const auto& c = GetParam();
    // The handshake is run at the case's depth as well, so the client's pixel size and the
    // helper's agree.
    host.bpp = c.bpp;
    // A trailing Bell shows that the client has read exactly the update's bytes.
    fakehelper::FakeHelper helper(shaken(1024, 768, c.bpp) + "send " + c.sent + "\nsend " +
                                  update(1) + rect(0, 0, 1, 1, 1) + "00000000\n");
    auto msg = connect(helper);
    ASSERT_TRUE(msg->shaken());
    auto frame = msg->readMessage();
    // Cases that make no frame of their own must not consume the trailing update either: it
    // becomes the first frame.
    if (c.expected.empty()) {
        // The next frame is the trailing one-rectangle update, in step.
        ASSERT_TRUE(frame);
        EXPECT_EQ(frameBytes(*frame), unhex(update(1) + rect(0, 0, 1, 1, 1) + "00000000"));
        return;
    }
    ASSERT_TRUE(frame);
    // Comparing hex strings gives a readable difference when the bytes differ.
    EXPECT_EQ(fakehelper::hex(frameBytes(*frame)), fakehelper::hex(unhex(c.expected)));
    auto next = msg->readMessage();
    ASSERT_TRUE(next) << "the stream is out of step after the update";
    EXPECT_EQ(frameBytes(*next), unhex(update(1) + rect(0, 0, 1, 1, 1) + "00000000"));
    // A well-formed update must leave the link open.
    EXPECT_TRUE(msg->socket().connected());
}

// A 2x2 raw rectangle at 16 bits per pixel: a 12-byte header, whose 24 hex digits other cases take
// with substr(0, 24), and 2 * 2 * 2 = 8 bytes of pixels.
const std::string kRaw2x2 = rect(10, 10, 2, 2, 0) + bytes(8, 0x11);

// Rectangles without pixels are replaced by kNoOp but their encoding data is still read, and
// pseudo-rectangles such as the one carrying the idle seconds leave nothing in the frame; tight
// lengths are compact, so "8101" is 1 + 1 * 128 = 129, "ca43" is 74 + 67 * 128 = 8650 and "808001"
// is 1 * 16384 = 16384; the ten-by-three palette case needs 2 bytes per row of one-bit pixels, 6
// bytes in all, which is under 12 and so is sent without a length.
INSTANTIATE_TEST_SUITE_P(
    Cases, Updates,
    ::testing::Values(
        UpdateCase{"Raw16", 16, update(1) + kRaw2x2, update(1) + kRaw2x2},
        UpdateCase{"Raw4BitsOneBytePerPixel", 4, update(1) + rect(0, 0, 3, 2, 0) + bytes(6),
                   update(1) + rect(0, 0, 3, 2, 0) + bytes(6)},
        UpdateCase{"Raw32", 32, update(1) + rect(0, 0, 3, 1, 0) + bytes(12),
                   update(1) + rect(0, 0, 3, 1, 0) + bytes(12)},
        UpdateCase{"ZeroWidthRaw", 32, update(1) + rect(5, 5, 0, 7, 0), update(1) + kNoOp},
        UpdateCase{"ZeroWidthHextileHasNoTiles", 32, update(1) + rect(5, 5, 0, 20, 5),
                   update(1) + kNoOp},
        UpdateCase{"ZeroSizeCopyRectDataConsumed", 32, update(1) + rect(5, 5, 0, 0, 1) + "00010002",
                   update(1) + kNoOp},
        UpdateCase{
            "ZeroSizeZlibDataConsumed", 32,
            update(2) + rect(0, 0, 4, 0, 6) + be32(5) + bytes(5) + rect(0, 0, 1, 1, 1) + "00000000",
            update(2) + kNoOp + rect(0, 0, 1, 1, 1) + "00000000"},
        UpdateCase{"ZeroSizeTightFillConsumed", 32,
                   update(1) + rect(0, 0, 0, 0, 7) + "80" + bytes(4), update(1) + kNoOp},
        UpdateCase{"ZeroSizeRreConsumed", 32, update(1) + rect(0, 0, 0, 3, 2) + be32(0) + bytes(4),
                   update(1) + kNoOp},
        UpdateCase{"CopyRect", 32, update(1) + rect(0, 0, 20, 20, 1) + "00300040",
                   update(1) + rect(0, 0, 20, 20, 1) + "00300040"},
        UpdateCase{"LastRectEndsTheUpdate", 32,
                   update(5) + rect(0, 0, 1, 1, 1) + "00000000" + rect(0, 0, 0, 0, -224),
                   update(5) + rect(0, 0, 1, 1, 1) + "00000000" + kNoOp},
        UpdateCase{"IdleTimeAmongOthersLeavesNoTrace", 32,
                   update(2) + rect(0, 0, 0, 0, static_cast<std::int32_t>(0xE5E741DE)) + be32(42) +
                       rect(0, 0, 1, 1, 1) + "00000000",
                   update(2) + rect(0, 0, 1, 1, 1) + "00000000"},
        UpdateCase{
            "Rre",
            16,
            update(1) + rect(0, 0, 8, 8, 2) + be32(2) + "aaaa" + "bbbb" +
                rect(0, 0, 8, 8, 0).substr(0, 16) + "cccc" + be16(1) + be16(1) + be16(2) + be16(2),
            update(1) + rect(0, 0, 8, 8, 2) + be32(2) + "aaaa" + "bbbb" +
                rect(0, 0, 8, 8, 0).substr(0, 16) + "cccc" + be16(1) + be16(1) + be16(2) + be16(2)},
        UpdateCase{"CoRre", 8, update(1) + rect(0, 0, 8, 8, 4) + be32(1) + "aa" + "bb01010707",
                   update(1) + rect(0, 0, 8, 8, 4) + be32(1) + "aa" + "bb01010707"},
        UpdateCase{"HextileRawBitWinsOverOthers", 8,
                   update(1) + rect(0, 0, 4, 2, 5) + "0b" + bytes(8),
                   update(1) + rect(0, 0, 4, 2, 5) + "0b" + bytes(8)},
        UpdateCase{"HextileTilesAndSubrects", 16,
                   // 17x17: tiles 16x16, 1x16, 16x1, 1x1.
                   update(1) + rect(0, 0, 17, 17, 5) + "02" + "1111" + "0e" + "2222" + "3333" +
                       "02" + "0011" + "0022" + "18" + "01" + "4444" + "0000" + "01" + bytes(2),
                   update(1) + rect(0, 0, 17, 17, 5) + "02" + "1111" + "0e" + "2222" + "3333" +
                       "02" + "0011" + "0022" + "18" + "01" + "4444" + "0000" + "01" + bytes(2)},
        UpdateCase{"Zlib", 32, update(1) + rect(0, 0, 4, 4, 6) + be32(7) + bytes(7),
                   update(1) + rect(0, 0, 4, 4, 6) + be32(7) + bytes(7)},
        UpdateCase{"TightFill", 32, update(1) + rect(0, 0, 50, 50, 7) + "80" + "01020304",
                   update(1) + rect(0, 0, 50, 50, 7) + "80" + "01020304"},
        UpdateCase{"TightJpegTwoByteLength", 32,
                   update(1) + rect(0, 0, 64, 64, 7) + "90" + "8101" + bytes(129),
                   update(1) + rect(0, 0, 64, 64, 7) + "90" + "8101" + bytes(129)},
        // Noise as JPEG takes more than its pixels at 16 bits: 8650 bytes for 3392 raw (x11vnc).
        UpdateCase{"TightJpegOfNoiseLargerThanItsPixels", 16,
                   update(1) + rect(0, 0, 53, 32, 7) + "90" + "ca43" + bytes(8650),
                   update(1) + rect(0, 0, 53, 32, 7) + "90" + "ca43" + bytes(8650)},
        UpdateCase{"TightBasicSmallUncompressed", 32,
                   update(1) + rect(0, 0, 2, 1, 7) + "00" + bytes(8),
                   update(1) + rect(0, 0, 2, 1, 7) + "00" + bytes(8)},
        UpdateCase{"TightBasicCompressedThreeByteLength", 8,
                   update(1) + rect(0, 0, 200, 100, 7) + "10" + "808001" + bytes(16384),
                   update(1) + rect(0, 0, 200, 100, 7) + "10" + "808001" + bytes(16384)},
        UpdateCase{"TightPaletteTwoColours10x3", 16,
                   update(1) + rect(0, 0, 10, 3, 7) + "40" + "01" + "01" + "11112222" + bytes(6),
                   update(1) + rect(0, 0, 10, 3, 7) + "40" + "01" + "01" + "11112222" + bytes(6)},
        UpdateCase{
            "TightPaletteFiveColoursBytePerPixel", 16,
            update(1) + rect(0, 0, 4, 4, 7) + "60" + "01" + "04" + bytes(10, 1) + "10" + bytes(16),
            update(1) + rect(0, 0, 4, 4, 7) + "60" + "01" + "04" + bytes(10, 1) + "10" + bytes(16)},
        UpdateCase{"TightGradientFilter", 16,
                   update(1) + rect(0, 0, 8, 8, 7) + "40" + "02" + "05" + bytes(5),
                   update(1) + rect(0, 0, 8, 8, 7) + "40" + "02" + "05" + bytes(5)},
        UpdateCase{"TightCopyFilterExplicit", 8,
                   update(1) + rect(0, 0, 3, 3, 7) + "40" + "00" + bytes(9),
                   update(1) + rect(0, 0, 3, 3, 7) + "40" + "00" + bytes(9)},
        UpdateCase{"CutTextBellAnd210BeforeAnUpdate", 32,
                   "03000000" + be32(5) + bytes(5) + "02" + "d2" + bytes(11) + be32(3) + bytes(3) +
                       "01 00 0000 0001" + bytes(6) + update(1) + kRaw2x2.substr(0, 24) + bytes(16),
                   update(1) + kRaw2x2.substr(0, 24) + bytes(16)},
        UpdateCase{"IdleTimeOnlyMakesNoFrame", 32,
                   update(1) + rect(0, 0, 0, 0, static_cast<std::int32_t>(0xE5E741DE)) + be32(42),
                   ""}),
    [](const auto& info) { return info.param.name; });

// Hextile tiles are measured in the bytes received ahead and passed on in runs; a tile that the
// end of the read-ahead cuts is read field by field. Each case puts the end of the first receive
// at another place in a tile: before it, after its subencoding, in its colours, before and after
// its count, in its subrectangles, in raw pixels.
struct CutTileCase {
    // Generated test name.
    const char* name;
    // Number of the cut tile's bytes that fall inside the first receive; 0 puts the whole tile
    // into the next receive.
    std::size_t cutAfter;  // bytes of the tile in the first receive
    // Whether the cut tile is a raw tile or the 28-byte tile with subrectangles.
    bool rawTile;
};

class HextileAcrossReadAhead : public RfbMsgTest,
                               public ::testing::WithParamInterface<CutTileCase> {};

// Builds a 1024-pixel-wide hextile update whose cut tile starts exactly cutAfter bytes before the
// end of the first read-ahead, then checks that the frame copies the update byte for byte.
TEST_P(HextileAcrossReadAhead, FrameHoldsTheUpdate) {
    const auto& c = GetParam();
    // A raw 16x16 tile at 32 bits per pixel: one subencoding byte and 16 * 16 * 4 = 1024 bytes of
    // pixels, 1025 bytes in all.
    const std::string rawTile = "01" + bytes(1024, 0x5A);
    // Background, foreground and three plain subrectangles: 28 bytes at 32 bits.
    const std::string subrectTile = "1e" + bytes(4, 1) + bytes(4, 2) + "03" + "11223344" + "0011" +
                                    "55667788" + "2233" + "99aabbcc" + "4455";
    // Update and rectangle headers, raw tiles, then one-byte empty tiles up to the cut tile.
    const std::size_t before = RfbSocket::kReadAhead - 16 - c.cutAfter;
    // Raw tiles fill as much of before as they can while at least one empty tile is left over, so
    // emptyTiles falls between 1 and 1025.
    const std::size_t rawTiles = (before - 1) / 1025;
    const std::size_t emptyTiles = before - rawTiles * 1025;
    // A row holds 1024 / 16 = 64 tiles; the 2 added are the cut tile and the raw tile after it,
    // rounded up to whole rows; for example before = 2051 gives 2 raw tiles, 1 empty tile and 1
    // row.
    const std::size_t rows = (rawTiles + emptyTiles + 2 + 63) / 64;
    // Tiles that follow the cut tile to fill the last row; one of them is the raw tile and the
    // other after - 1 are empty, so with 2 raw and 1 empty tile in one row after is 60.
    const std::size_t after = rows * 64 - rawTiles - emptyTiles - 1;
    std::string tiles;
    for (std::size_t i = 0; i < rawTiles; ++i) tiles += rawTile;
    tiles +=
        bytes(emptyTiles, 0) + (c.rawTile ? rawTile : subrectTile) + rawTile + bytes(after - 1, 0);
    const std::string sent =
        update(1) + rect(0, 0, 1024, static_cast<unsigned>(rows * 16), 5) + tiles;
    const std::string trailing = update(1) + rect(0, 0, 1, 1, 1) + "00000000";
    fakehelper::FakeHelper helper(shaken() + "send " + sent + "\nsend " + trailing + "\n");
    helper.start();
    auto msg = std::make_unique<RfbMsg>(host, "127.0.0.1", helper.portText());
    helper.join();
    ASSERT_TRUE(msg->shaken());
    // Everything the helper sent after the handshake waits in the socket, so the first receive
    // takes a whole read-ahead.
    const u_long all = static_cast<u_long>((sent.size() + trailing.size()) / 2);
    u_long waiting = 0;
    // Polls for up to 1000 * 10 ms until the whole send is waiting in the socket, so the client's
    // first receive cannot come back short.
    for (int i = 0; i < 1000; ++i) {
        if (ioctlsocket(msg->socket().socket(), FIONREAD, &waiting) == 0 && waiting >= all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(waiting, all);
    // Before the frame is read, exactly one read-ahead's worth of bytes must be buffered, which
    // puts the cut where the case says.
    ASSERT_EQ(msg->socket().bytesWaiting(), RfbSocket::kReadAhead);
    auto frame = msg->readMessage();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frameBytes(*frame) == unhex(sent));
    auto next = msg->readMessage();
    ASSERT_TRUE(next) << "the stream is out of step after the update";
    EXPECT_EQ(frameBytes(*next), unhex(trailing));
}

INSTANTIATE_TEST_SUITE_P(Cases, HextileAcrossReadAhead,
                         ::testing::Values(CutTileCase{"TileStartsTheNextReceive", 0, false},
                                           CutTileCase{"AfterSubencoding", 1, false},
                                           CutTileCase{"InBackground", 3, false},
                                           CutTileCase{"BeforeForeground", 5, false},
                                           CutTileCase{"BeforeCount", 9, false},
                                           CutTileCase{"AfterCount", 10, false},
                                           CutTileCase{"InSubrects", 17, false},
                                           CutTileCase{"BeforeLastByte", 27, false},
                                           CutTileCase{"RawAfterSubencoding", 1, true},
                                           CutTileCase{"RawInPixels", 500, true}),
                         [](const auto& info) { return info.param.name; });

// update(1, 1) marks the update as a key update; its frame is flagged as a key frame and holds 4 +
// 12 + 8 = 24 bytes, the update header and the raw 2x2 rectangle at 16 bits.
TEST_F(RfbMsgTest, KeyFlagMakesAKeyFrameOfTwentyFourBytes) {
    host.bpp = 16;
    fakehelper::FakeHelper helper(shaken(1024, 768, 16) + "send " + update(1, 1) + kRaw2x2 + "\n");
    auto msg = connect(helper);
    msg->requestUpdate(false);
    auto frame = msg->readMessage();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->keyFrame());
    EXPECT_EQ(frameBytes(*frame).size(), 24u);
    // The update answers the one request made, so none is outstanding afterwards.
    EXPECT_EQ(msg->outstandingRequests(), 0);
    EXPECT_EQ(counter("RfbMsg.EncodeRaw"), 1);
}

// An update holding only the idle-seconds rectangle makes no frame, stores the 42 it carries in
// host.idleSeconds, and does not count as an answer to the outstanding request.
TEST_F(RfbMsgTest, IdleAnswerStoresSecondsAndLeavesRequestsAlone) {
    fakehelper::FakeHelper helper(shaken() + "send " + update(1) +
                                  rect(0, 0, 0, 0, static_cast<std::int32_t>(0xE5E741DE)) +
                                  be32(42) + "\n");
    auto msg = connect(helper);
    msg->requestUpdate(false);
    EXPECT_EQ(msg->readMessage(), nullptr);
    EXPECT_EQ(host.idleSeconds, 42u);
    EXPECT_EQ(msg->outstandingRequests(), 1);
}

struct ErrorCase {
    const char* name;
    int bpp;
    std::string sent;
    // The message text each case expects to find in the log.
    const char* logged;  // empty: nothing particular
    // Picks which of the three exception types readMessage must throw.
    int kind;            // 0 corrupted, 1 unknown, 2 bad encoding state
};

class BadUpdates : public RfbMsgTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(BadUpdates, ThrowAndDropTheLink) {
    const auto& c = GetParam();
    host.bpp = c.bpp;
    fakehelper::FakeHelper helper(shaken(1024, 768, c.bpp) + "send " + c.sent + "\n");
    auto msg = connect(helper);
    ASSERT_TRUE(msg->shaken());
    switch (c.kind) {
        case 0:
            EXPECT_THROW(msg->readMessage(), RfbMsg::StreamCorruptedError);
            break;
        case 1:
            EXPECT_THROW(msg->readMessage(), RfbMsg::UnknownRfbMsgPushBack);
            break;
        default:
            EXPECT_THROW(msg->readMessage(), RfbMsg::BadEncodingStateError);
            break;
    }
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    // Every error in an update drops the link, whatever the exception type.
    EXPECT_FALSE(msg->socket().connected()) << "the rest of the update would be out of step";
}

// RectBeyondHeightNoOverflow has y + h = 65535 + 65535 = 131070, which does not fit in 16 bits,
// yet it must still be rejected; a 2x2 rectangle at 32 bits is 16 raw bytes, and the 3585 in the
// JPEG case is the compact length "811c", 1 + 28 * 128; "ffff7f" is the largest three-byte compact
// length, 2097151; a palette count byte of 00 means one colour, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadUpdates,
    ::testing::Values(
        ErrorCase{"RectBeyondWidth", 32, update(1) + rect(1000, 0, 100, 10, 0), "Rect too large",
                  0},
        ErrorCase{"RectBeyondHeightNoOverflow", 32, update(1) + rect(0, 65535, 1, 65535, 0),
                  "Rect too large", 0},
        ErrorCase{"RreSubrectTooLarge", 8,
                  update(1) + rect(0, 0, 4, 4, 2) + be32(1) + "00" + "01" +
                      rect(0, 0, 5, 1, 0).substr(0, 16),
                  "subrect too large x,y,w,h : 0,0,5,1", 0},
        ErrorCase{"CoRreSubrectTooLarge", 8,
                  update(1) + rect(0, 0, 4, 4, 4) + be32(1) + "00" + "01" + "01020309",
                  "subrect too large x,y,w,h : 1,2,3,9", 0},
        ErrorCase{"RreMoreSubrectsThanPixels", 8, update(1) + rect(0, 0, 2, 2, 2) + be32(5),
                  "Too many subrects: 5 for 2x2", 0},
        ErrorCase{"ZlibLongerThanAnyCompression", 32,
                  update(1) + rect(0, 0, 2, 2, 6) + be32(100000),
                  "Compressed data too large: 100000 for 16 raw bytes", 0},
        ErrorCase{"TightLongerThanAnyCompression", 32,
                  update(1) + rect(0, 0, 8, 8, 7) + "00" + "ffff7f", "Compressed data too large",
                  0},
        // An 8x8 JPEG may take 16 * 16 * 6 + 2048 = 3584 bytes at most.
        ErrorCase{"TightJpegLongerThanAnyEncoderWrites", 16,
                  update(1) + rect(0, 0, 8, 8, 7) + "90" + "811c",
                  "Compressed data too large: 3585 for 128 raw bytes", 0},
        ErrorCase{"DesktopSizeZero", 32, update(1) + rect(0, 0, 0, 0, -223),
                  "Implausible screen size 0x0", 0},
        ErrorCase{"DesktopSizeHuge", 32, update(1) + rect(0, 0, 65535, 600, -223),
                  "Implausible screen size 65535x600", 0},
        ErrorCase{"UnknownMessageType", 32, "07", "Illegal server->client VNC message of type: 0x7",
                  1},
        ErrorCase{"CursorPseudoEncoding", 32, update(1) + rect(0, 0, 2, 2, -239), "", 1},
        ErrorCase{"EncodingThree", 32, update(1) + rect(0, 0, 2, 2, 3),
                  "Unsupported rect encoding: 3", 1},
        ErrorCase{"TightJpegAt8Bits", 8, update(1) + rect(0, 0, 2, 2, 7) + "90",
                  "JPEG encoding is not supported at 8bpp or 4bpp under tight", 2},
        ErrorCase{"TightTypeTen", 32, update(1) + rect(0, 0, 2, 2, 7) + "a0",
                  "Invalid tight sub encoding 0xa", 2},
        ErrorCase{"TightPaletteOfOne", 32, update(1) + rect(0, 0, 2, 2, 7) + "40" + "01" + "00",
                  "Error receiving tight palette", 2}),
    [](const auto& info) { return info.param.name; });

// 16384x16384 is still accepted, whereas 65535 in either dimension is refused.
TEST_F(RfbMsgTest, LargestPlausibleScreenIsAccepted) {
    fakehelper::FakeHelper helper(shaken(16384, 16384));
    auto msg = connect(helper);
    EXPECT_TRUE(msg->shaken());
    EXPECT_EQ(msg->screen().width, 16384);
    EXPECT_EQ(msg->screen().height, 16384);
}

// A screen of 64x64 at 32 bits per pixel needs 16384 bytes raw, and as JPEG at most 64 * 64 * 6
// + 2048; one frame may hold the larger with a header and JPEG headers per rectangle, never the
// four screens this helper streams.
TEST_F(RfbMsgTest, FrameStopsAtWhatItsScreenCanNeed) {
    // One full 64x64 raw screen at 32 bits per pixel: a 12-byte rectangle header and 16384 bytes
    // of pixels.
    const std::string screen = rect(0, 0, 64, 64, 0) + bytes(64 * 64 * 4, 0x11);
    fakehelper::FakeHelper helper(shaken(64, 64, 32) + "send " + update(1) + screen + "\n" +
                                  "send " + update(4) + screen + screen + screen + screen + "\n");
    auto msg = connect(helper);
    ASSERT_TRUE(msg->shaken());
    auto frame = msg->readMessage();
    ASSERT_TRUE(frame) << "a whole screen fits";
    // The first update is the 4-byte header, the 12-byte rectangle header and the 16384 pixel
    // bytes.
    EXPECT_EQ(frameBytes(*frame).size(), 4u + 12 + 16384);
    // The second update claims four whole screens, so the client refuses it as corrupted instead
    // of buffering it.
    EXPECT_THROW(msg->readMessage(), RfbMsg::StreamCorruptedError);
    EXPECT_NE(log().find("Frame too large: more than 34884 bytes for its screen"),
              std::string::npos)
        << log();
    EXPECT_FALSE(msg->socket().connected());
}

// The rectangle at 1200,1000 only fits the new 1280x1024 screen, so the rest of the update must be
// checked against the size just received, not the old 1024x768.
TEST_F(RfbMsgTest, DesktopSizeReadsTheRestAndRequestsTheNewSize) {
    fakehelper::FakeHelper helper(shaken(1024, 768) + "send " + update(2) +
                                  rect(0, 0, 1280, 1024, -223) + rect(1200, 1000, 1, 1, 0) +
                                  bytes(4) + update(1) + rect(0, 0, 1, 1, 1) + "00000000\n" +
                                  "expect 03 00 0000 0000 0500 0400\n");
    helper.start();
    RfbMsg msg(host, "127.0.0.1", helper.portText());
    ASSERT_TRUE(msg.shaken());
    std::shared_ptr<Frame> frame;
    // Reads until the size change is reported, at most 200 times 10 ms, since the helper may still
    // be sending.
    for (int i = 0; i < 200 && !helper.done(); ++i) {
        try {
            msg.readMessage();
        } catch (const RfbMsg::ScreenDimChangedPushBack&) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The new size is taken over before the size change is reported, and the link stays open.
    EXPECT_EQ(msg.screen().width, 1280);
    EXPECT_EQ(msg.screen().height, 1024);
    EXPECT_TRUE(msg.socket().connected());
    frame = msg.readMessage();
    ASSERT_TRUE(frame) << "the update after the size change is read in step";
    // A full request (true is sent with incremental byte 00) must ask for the new screen, 0500 by
    // 0400, that is 1280x1024, which is what the script expects.
    msg.requestUpdate(true);
    helper.join();
    EXPECT_TRUE(helper.failures().empty()) << helper.failures()[0];
}

// recv 40 takes four 10-byte update requests; three unanswered requests make no frame, but the
// fourth makes readMessage produce an empty update frame itself and clear the outstanding count.
TEST_F(RfbMsgTest, FourUnansweredRequestsGiveOneEmptyScreenUpdate) {
    fakehelper::FakeHelper helper(shaken(800, 600) + "recv 40\n");
    auto msg = connect(helper);
    for (int i = 0; i < 3; ++i) msg->requestUpdate(false);
    EXPECT_EQ(msg->readMessage(), nullptr);
    msg->requestUpdate(true);
    const auto before = counter("RfbMsg.EmptyScreenUpdates");
    auto frame = msg->readMessage();
    ASSERT_TRUE(frame);
    // The empty frame is a one-rectangle update holding kNoOp, and it is not a key frame.
    EXPECT_EQ(fakehelper::hex(frameBytes(*frame)), fakehelper::hex(unhex(update(1) + kNoOp)));
    EXPECT_FALSE(frame->keyFrame());
    EXPECT_EQ(counter("RfbMsg.EmptyScreenUpdates"), before + 1);
    EXPECT_EQ(msg->outstandingRequests(), 0);
    EXPECT_EQ(msg->readMessage(), nullptr);
}

// Both kinds of request cover the whole 800x600 screen, 0320 by 0258; true sends incremental byte
// 00 and false sends 01.
TEST_F(RfbMsgTest, RequestsAskForTheWholeScreen) {
    fakehelper::FakeHelper helper(
        shaken(800, 600) + "expect 03 00 0000 0000 0320 0258\nexpect 03 01 0000 0000 0320 0258\n");
    helper.start();
    RfbMsg msg(host, "127.0.0.1", helper.portText());
    msg.requestUpdate(true);
    msg.requestUpdate(false);
    helper.join();
    EXPECT_TRUE(helper.failures().empty()) << helper.failures()[0];
    // Nothing answers the two requests, so both stay outstanding.
    EXPECT_EQ(msg.outstandingRequests(), 2);
}

// A 10x10 raw rectangle at 32 bits needs 400 bytes, but only 100 arrive before the helper closes,
// so the partial update is dropped along with the link.
TEST_F(RfbMsgTest, HelperClosingMidUpdateDropsFrameAndLink) {
    fakehelper::FakeHelper helper(shaken() + "send " + update(1) + rect(0, 0, 10, 10, 0) +
                                  bytes(100) + "\nclose\n");
    auto msg = connect(helper);
    EXPECT_EQ(msg->readMessage(), nullptr);
    EXPECT_FALSE(msg->socket().connected());
    EXPECT_NE(log().find("orbexh closed the connection"), std::string::npos);
}

// A relay of the helper's messages finds each message read whole, byte for byte as sent, in the
// socket's copy of the reads; a message cut off by the helper's end is not among them.
TEST_F(RfbMsgTest, ReadCopyHoldsEachWholeMessageAsSent) {
    // Cut text, a one-byte message, a 0xd2 message, a raw update and a size-change update, each
    // taken whole.
    const std::vector<std::string> whole = {
        "03000000" + be32(5) + bytes(5),
        "02",
        "d2" + bytes(11) + be32(3) + bytes(3),
        update(1) + kRaw2x2.substr(0, 24) + bytes(16),
        update(2) + rect(0, 0, 1280, 1024, -223) + rect(0, 0, 1, 1, 0) + bytes(4),
    };
    std::string sent;
    for (const std::string& m : whole) sent += m;
    // Cut off by the close after 100 of its 400 pixel bytes, so it must not be recorded as a
    // message.
    const std::string cut = update(1) + rect(0, 0, 10, 10, 0) + bytes(100);
    fakehelper::FakeHelper helper(shaken() + "send " + sent + cut + "\nclose\n");
    auto msg = connect(helper);
    // copy.messages holds begin and end offsets into copy.bytes, counted from the first byte read
    // once the copy has been attached.
    RfbSocket::ReadCopy copy;
    msg->socket().copyReadsTo(&copy);
    // The first frame comes from the raw update; the three messages before it are read but produce
    // no frame of their own.
    EXPECT_TRUE(msg->readMessage());
    // The size-change update is reported by exception, yet it is still recorded as one whole
    // message.
    EXPECT_THROW(msg->readMessage(), RfbMsg::ScreenDimChangedPushBack);
    EXPECT_EQ(msg->readMessage(), nullptr);
    EXPECT_FALSE(msg->socket().connected());

    ASSERT_EQ(copy.messages.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto [begin, end] = copy.messages[i];
        const std::vector<std::uint8_t> bytes(copy.bytes.begin() + static_cast<long>(begin),
                                              copy.bytes.begin() + static_cast<long>(end));
        EXPECT_EQ(fakehelper::hex(bytes), fakehelper::hex(unhex(whole[i]))) << "message " << i;
    }
    // The last whole message ends exactly where the sent bytes end, so none of the cut update's
    // bytes are counted in any message.
    EXPECT_EQ(copy.messages.back().second, unhex(sent).size());
}

// A close with no update in progress is noticed on the next read, and any later request throws
// instead of being written.
TEST_F(RfbMsgTest, HelperClosingWhileIdleIsNoticed) {
    fakehelper::FakeHelper helper(shaken() + "close\n");
    auto msg = connect(helper);
    ASSERT_TRUE(msg->shaken());
    EXPECT_EQ(msg->readMessage(), nullptr);
    EXPECT_FALSE(msg->socket().connected());
    EXPECT_THROW(msg->requestUpdate(false), RfbSocket::ClientDisconnectedPushBack);
}

// The pixels arrive while the client is already polling, so the update is assembled across several
// reads.
TEST_F(RfbMsgTest, LargeRawUpdateSpansBlocks) {
    // 40x30 at 32 bits: 4800 bytes of pixels, sent while the client reads.
    fakehelper::FakeHelper helper(shaken(40, 30) + "send " + update(1) + rect(0, 0, 40, 30, 0) +
                                  bytes(4800, 0x5A) + "\n");
    helper.start();
    RfbMsg msg(host, "127.0.0.1", helper.portText());
    std::shared_ptr<Frame> frame;
    // Polls up to 300 times at 10 ms until the frame is complete; readMessage returns no frame
    // while the update is still partial.
    for (int i = 0; i < 300 && !frame; ++i) {
        frame = msg.readMessage();
        if (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameBytes(*frame), unhex(update(1) + rect(0, 0, 40, 30, 0) + bytes(4800, 0x5A)));
    // The 4816 bytes of the update end up split over five blocks.
    EXPECT_EQ(frame->blockCount(), 5u);
    // At least the 4 + 12 + 4800 bytes of the update have been counted as read from the helper.
    EXPECT_GE(host.helperBytes, 4816u);
}

}  // namespace
