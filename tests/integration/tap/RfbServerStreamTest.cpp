// The reader that cuts the helper's bytes into messages is the yardstick of the tap test, so it is
// checked here on streams built by hand from the protocol's layouts.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "RfbServerStream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 32 bits per pixel, depth 32, true colour, maxes 255: Tight pixels of 4 bytes.
constexpr std::array<std::uint8_t, 16> kDepth32 = {32, 32,  0,  1, 0, 255, 0, 255,
                                                   0,  255, 16, 8, 0, 0,   0, 0};
// The same with depth 24: Tight pixels of 3 bytes.
constexpr std::array<std::uint8_t, 16> kDepth24 = {32, 24,  0,  1, 0, 255, 0, 255,
                                                   0,  255, 16, 8, 0, 0,   0, 0};

void put(Bytes& b, std::initializer_list<int> values) {
    for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
}
void put16(Bytes& b, int v) { put(b, {v >> 8, v & 0xFF}); }
void put32(Bytes& b, std::int64_t v) {
    put(b, {static_cast<int>(v >> 24 & 0xFF), static_cast<int>(v >> 16 & 0xFF),
            static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)});
}
void fill(Bytes& b, std::size_t count) { b.insert(b.end(), count, 0xAB); }
void rect(Bytes& b, int width, int height, std::int64_t encoding) {
    put16(b, 0);
    put16(b, 0);
    put16(b, width);
    put16(b, height);
    put32(b, encoding);
}

// Version, VNC authentication passed, ServerInit of a 64x32 screen named "abc".
Bytes handshake() {
    const std::string version = "RFB 003.008\n";
    Bytes b(version.begin(), version.end());
    put32(b, 2);
    fill(b, 16);
    put32(b, 0);
    put16(b, 64);
    put16(b, 32);
    fill(b, 16);
    put32(b, 3);
    put(b, {'a', 'b', 'c'});
    return b;
}

TEST(RfbServerStreamTest, CutsEveryEncodingAtItsEnd) {
    Bytes b = handshake();
    const std::size_t bell = b.size();
    put(b, {2});
    const std::size_t update = b.size();
    put(b, {0, 0x20});
    put16(b, 9);
    rect(b, 2, 1, 0);  // Raw
    fill(b, 8);
    rect(b, 2, 2, 1);  // CopyRect
    fill(b, 4);
    rect(b, 8, 8, 2);  // RRE, two subrectangles
    put32(b, 2);
    fill(b, 4 + 2 * 12);
    rect(b, 8, 8, 4);  // CoRRE, one subrectangle
    put32(b, 1);
    fill(b, 4 + 8);
    rect(b, 20, 17, 5);  // Hextile: tiles 16x16, 4x16, 16x1, 4x1
    put(b, {1});
    fill(b, 16 * 16 * 4);
    put(b, {2 | 4 | 8 | 16, 1, 2, 3, 4, 5, 6, 7, 8, 2});  // colours, two coloured subrects
    fill(b, 2 * 6);
    put(b, {8, 3});  // plain subrects
    fill(b, 3 * 2);
    put(b, {0});
    rect(b, 4, 4, 6);  // Zlib
    put32(b, 5);
    fill(b, 5);
    rect(b, 4, 4, 7);  // Tight fill
    put(b, {0x80});
    fill(b, 4);
    rect(b, 4, 4, 7);  // Tight JPEG, length 129 in two bytes
    put(b, {0x90, 0x81, 0x01});
    fill(b, 129);
    rect(b, 10, 3, 7);  // Tight palette of 2 colours: 6 bytes of indices, below 12, no length
    put(b, {0x40, 1, 1});
    fill(b, 2 * 4 + 6);
    const std::size_t cutText = b.size();
    put(b, {3, 0, 0, 0});
    put32(b, 2);
    put(b, {'h', 'i'});
    const std::size_t cutOff = b.size();
    put(b, {0, 0});
    put16(b, 1);
    rect(b, 4, 4, 0);
    fill(b, 10);  // of 64

    const RfbServerStream stream(b, kDepth32);
    EXPECT_EQ(stream.error(), "");
    ASSERT_EQ(stream.messages().size(), 3u);
    EXPECT_EQ(stream.messages()[0].offset, bell);
    EXPECT_EQ(stream.messages()[0].length, 1u);
    EXPECT_EQ(stream.messages()[1].offset, update);
    EXPECT_EQ(stream.messages()[1].length, cutText - update);
    EXPECT_EQ(stream.messages()[2].type, 3);
    EXPECT_EQ(stream.messages()[2].length, cutOff - cutText);
}

TEST(RfbServerStreamTest, TightPixelsOfDepth24TakeThreeBytesAndLastRectEndsTheUpdate) {
    Bytes b = handshake();
    put(b, {0, 0});
    put16(b, 0xFFFF);
    rect(b, 4, 4, 7);
    put(b, {0x80, 1, 2, 3});
    rect(b, 4, 4, 7);  // gradient filter: 4x4 pixels of 3 bytes, sent compressed
    put(b, {0x40, 2, 20});
    fill(b, 20);
    rect(b, 0, 0, -224);
    const std::size_t end = b.size();
    put(b, {2});

    const RfbServerStream stream(b, kDepth24);
    EXPECT_EQ(stream.error(), "");
    ASSERT_EQ(stream.messages().size(), 2u);
    EXPECT_EQ(stream.messages()[0].offset + stream.messages()[0].length, end);
}

TEST(RfbServerStreamTest, WhatTheProtocolDoesNotAllowIsAnError) {
    struct Case {
        const char* name;
        std::int64_t encoding;
        int messageType;
        const char* error;
    };
    for (const Case& c : {Case{"ZRLE", 16, 0, "rectangle encoding 16"},
                          Case{"cursor", -239, 0, "rectangle encoding -239"},
                          Case{"message type", 0, 9, "server message type 9"}}) {
        Bytes b = handshake();
        put(b, {c.messageType, 0});
        put16(b, 1);
        rect(b, 4, 4, c.encoding);
        fill(b, 64);
        const RfbServerStream stream(b, kDepth32);
        EXPECT_EQ(stream.error(), c.error) << c.name;
        EXPECT_TRUE(stream.messages().empty()) << c.name;
    }
}

TEST(RfbServerStreamTest, ClientTurnedAwayHasNoMessages) {
    for (const int security : {0, 2}) {
        const std::string version = "RFB 003.008\n";
        Bytes b(version.begin(), version.end());
        put32(b, security);
        fill(b, 16);  // the challenge, or the reason text
        put32(b, 1);  // authentication failed
        put(b, {2, 2});
        const RfbServerStream stream(b, kDepth32);
        EXPECT_EQ(stream.error(), "") << security;
        EXPECT_TRUE(stream.messages().empty()) << security;
    }
}

TEST(RfbServerStreamTest, PixelFormatsOfTheClientAfterItsHandshake) {
    const std::string version = "RFB 003.003\n";
    Bytes client(version.begin(), version.end());
    fill(client, 16);  // authentication response
    put(client, {0});  // ClientInit
    put(client, {0, 0, 0, 0});
    client.insert(client.end(), kDepth32.begin(), kDepth32.end());
    put(client, {2, 0});
    put16(client, 2);
    put32(client, 7);
    put32(client, -223);
    put(client, {3, 1, 0, 0, 0, 0, 0, 64, 0, 32});
    put(client, {0, 0, 0, 0});
    client.insert(client.end(), kDepth24.begin(), kDepth24.end());
    client.resize(client.size() - 1);  // cut off

    const auto formats = RfbServerStream::clientPixelFormats(client, 2);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0], Bytes(kDepth32.begin(), kDepth32.end()));
    EXPECT_TRUE(RfbServerStream::clientPixelFormats(client, 1).empty());
}

}  // namespace
