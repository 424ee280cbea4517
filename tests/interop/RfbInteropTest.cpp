// The RFB client against x11vnc on Xvfb: every FramebufferUpdate the server sends, recorded by a
// proxy between the two, must stand byte for byte in the frames; VNC authentication with the
// helper password is accepted, a wrong one refused by the server's own check.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../unit/VncAgent/RfbTestSupport.h"
#include "RealVncServer.h"
#include "VncAgent/RfbMsg.h"

namespace {

using namespace rfbtest;

// The same password the suite's server is started with and the helper sends.
const char* kPassword = "orbex-pw";

struct Encoding {
    const char* name;
    std::int32_t number;
};

// The standard RFB encoding numbers; each is offered on its own in a fresh connection.
const Encoding kEncodings[] = {{"Raw", 0},     {"CopyRect", 1}, {"RRE", 2},  {"CoRRE", 4},
                               {"Hextile", 5}, {"Zlib", 6},     {"Tight", 7}};

class RfbInterop : public RfbTest, public ::testing::WithParamInterface<int> {
protected:
    // One server serves all tests of a suite; RfbInteropAuth inherits this and starts its own.
    static void SetUpTestSuite() { s_server = std::make_unique<interop::RealVncServer>(kPassword); }
    static void TearDownTestSuite() { s_server.reset(); }

    // Reads frames until one comes or the wait runs out.
    static std::shared_ptr<Frame> nextFrame(RfbMsg& msg) {
        // Gives up after 500 tries of 5 ms each, or at once when the connection has dropped.
        for (int i = 0; i < 500; ++i) {
            if (auto frame = msg.readMessage()) return frame;
            if (!msg.socket().connected()) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

    static std::unique_ptr<interop::RealVncServer> s_server;
};

std::unique_ptr<interop::RealVncServer> RfbInterop::s_server;

TEST_P(RfbInterop, EveryUpdateStandsUnchangedInTheFrames) {
    host.bpp = GetParam();
    host.password = kPassword;
    s_server->startDrawing();
    for (const auto& encoding : kEncodings) {
        SCOPED_TRACE(std::string(encoding.name) + " at " + std::to_string(GetParam()) + " bpp");
        host.encodingList = {encoding.number};
        // A new proxy per encoding, so each recording holds exactly one connection.
        interop::RecordingProxy proxy(s_server->port());
        std::vector<std::uint8_t> fromFrames;
        std::size_t handshakeBytes = 0;
        int rectangles = 0;
        {
            RfbMsg msg(host, "127.0.0.1", std::to_string(proxy.port()));
            ASSERT_TRUE(msg.shaken()) << log();
            // Version, security type, challenge, result, ServerInit and the name.
            handshakeBytes = 12 + 4 + 16 + 4 + 24 + msg.desktopName().size();
            for (int i = 0; i < 6; ++i) {
                msg.requestUpdate(i == 0);
                auto frame = nextFrame(msg);
                ASSERT_TRUE(frame) << "no update " << i;
                const auto bytes = frameBytes(*frame);
                // A FramebufferUpdate carries its rectangle count big-endian in bytes 2 and 3, so
                // 0x00 0x05 adds 5.
                rectangles += bytes[2] << 8 | bytes[3];
                fromFrames.insert(fromFrames.end(), bytes.begin(), bytes.end());
            }
        }
        // msg was destroyed at the end of the block, closing the connection, so the proxy normally
        // finishes before its 5 s wait ends.
        const auto fromServer = proxy.serverBytes();
        ASSERT_GT(fromServer.size(), handshakeBytes);
        // Everything after the handshake must be the six updates and nothing else.
        const std::vector<std::uint8_t> updates(fromServer.begin() + handshakeBytes,
                                                fromServer.end());
        EXPECT_GE(rectangles, 6);
        // Comparing sizes first reports the counts when they differ, before the byte comparison.
        EXPECT_EQ(updates.size(), fromFrames.size());
        EXPECT_TRUE(updates == fromFrames) << "the frames differ from the server's updates";
    }
    s_server->stopDrawing();
}

// Names the cases after their depth, e.g. "8bpp".
INSTANTIATE_TEST_SUITE_P(BitsPerPixel, RfbInterop, ::testing::Values(8, 16, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

class RfbInteropAuth : public RfbInterop {};

// The server rejects the response to its challenge; the client's log must show both the failure
// and where the handshake stopped.
TEST_F(RfbInteropAuth, WrongPasswordIsRefusedByTheServer) {
    host.password = "not-the-password";
    RfbMsg msg(host, "127.0.0.1", std::to_string(s_server->port()));
    EXPECT_FALSE(msg.shaken());
    EXPECT_NE(log().find("VNC authentication failure! :("), std::string::npos) << log();
    EXPECT_NE(log().find("failed handshake : authenticatedByServer"), std::string::npos);
}

TEST_F(RfbInteropAuth, HelperPasswordIsAcceptedByTheServer) {
    host.password = kPassword;
    RfbMsg msg(host, "127.0.0.1", std::to_string(s_server->port()));
    EXPECT_TRUE(msg.shaken()) << log();
    // 640 × 480 is the screen the server's default geometry gives Xvfb.
    EXPECT_EQ(msg.screen().width, 640);
    EXPECT_EQ(msg.screen().height, 480);
}

}  // namespace
