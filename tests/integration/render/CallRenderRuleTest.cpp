// Where call-render starts a call: at its first key frame. The frames before it are reported, a
// call without a key frame fails. The calls are written here as the recorder simulator writes
// them (call-<k>.bin and call-<k>.idx), with frames of a 4x2 screen at 32 bits per pixel: Raw
// updates a player decodes, and Zlib updates whose data no fresh decoder can inflate, as an
// update that carries on the helper connection's compression stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../Support.h"
#include "Picture.h"
#include "platform/TempPlatformRoot.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 4, kHeight = 2;
// Little-endian pixels of the service's 32-bit format (red at bit 16, blue at bit 0).
const Bytes kBlue = {0xFF, 0, 0, 0}, kRed = {0, 0, 0xFF, 0};

struct Frame {
    bool key;
    Bytes bytes;
};

// A FramebufferUpdate of one rectangle; a key frame carries the helper's mark in its second byte.
Bytes update(bool key, int x, int y, int w, int h, int encoding, const Bytes& data) {
    Bytes b = {0, static_cast<std::uint8_t>(key ? 1 : 0), 0, 1};
    for (const int v : {x, y, w, h}) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(encoding) >> shift));
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes pixels(const Bytes& pixel, int count) {
    Bytes b;
    for (int i = 0; i < count; ++i) b.insert(b.end(), pixel.begin(), pixel.end());
    return b;
}

// The whole screen blue.
Frame keyFrame() {
    return {true, update(true, 0, 0, kWidth, kHeight, 0, pixels(kBlue, kWidth * kHeight))};
}
// The two right pixels of the lower row red.
Frame change() { return {false, update(false, 2, 1, 2, 1, 0, pixels(kRed, 2))}; }
// Zlib data that starts no zlib stream: the rest of a stream begun before the call.
Frame streamGoesOn() {
    return {false, update(false, 0, 0, kWidth, kHeight, 6, {0, 0, 0, 4, 0x4B, 0x14, 0x02, 0x00})};
}

class CallRenderRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeCall(1, {streamGoesOn(), keyFrame(), change()});
        writeCall(2, {streamGoesOn(), streamGoesOn(), keyFrame(), change()});
        writeCall(3, {streamGoesOn(), streamGoesOn()});
        writeCall(4, {keyFrame(), change(), keyFrame()});
    }

    void writeCall(int call, const std::vector<Frame>& frames) const {
        const std::string base = (m_folder / ("call-" + std::to_string(call))).string();
        std::ofstream bin(base + ".bin", std::ios::binary);
        std::ofstream index(base + ".idx");
        index << "start 1100000000.0\n";
        std::size_t offset = 0;
        for (const Frame& f : frames) {
            bin.write(reinterpret_cast<const char*>(f.bytes.data()),
                      static_cast<std::streamsize>(f.bytes.size()));
            index << "frame " << offset << " " << f.bytes.size()
                  << " 1100000000.0 key=" << (f.key ? 1 : 0) << " screen=" << kWidth << "x"
                  << kHeight << "x32\n";
            offset += f.bytes.size();
        }
        index << "stop blocks=" << frames.size() << " received=" << frames.size() << "\n";
    }

    orbex::test::ToolRun render(const std::string& options) const {
        return orbex::test::runTool(CALL_RENDER, "--folder '" + m_folder.string() + "' --out '" +
                                                     m_out.string() + "' " + options);
    }

    std::string picture(int call, int frame) const {
        char name[64];
        std::snprintf(name, sizeof name, "call-%d-frame-%05d.png", call, frame);
        return (m_out / name).string();
    }

    // The screen after change(): blue, the two right pixels of the lower row red.
    static void expectChanged(const std::string& png) {
        const std::optional<Picture> p = Picture::readPng(png);
        ASSERT_TRUE(p) << png;
        ASSERT_EQ(p->width, kWidth);
        ASSERT_EQ(p->height, kHeight);
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const bool red = i == 6 || i == 7;
            const Bytes rgb(p->rgb.begin() + 3 * i, p->rgb.begin() + 3 * i + 3);
            EXPECT_EQ(rgb, red ? Bytes({255, 0, 0}) : Bytes({0, 0, 255})) << "pixel " << i;
        }
    }

    orbex::platform::test::TempPlatformRoot m_root;
    fs::path m_folder = m_root.path();
    fs::path m_out = m_root.path() / "frames";
};

TEST_F(CallRenderRuleTest, FramesBeforeTheFirstKeyFrameAreReported) {
    const auto run = render("--call 1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "call 1 key frames: 1\n"
              "call 1: 1 frame before its first key frame, not decodable alone\n"
              "call 1: 3 frames of 4x2 at 32 bits per pixel: decoded from frame 1 to "
              "its last\n"
              "call 1 last frame: " +
                  picture(1, 2) + "\n");
    EXPECT_TRUE(fs::exists(picture(1, 1)));
    EXPECT_FALSE(fs::exists(picture(1, 0)));
    expectChanged(picture(1, 2));
}

TEST_F(CallRenderRuleTest, ACallWithoutKeyFrameFails) {
    const auto run = render("--call 3");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "call 3 key frames: none\n"
              "call 3: no key frame in its 2 frames, not decodable\n");
}

// --from F: the call is decoded from its first key frame at or after frame F.
TEST_F(CallRenderRuleTest, FromAFrameBeforeAKeyFrame) {
    struct Case {
        const char* options;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"--call 2 --from 1", 0,
         "call 2 key frames: 2\n"
         "call 2: 1 frame from frame 1 before key frame 2, not decodable alone\n"
         "call 2: 4 frames of 4x2 at 32 bits per pixel: decoded from frame 2 to its last\n"
         "call 2 last frame: " +
             picture(2, 3) + "\n"},
        {"--call 4 --from 1", 0,
         "call 4 key frames: 0 2\n"
         "call 4: 1 frame from frame 1 before key frame 2, not decodable alone\n"
         "call 4: 3 frames of 4x2 at 32 bits per pixel: decoded from frame 2 to its last\n"
         "call 4 last frame: " +
             picture(4, 2) + "\n"},
        {"--call 4 --from 2", 0,
         "call 4 key frames: 0 2\n"
         "call 4: 3 frames of 4x2 at 32 bits per pixel: decoded from frame 2 to its last\n"
         "call 4 last frame: " +
             picture(4, 2) + "\n"},
        {"--call 1 --from 2", 1,
         "call 1 key frames: 1\n"
         "call 1: no key frame from frame 2 on, not decodable\n"},
        {"--call 1 --from 3", 1,
         "call 1 key frames: 1\n"
         "call 1: 3 frames, not decodable from frame 3: no such frame\n"},
    };
    for (const Case& c : cases) {
        const auto run = render(c.options);
        EXPECT_EQ(run.status, c.status) << c.options;
        EXPECT_EQ(run.output, c.output) << c.options;
    }
}

// Every call in turn: a call without a key frame fails the run, the others still render.
TEST_F(CallRenderRuleTest, EveryCall) {
    const auto run = render("");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "call 1 key frames: 1\n"
              "call 1: 1 frame before its first key frame, not decodable alone\n"
              "call 1: 3 frames of 4x2 at 32 bits per pixel: decoded from frame 1 to its last\n"
              "call 1 last frame: " +
                  picture(1, 2) +
                  "\n"
                  "call 2 key frames: 2\n"
                  "call 2: 2 frames before its first key frame, not decodable alone\n"
                  "call 2: 4 frames of 4x2 at 32 bits per pixel: decoded from frame 2 to its "
                  "last\n"
                  "call 2 last frame: " +
                  picture(2, 3) +
                  "\n"
                  "call 3 key frames: none\n"
                  "call 3: no key frame in its 2 frames, not decodable\n"
                  "call 4 key frames: 0 2\n"
                  "call 4: 3 frames of 4x2 at 32 bits per pixel: decoded from its first frame\n"
                  "call 4 last frame: " +
                  picture(4, 2) + "\n");
    expectChanged(picture(1, 2));
    expectChanged(picture(2, 3));
}

}  // namespace
