// call-render on a real recording damaged as a disk that fills up, a copy cut short or a
// hand-edited index would damage it. orbexd records x11vnc on Xvfb through the Linux helper into
// recorder-sim once; each case copies the call files, damages the copy and expects exactly the
// line that says what is wrong, and its exit status: nothing aborts, nothing is rendered from
// bytes the files do not hold, nothing is left out silently and nothing is created where the
// recording should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CallFiles.h"
#include "RecordingDesk.h"

namespace {

namespace fs = std::filesystem;
using orbex::test::Lines;
using orbex::test::readLines;
using orbex::test::readText;
using orbex::test::runTool;
using orbex::test::ToolRun;

constexpr const char* kHugeLength = "18446744073709551615";  // 2^64 - 1
constexpr const char* kHugeOffset = "18446744073709551516";  // 2^64 - 100

void writeLines(const fs::path& file, const Lines& lines) {
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
}

// The index line of a frame, with the offset and length given.
std::string frameLine(const CallFrame& frame, const std::string& offset,
                      const std::string& length) {
    char rest[96];
    std::snprintf(rest, sizeof rest, " %u.%03u key=%d screen=%dx%dx%d", frame.seconds,
                  unsigned{frame.milliseconds}, frame.key ? 1 : 0, frame.width, frame.height,
                  frame.bitsPerPixel);
    return "frame " + offset + " " + length + rest;
}

class DamagedRecordingTest : public orbex::test::RecordingDesk {
protected:
    // Records one call of a few frames and waits until the recorder has its call stop: the
    // recording is finished.
    void record() {
        start();
        ASSERT_TRUE(recordingWith(10)) << recorderText();
        // A key frame to decode from, and frames enough to damage one after the first.
        ASSERT_TRUE(orbex::test::eventually([&] {
            const std::vector<CallFrame> frames = CallFiles(m_recorderFolder.string()).frames(1, 0);
            return frames.size() >= 3 && std::any_of(frames.begin(), frames.end(),
                                                     [](const CallFrame& f) { return f.key; });
        })) << recorderText();
        command("config det=4");
        ASSERT_TRUE(recorderShows(kCallStop)) << recorderText() << log();
        const ToolRun stop = stopOrbexd();
        m_serviceStarted = false;
        ASSERT_TRUE(orbex::test::contains(stop.output, kStopped)) << stop.output;
    }

    // A copy of the recording's call files in a folder of its own.
    fs::path copy(const std::string& name) const {
        const fs::path folder = m_root.path() / "cases" / name;
        fs::create_directories(folder);
        for (const char* file : {"call-1.idx", "call-1.bin"}) {
            fs::copy_file(m_recorderFolder / file, folder / file);
        }
        return folder;
    }

    static ToolRun render(const fs::path& folder, const std::string& options = "") {
        return runTool(CALL_RENDER, "--folder '" + folder.string() + "' " + options);
    }
};

TEST_F(DamagedRecordingTest, EachDamageIsNamedAndEndsTheRunWithAnError) {
    ASSERT_NO_FATAL_FAILURE(record());
    // The recording as it is reads strictly and renders.
    const std::vector<CallFrame> frames = CallFiles(m_recorderFolder.string()).finishedCall(1);
    ASSERT_GE(frames.size(), 3u);
    const ToolRun whole = render(copy("whole"));
    ASSERT_EQ(whole.status, 0) << whole.output;
    const std::uint64_t size = fs::file_size(m_recorderFolder / "call-1.bin");
    const std::string bin = " pass the end of call-1.bin (" + std::to_string(size) + " bytes)\n";
    const Lines index = readLines(m_recorderFolder / "call-1.idx");
    ASSERT_EQ(index.size(), frames.size() + 2);  // start, the frames, stop
    // Index line of frame 1: line 3.
    const CallFrame& second = frames[1];

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        std::string options;
        int status;
        std::function<std::string(const fs::path&)> output;
    };
    const auto line = [](const std::string& text) {
        return [text](const fs::path&) { return text; };
    };
    const auto withIndexLine = [&](std::size_t at, const std::string& text) {
        return [&index, at, text](const fs::path& folder) {
            Lines lines = index;
            lines[at] = text;
            writeLines(folder / "call-1.idx", lines);
        };
    };

    // The frame file cut to half its length: the first frame it does not hold in full is named.
    const std::uint64_t half = size / 2;
    std::size_t cut = 0;
    while (frames[cut].offset + frames[cut].length <= half) ++cut;
    // The screen of 65535 x 65535 in the first frame that gives one.
    std::size_t screen = 0;
    while (frames[screen].bitsPerPixel == 0) ++screen;
    // A DesktopSize rectangle of 65535 x 65535 at the start of the first key frame decoded.
    std::size_t key = 0;
    while (!frames[key].key) ++key;
    ASSERT_GE(frames[key].length, 16u);
    // What the untouched call prints before its decoding.
    const std::string beforeDecoding = whole.output.substr(
        0, whole.output.find("call 1: " + std::to_string(frames.size()) + " frames of "));

    // Call 1 and a copy of it as call `last`, the calls between missing: both render, and the gap
    // is named between them.
    const auto gap = [](int last) {
        return [last](const fs::path& folder) {
            const std::string name = "call-" + std::to_string(last);
            fs::copy_file(folder / "call-1.idx", folder / (name + ".idx"));
            fs::copy_file(folder / "call-1.bin", folder / (name + ".bin"));
        };
    };
    const auto gapOutput = [](int last, const std::string& missing) {
        return [last, missing](const fs::path& folder) {
            const ToolRun first = render(folder, "--call 1");
            const ToolRun copy = render(folder, "--call " + std::to_string(last));
            EXPECT_EQ(first.status, 0) << first.output;
            EXPECT_EQ(copy.status, 0) << copy.output;
            return first.output + missing + ", a gap before call " + std::to_string(last) + "\n" +
                   copy.output;
        };
    };
    const Case cases[] = {
        {"frame file cut to half",
         [&](const fs::path& folder) { fs::resize_file(folder / "call-1.bin", half); }, "", 1,
         line("call 1 frame " + std::to_string(cut) + ": offset " +
              std::to_string(frames[cut].offset) + " and length " +
              std::to_string(frames[cut].length) + " pass the end of call-1.bin (" +
              std::to_string(half) + " bytes)\n")},
        {"offset and length past 2^64", withIndexLine(2, frameLine(second, "1", kHugeLength)), "",
         1, line(std::string("call 1 frame 1: offset 1 and length ") + kHugeLength + bin)},
        {"one huge offset", withIndexLine(2, frameLine(second, kHugeOffset, "700")), "", 1,
         line(std::string("call 1 frame 1: offset ") + kHugeOffset + " and length 700" + bin)},
        {"index cut in a line",
         [&](const fs::path& folder) {
             std::string text = readText(m_recorderFolder / "call-1.idx");
             text.resize(index[0].size() + 1 + index[1].size() + 1 + 8);
             std::ofstream(folder / "call-1.idx", std::ios::trunc) << text;
         },
         "", 1, line("call 1 frame 1: line 3 of call-1.idx is cut short\n")},
        {"screen of 65535x65535",
         [&](const fs::path& folder) {
             Lines lines = index;
             for (std::size_t i = 0; i < frames.size(); ++i) {
                 if (frames[i].bitsPerPixel == 0) continue;
                 CallFrame large = frames[i];
                 large.width = large.height = 65535;
                 lines[i + 1] =
                     frameLine(large, std::to_string(large.offset), std::to_string(large.length));
             }
             writeLines(folder / "call-1.idx", lines);
         },
         "", 1,
         line("call 1 frame " + std::to_string(screen) +
              ": a screen of 65535x65535, which the service does not accept (1 to 16384 pixels "
              "a side)\n")},
        {"DesktopSize of 65535x65535 in a frame",
         [&](const fs::path& folder) {
             std::fstream bin(folder / "call-1.bin",
                              std::ios::in | std::ios::out | std::ios::binary);
             // x 0, y 0, width and height 65535, encoding -223.
             const char rectangle[12] = {0,      0,      0,      0,      '\xFF', '\xFF',
                                         '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\x21'};
             bin.seekp(static_cast<std::streamoff>(frames[key].offset + 4));
             bin.write(rectangle, sizeof rectangle);
         },
         "", 1,
         line(beforeDecoding + "call 1: " + std::to_string(frames.size()) +
              " frames of 640x480 at 16 bits per pixel: decoding stopped at frame " +
              std::to_string(key) +
              ": a screen of 65535x65535, which the service does not accept (1 to 16384 pixels "
              "a side)\n")},
        {"call 2 of 1 to 3 missing", gap(3), "", 1, gapOutput(3, "call 2: missing")},
        {"calls 2 and 3 of 1 to 4 missing", gap(4), "", 1, gapOutput(4, "calls 2 to 3: missing")},
        {"no call files",
         [](const fs::path& folder) {
             fs::remove(folder / "call-1.idx");
             fs::remove(folder / "call-1.bin");
         },
         "", 1,
         [](const fs::path& folder) {
             return "call-render: " + folder.string() + " holds no call files\n";
         }},
        {"--call 2 of 1", nullptr, "--call 2", 1,
         [](const fs::path& folder) {
             return "call-render: " + folder.string() + " holds no call 2\n";
         }},
        {"--from abc", nullptr, "--from abc", 2,
         line("call-render: --from abc: not a number of 0 or more\n")},
        {"--from -1", nullptr, "--from -1", 2,
         line("call-render: --from -1: not a number of 0 or more\n")},
        {"--call 0", nullptr, "--call 0", 2,
         line("call-render: --call 0: not a number of 1 or more\n")},
        {"--call 2x", nullptr, "--call 2x", 2,
         line("call-render: --call 2x: not a number of 1 or more\n")},
        {"--call beyond int", nullptr, "--call 99999999999", 2,
         line("call-render: --call 99999999999: not a number of 1 or more\n")},
        {"--every empty", nullptr, "--every ''", 2,
         line("call-render: --every : not a number of 1 or more\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = copy(c.name);
        if (c.damage) c.damage(folder);
        const std::string expected = c.output(folder);
        const ToolRun run = render(folder, c.options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, expected);
        // A refused option writes nothing.
        if (c.status == 2) {
            EXPECT_FALSE(fs::exists(folder / "frames"));
        }
    }

    // A folder that is not there is named, and not made.
    const fs::path missing = m_root.path() / "no recording";
    const ToolRun run = render(missing);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "call-render: no folder " + missing.string() + "\n");
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
