// The simulator's block checker and call files, fed with blocks made and numbered by the service's
// own frame code: frames come back byte for byte, malformed or repeated blocks are reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "CallFiles.h"
#include "CallWriter.h"
#include "MsgStream/StreamFakes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, int seed) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return v;
}

std::shared_ptr<Frame> frameOf(const Bytes& bytes, bool key, std::uint16_t width = 1024,
                               std::uint16_t height = 768, std::uint8_t bitsPerPixel = 32,
                               std::optional<kw::KWDateTime> time = std::nullopt) {
    auto frame = time ? std::make_shared<Frame>(*time) : std::make_shared<Frame>();
    FrameWriter writer(*frame);
    writer.beginFrame(key, {0, 0, width, height}, bitsPerPixel);
    writer.write(bytes.data(), bytes.size());
    writer.finishFrame();
    return frame;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CallWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("callwriter-" + std::to_string(getpid()) + "-" + info->name());
        fs::create_directories(dir);
        writer = std::make_unique<CallWriter>(dir.string());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Sends the frame's blocks as the service would and feeds what left to the checker.
    std::vector<std::string> feed(Frame& frame) {
        std::vector<std::string> report;
        std::uint32_t sent = 0;
        const std::size_t before = connection.journal.size();
        frame.sendBlocks(1000, sent, connection);
        for (std::size_t i = before; i < connection.journal.size(); ++i) {
            for (auto& line : writer->block(connection.journal[i].bytes)) report.push_back(line);
        }
        return report;
    }

    fs::path dir;
    FakeStreamConnection connection;
    std::unique_ptr<CallWriter> writer;
};

TEST_F(CallWriterTest, EveryFrameLayoutComesBackByteForByte) {
    const std::size_t sizes[] = {0,   1,   24,  980,  981,  983,  984,
                                 991, 992, 993, 1992, 2500, 3000, 9999};
    Bytes all;
    writer->callStart(100, 5);
    int seed = 0;
    std::size_t blocks = 0;
    for (std::size_t n : sizes) {
        const Bytes bytes = pattern(n, ++seed);
        all.insert(all.end(), bytes.begin(), bytes.end());
        auto frame = frameOf(bytes, seed == 1, static_cast<std::uint16_t>(1000 + seed),
                             static_cast<std::uint16_t>(700 + seed), seed % 2 ? 16 : 32);
        blocks += frame->blockCount();
        EXPECT_TRUE(feed(*frame).empty()) << n;
    }
    writer->callStop(static_cast<std::uint32_t>(blocks));
    EXPECT_EQ(writer->errors(), 0);
    EXPECT_EQ(readFile(dir / "call-1.bin"), all);
    const auto index = readLines(dir / "call-1.idx");
    ASSERT_EQ(index.size(), std::size(sizes) + 2);
    EXPECT_EQ(index.front(), "start 100.005");
    EXPECT_EQ(index[1].substr(0, 10), "frame 0 0 ");
    EXPECT_NE(index[1].find("key=1"), std::string::npos);
    EXPECT_NE(index[2].find("key=0"), std::string::npos);
    EXPECT_EQ(index.back(),
              "stop blocks=" + std::to_string(blocks) + " received=" + std::to_string(blocks));

    // Every layout keeps its frame's screen; a frame without bytes has no start record.
    const std::vector<CallFrame> frames = CallFiles(dir.string()).frames();
    ASSERT_EQ(frames.size(), std::size(sizes));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int seed = static_cast<int>(i) + 1;
        const bool empty = sizes[i] == 0;
        EXPECT_EQ(frames[i].width, empty ? 0 : 1000 + seed) << sizes[i];
        EXPECT_EQ(frames[i].height, empty ? 0 : 700 + seed) << sizes[i];
        EXPECT_EQ(frames[i].bitsPerPixel, empty ? 0 : seed % 2 ? 16 : 32) << sizes[i];
        EXPECT_EQ(frames[i].bytes.size(), sizes[i]);
    }
}

TEST_F(CallWriterTest, ARepeatedBlockIsAnErrorAndAGapLosesOnlyTheFrameItCuts) {
    writer->callStart(1, 0);
    auto first = frameOf(pattern(2500, 1), true);
    auto second = frameOf(pattern(500, 2), false);
    auto third = frameOf(pattern(700, 3), false);
    std::uint32_t sent = 0;
    first->sendBlocks(1, sent, connection);
    const Bytes firstBlock = connection.journal.back().bytes;
    EXPECT_TRUE(writer->block(firstBlock).empty());
    // The frame's second block is lost (it was in the socket's queue when the link broke).
    first->sendBlocks(1, sent, connection);
    first->sendBlocks(10, sent, connection);
    const auto lost = writer->block(connection.journal.back().bytes);
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(lost.front().rfind("gap: 1 blocks", 0), 0u);
    EXPECT_EQ(writer->errors(), 0);
    EXPECT_TRUE(feed(*second).empty());
    // A block arriving twice is a fault of the sender.
    const auto repeated = writer->block(connection.journal.back().bytes);
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0].rfind("block error: sequence", 0), 0u);
    EXPECT_TRUE(feed(*third).empty());
    writer->callStop(5);
    Bytes expected = pattern(500, 2);
    const Bytes more = pattern(700, 3);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(readFile(dir / "call-1.bin"), expected);
    EXPECT_EQ(writer->errors(), 1);
}

TEST_F(CallWriterTest, MalformedBlocksAreReportedNeverTrusted) {
    writer->callStart(1, 0);
    auto frame = frameOf(pattern(2500, 4), false);
    std::uint32_t sent = 0;
    frame->sendBlocks(1000, sent, connection);
    const Bytes good = connection.journal[0].bytes;
    struct Damage {
        std::size_t offset;
        std::uint8_t value;
    };
    const Damage damages[] = {{0, 0x00}, {22, 0x11}, {24, 0x07}, {40, 81}, {1050, 'x'}};
    for (const Damage& d : damages) {
        Bytes bad = good;
        bad[d.offset] = d.value;
        const auto report = writer->block(bad);
        ASSERT_EQ(report.size(), 1u) << d.offset;
        EXPECT_EQ(report[0].rfind("block error:", 0), 0u);
    }
    EXPECT_EQ(writer->block(Bytes(good.begin(), good.begin() + 500)).size(), 1u);
    // A frame count beyond what the blocks hold, and a middle block without a frame.
    Bytes last = connection.journal[2].bytes;
    kw::LittleEndian::put32(last, 46 + 4, 90'000);
    EXPECT_TRUE(writer->block(good).empty());
    EXPECT_TRUE(writer->block(connection.journal[1].bytes).empty());
    EXPECT_EQ(writer->block(last).front().rfind("block error: frame count", 0), 0u);
    Bytes orphan = connection.journal[1].bytes;
    kw::LittleEndian::put32(orphan, 30, kw::LittleEndian::get32(last, 30) + 1);
    EXPECT_EQ(writer->block(orphan).front(), "block error: block without a frame start");
    EXPECT_EQ(writer->errors(), 8);
    EXPECT_TRUE(readFile(dir / "call-1.bin").empty());
}

// Times in the index have three millisecond digits, so that read as numbers they keep their
// order; the reader gives them back as written.
TEST_F(CallWriterTest, IndexTimesHaveThreeMillisecondDigits) {
    writer->callStart(133, 38);
    const std::uint16_t milliseconds[] = {38, 5, 380, 999, 0};
    for (std::size_t i = 0; i < std::size(milliseconds); ++i) {
        const std::uint32_t seconds = 133 + (i == 4 ? 1 : 0);
        auto frame =
            frameOf(pattern(24, 1), i == 0, 4, 2, 32, kw::KWDateTime(seconds, milliseconds[i]));
        EXPECT_TRUE(feed(*frame).empty());
    }
    writer->callStop(5);
    EXPECT_EQ(
        readLines(dir / "call-1.idx"),
        (std::vector<std::string>{
            "start 133.038", "frame 0 24 133.038 key=1 screen=4x2x32",
            "frame 24 24 133.005 key=0 screen=4x2x32", "frame 48 24 133.380 key=0 screen=4x2x32",
            "frame 72 24 133.999 key=0 screen=4x2x32", "frame 96 24 134.000 key=0 screen=4x2x32",
            "stop blocks=5 received=5"}));
    const std::vector<CallFrame> frames = CallFiles(dir.string()).finishedCall(1);
    ASSERT_EQ(frames.size(), std::size(milliseconds));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].seconds, 133 + (i == 4 ? 1u : 0u));
        EXPECT_EQ(frames[i].milliseconds, milliseconds[i]);
    }
}

TEST_F(CallWriterTest, DataOutsideACallIsReported) {
    auto frame = frameOf(pattern(10, 1), false);
    const auto report = feed(*frame);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], "block error: data block outside a call");
}

}  // namespace
