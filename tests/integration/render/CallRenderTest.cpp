// Pictures of what the recorder holds. orbexd records x11vnc on Xvfb through rfb-tap, which makes
// the helper use one encoding; call-render decodes the recorded calls with libvncclient, as the
// recorder's player would. A call that ends on a still screen must end on the X server's own
// picture of that screen (Xvfb's screen file), pixel for pixel at the recorded depth, and every
// call must decode from its first key frame: the recorder plays calls one by one. A call may begin
// with updates a player cannot decode alone, which call-render names: a split's call with the
// update on its way, a call that a start of recording opens with the answers to requests of the
// call before that came late, and any call with the service's own empty updates while the helper
// has yet to send the key frame the call asked for. The helper draws the pointer into
// the pictures it sends (the service asks for no cursor pseudo-encoding), the X server's picture
// has none: the square around the pointer is left out of the comparison. Nothing moves the pointer
// on the desk, so it stays where the X server put it at its start, in the middle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "CallFiles.h"
#include "Picture.h"
#include "RecordingDesk.h"
#include "RfbServerStream.h"
#include "VncAgent/RfbMsg.h"
#include "XwdImage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orbex::test::contains;
using orbex::test::eventually;
using orbex::test::runTool;

// What the service makes itself when the screen stays still: a FramebufferUpdate of one
// rectangle that copies the top-left 16x16 square onto itself.
const std::vector<std::uint8_t> kEmptyScreenUpdate = {0, 0,  0, 1, 0, 0, 0, 0, 0, 16,
                                                      0, 16, 0, 0, 0, 1, 0, 0, 0, 0};

using Bytes = std::vector<std::uint8_t>;

// The rows at the top of the screen where screen-painter moves its bar.
constexpr int kBarRows = 24;

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Case {
    const char* name;
    const char* encodings;  // the list the helper receives in place of the service's
    int bitsPerPixel;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name << " at " << c.bitsPerPixel << " bits per pixel";
}

// A channel of 8 bits at the depth of a recorded channel whose largest value is max, rounded as
// the helper converts it.
int atDepth(int value, int max) { return (value * max + 127) / 255; }

class CallRenderTest : public orbex::test::RecordingDesk,
                       public ::testing::WithParamInterface<Case> {
protected:
    CallRenderTest() {
        fs::create_directories(m_tapFolder);
        fs::copy_file(RFB_TAP, m_install / "bin" / "orbexh.exe",
                      fs::copy_options::overwrite_existing);
    }

    // The recorder's configuration keeps the case's depth on every push, so the pixel format
    // never changes within a helper connection, and a bandwidth limit that never slows the
    // updates down (full Raw updates of this screen are 0.6 to 1.2 MB).
    std::string config(int mode, int secondsPerKeyFrame = 5) const {
        return "det=" + std::to_string(mode) +
               ",fps=5,bwl=60000,bpp=" + std::to_string(GetParam().bitsPerPixel) +
               ",spk=" + std::to_string(secondsPerKeyFrame) +
               ",mxd=" + std::to_string(m_maxCallSeconds);
    }

    void startRecording(int secondsPerKeyFrame = 5, int maxCallSeconds = 300) {
        m_maxCallSeconds = maxCallSeconds;
        Setup setup;
        setup.recorderConfig = config(3, secondsPerKeyFrame);
        // Tokens for full-screen Raw updates at five a second.
        setup.recorderArgs = {"--tokens", "30000", "--token-period-ms", "200"};
        setup.bitsPerPixel = static_cast<std::uint32_t>(GetParam().bitsPerPixel);
        setup.sessionEnvironment = {"RFB_TAP_HELPER=" + std::string(ORBEXH),
                                    "RFB_TAP_OUT=" + m_tapFolder.string(),
                                    "RFB_TAP_ENCODINGS=" + std::string(GetParam().encodings)};
        start(setup);
        ASSERT_TRUE(recordingWith(10, 60s)) << log();
    }

    // Real processes on a real screen: the recording takes real time.
    static void recordFor(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

    // What the recorder holds of the last call: how many frames up to the last one that is not the
    // service's empty update for a still screen, and how many empty updates follow it.
    std::pair<std::size_t, std::size_t> lastChange() const {
        // Only frames as short as the empty update are read: the call may hold hundreds of MB.
        const std::vector<CallFrame> frames =
            CallFiles(m_recorderFolder.string()).frames(0, kEmptyScreenUpdate.size());
        std::size_t last = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].length != kEmptyScreenUpdate.size() ||
                frames[i].bytes != kEmptyScreenUpdate) {
                last = i + 1;
            }
        }
        return {last, frames.size() - last};
    }

    // Stops the painter and waits until the recorder has received the last change: the service
    // has found the helper silent (it makes an empty update when four requests stay unanswered
    // and nothing waits) at least twice after it, and for three seconds no change came. Large
    // Raw updates take the helper and the service seconds each, so the recorder may lag far
    // behind the screen. Then the X server's picture of the screen.
    // Key frames are taken far apart from here: each one, with the small updates around it, is a
    // change, and on a busy machine those of a five-second period leave no three still seconds.
    std::optional<XwdImage> stillScreen() {
        command("config " + config(3, 60));
        m_desktop.stopPainting();
        std::size_t last = lastChange().first, stillSince = 0;
        for (int poll = 0; poll < 240 && stillSince < 6; ++poll) {
            recordFor(std::chrono::milliseconds(500));
            const auto [now, emptyAfter] = lastChange();
            stillSince = now == last && now > 0 && emptyAfter >= 2 ? stillSince + 1 : 0;
            last = now;
        }
        EXPECT_EQ(stillSince, 6u) << recorderText();
        return XwdImage::read(m_desktop.screenFile());
    }

    void stopService() {
        const auto stop = stopOrbexd();
        ASSERT_TRUE(contains(stop.output, kStopped)) << stop.output;
        m_serviceStarted = false;
    }

    struct Rendering {
        int status = -1;
        std::string output;
        std::map<int, std::string> results;     // by call: what follows "call <k>: "
        std::map<int, std::string> lastFrames;  // by call
    };

    // Renders every call, or call `call` from frame `from` on.
    Rendering render(int call = 0, std::size_t from = 0) const {
        Rendering r;
        std::string arguments = "--folder '" + m_recorderFolder.string() + "' --out '" +
                                (m_root.path() / "frames").string() + "'";
        if (call > 0) {
            arguments += " --call " + std::to_string(call) + " --from " + std::to_string(from);
        }
        const auto run = runTool(CALL_RENDER, arguments);
        r.status = run.status;
        r.output = run.output;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            int call = 0;
            char path[4096];
            int at = 0;
            if (std::sscanf(line.c_str(), "call %d last frame: %4095s", &call, path) == 2) {
                r.lastFrames[call] = path;
            } else if (std::sscanf(line.c_str(), "call %d: %n", &call, &at) == 1 && at > 0) {
                r.results[call] = line.substr(static_cast<std::size_t>(at));
            }
        }
        return r;
    }

    // The call played from its first key frame to its last frame, and call-render named the
    // frames before that key frame when the recorder holds any.
    void expectPlayedFromItsFirstKeyFrame(const Rendering& r, int call) const {
        std::size_t before = 0;
        for (const CallFrame& f : CallFiles(m_recorderFolder.string()).frames(call, 0)) {
            if (f.key) break;
            ++before;
        }
        const std::string named = "call " + std::to_string(call) + ": " + std::to_string(before) +
                                  (before == 1 ? " frame" : " frames") +
                                  " before its first key frame, not decodable alone\n";
        EXPECT_EQ(contains(r.output, named), before > 0) << named << "in\n" << r.output;
        const auto result = r.results.find(call);
        ASSERT_NE(result, r.results.end()) << r.output;
        EXPECT_TRUE(contains(result->second, before == 0
                                                 ? ": decoded from its first frame"
                                                 : ": decoded from frame " +
                                                       std::to_string(before) + " to its last"))
            << r.output;
    }

    // Every pixel of the picture equals the screen's at the recorded depth, but for the square
    // of the pointer (the X server's cursor is at most 32 pixels on a side around its hot spot)
    // and the rows above topRow.
    void expectScreen(const std::string& png, const XwdImage& screen, int topRow = 0) const {
        const int pointerX = screen.width / 2, pointerY = screen.height / 2;
        const auto underPointer = [&](int x, int y) {
            return std::abs(x - pointerX) < 32 && std::abs(y - pointerY) < 32;
        };
        const std::optional<Picture> picture = Picture::readPng(png);
        ASSERT_TRUE(picture) << png;
        ASSERT_EQ(picture->width, screen.width);
        ASSERT_EQ(picture->height, screen.height);
        const auto f = RfbMsg::pixelFormatOf(GetParam().bitsPerPixel);
        const int max[3] = {f.redMax, f.greenMax, f.blueMax};
        int different = 0;
        std::string first;
        for (std::size_t i = 0; i < screen.rgb.size(); ++i) {
            const int c = static_cast<int>(i % 3);
            const int x = static_cast<int>(i / 3) % screen.width;
            const int y = static_cast<int>(i / 3) / screen.width;
            if (underPointer(x, y) || y < topRow) continue;
            if (atDepth(picture->rgb[i], max[c]) == atDepth(screen.rgb[i], max[c])) continue;
            if (different++ == 0) {
                first = "first at x " + std::to_string(x) + " y " + std::to_string(y) +
                        ", channel " + std::to_string(c) + ": recorded " +
                        std::to_string(picture->rgb[i]) + ", screen " +
                        std::to_string(screen.rgb[i]);
            }
        }
        EXPECT_EQ(different, 0) << png << ": " << first;
    }

    // The helper used the case's encodings: the first rectangle of every frame has one of them,
    // or is the no-op copy the service makes for a still screen.
    void expectCaseEncodings() const {
        std::set<std::int32_t> allowed = {1};
        std::istringstream list(GetParam().encodings);
        for (std::string item; std::getline(list, item, ',');) allowed.insert(std::stoi(item));
        const std::vector<CallFrame> frames = CallFiles(m_recorderFolder.string()).frames();
        ASSERT_FALSE(frames.empty());
        for (const CallFrame& f : frames) {
            ASSERT_GE(f.bytes.size(), 16u);
            const auto encoding = static_cast<std::int32_t>(f.bytes[12] << 24 | f.bytes[13] << 16 |
                                                            f.bytes[14] << 8 | f.bytes[15]);
            EXPECT_TRUE(allowed.count(encoding))
                << "call " << f.call << " frame " << f.index << ": encoding " << encoding;
        }
    }

    // What the helper received and sent on each of its connections: the tap's files.
    std::vector<std::pair<Bytes, Bytes>> tapConnections() const {
        std::vector<std::pair<Bytes, Bytes>> out;
        for (int k = 1; fs::exists(m_tapFolder / ("tap-" + std::to_string(k) + ".bin")); ++k) {
            const std::string base = (m_tapFolder / ("tap-" + std::to_string(k))).string();
            out.emplace_back(readBytes(base + "-client.bin"), readBytes(base + ".bin"));
        }
        return out;
    }

    fs::path m_tapFolder = m_root.path() / "tap";
    // MaxCallDuration as the recorder sets it (300 s, the simulator's own, unless a case asks).
    int m_maxCallSeconds = 300;
};

// The service's update requests with the incremental byte 0 in what it sent on one connection:
// its version, its answer to the helper's VNC authentication, ClientInit, then its messages.
int fullRequests(const Bytes& client) {
    int full = 0;
    for (std::size_t at = 12 + 16 + 1; at < client.size();) {
        std::size_t length = client[at] == 0 ? 20 : client[at] == 3 ? 10 : 0;
        if (client[at] == 2 && at + 4 <= client.size()) {
            length = 4 + 4 * std::size_t(client[at + 2] << 8 | client[at + 3]);
        }
        if (length == 0 || at + length > client.size()) break;
        if (client[at] == 3 && client[at + 1] == 0) ++full;
        at += length;
    }
    return full;
}

// The helper's updates with a non-zero key flag in what it sent on one connection.
int markedUpdates(const Bytes& client, const Bytes& server) {
    const auto formats =
        RfbServerStream::clientPixelFormats(client, RfbServerStream::securityTypeOf(server));
    if (formats.empty()) return 0;
    const RfbServerStream stream(server,
                                 std::span<const std::uint8_t, 16>(formats.front().data(), 16));
    EXPECT_EQ(stream.error(), "");
    int marked = 0;
    for (const RfbServerStream::Message& m : stream.messages()) {
        if (m.type == 0 && server[m.offset + 1] != 0) ++marked;
    }
    return marked;
}

// One call from the start of the helper connection to a still screen.
TEST_P(CallRenderTest, LastFrameIsTheScreen) {
    startRecording();
    recordFor(3s);
    const std::optional<XwdImage> screen = stillScreen();
    ASSERT_TRUE(screen);
    stopService();
    expectCaseEncodings();
    const Rendering r = render();
    EXPECT_EQ(r.status, 0) << r.output << log();
    expectPlayedFromItsFirstKeyFrame(r, 1);
    ASSERT_EQ(r.lastFrames.size(), 1u) << r.output;
    expectScreen(r.lastFrames.begin()->second, *screen);
}

// Calls on one helper connection: each must decode from its own first key frame.
class LaterCallTest : public CallRenderTest {};

// The recorder switches recording off and on: the second call starts on a helper connection that
// has been running for a while. Zlib and Tight carry compression streams; the call's first key
// frame, the answer to the full request of the start, begins fresh streams, so a player that
// starts there reads the call. Updates may come before it: the answers to the last requests of
// the call before, when the helper is slow to send them, and the empty updates the service makes
// while the key frame is awaited; they are named.
TEST_P(LaterCallTest, DecodesFromItsFirstKeyFrame) {
    startRecording();
    recordFor(2s);
    command("config " + config(4));
    ASSERT_TRUE(recorderShows(kCallStop)) << recorderText() << log();
    command("config " + config(3));
    ASSERT_TRUE(eventually([&] { return callStarts() == 2; })) << recorderText() << log();
    ASSERT_TRUE(recordingWith(5)) << recorderText();
    recordFor(2s);
    const std::optional<XwdImage> screen = stillScreen();
    ASSERT_TRUE(screen);
    stopService();
    expectCaseEncodings();
    const Rendering r = render();
    EXPECT_EQ(r.status, 0) << r.output << log();
    for (int call = 1; call <= 2; ++call) expectPlayedFromItsFirstKeyFrame(r, call);
    ASSERT_TRUE(r.lastFrames.count(2)) << r.output;
    expectScreen(r.lastFrames.at(2), *screen);
}

// A call recorded over several key-frame periods. The helper marks exactly the updates that
// answer the service's full requests, and a player that starts at any key frame of the call, with
// decoders of its own, decodes it from there to the screen.
class KeyFrameTest : public CallRenderTest {};

TEST_P(KeyFrameTest, EveryKeyFrameDecodesOnItsOwn) {
    startRecording(2);
    const auto keyFrames = [&] {
        std::vector<std::size_t> keys;
        for (const CallFrame& f : CallFiles(m_recorderFolder.string()).frames(1, 0)) {
            if (f.key) keys.push_back(f.index);
        }
        return keys;
    };
    // The call's first key frame and three periods after it.
    ASSERT_TRUE(eventually([&] { return keyFrames().size() >= 4; }, 60s)) << recorderText();
    const std::optional<XwdImage> screen = stillScreen();
    ASSERT_TRUE(screen);
    stopService();

    const std::vector<CallFrame> frames = CallFiles(m_recorderFolder.string()).frames(1);
    std::vector<std::size_t> keys;
    for (const CallFrame& f : frames) {
        ASSERT_GE(f.bytes.size(), 4u);
        EXPECT_EQ(f.key, f.bytes[1] != 0) << "frame " << f.index;
        if (f.key) keys.push_back(f.index);
    }
    ASSERT_GE(keys.size(), 4u);
    for (const std::size_t key : keys) {
        const Rendering r = render(1, key);
        EXPECT_EQ(r.status, 0) << "from key frame " << key << "\n" << r.output << log();
        ASSERT_EQ(r.lastFrames.count(1), 1u) << r.output;
        expectScreen(r.lastFrames.at(1), *screen);
    }

    // As many marked updates as full requests on each helper connection; the service's last full
    // request may have gone out as it stopped, with the helper's answer cut off.
    int marked = 0, full = 0;
    for (const auto& [client, server] : tapConnections()) {
        const int m = markedUpdates(client, server), f = fullRequests(client);
        EXPECT_LE(m, f);
        EXPECT_GE(m + 1, f);
        marked += m;
        full += f;
    }
    EXPECT_GE(marked, static_cast<int>(keys.size()));
    RecordProperty("full_requests", full);
    RecordProperty("key_frames_sent", marked);
    RecordProperty("key_frames_recorded", static_cast<int>(keys.size()));
    std::printf("full requests %d, key frames sent %d, key frames recorded %zu\n", full, marked,
                keys.size());
}

// Calls split by MaxCallDuration on one helper connection. The call that a split opens begins with
// the update already on its way, the answer to an incremental request: with Zlib and Tight it
// carries on the connection's compression streams, and only the key frame the new call asked for,
// which follows it, starts them afresh. Each call is painted at its start; then only the bar at
// the top moves, so an update is on its way at every split while the rest of the screen stays as
// it is, and each call, decoded from its first key frame, must end on the X server's picture of
// the screen below the bar. The last call ends on a still screen, the whole of it compared.
class SplitCallTest : public CallRenderTest {};

TEST_P(SplitCallTest, EveryCallPlaysFromItsFirstKeyFrame) {
    // The shortest MaxCallDuration the service takes, and key frames far apart once the service
    // takes the recorder's period, so that the last call's screen can be seen still.
    constexpr int kCallSeconds = 10, kCalls = 3;
    startRecording(60, kCallSeconds);
    const auto framesOf = [&](int call) {
        return CallFiles(m_recorderFolder.string()).frames(call, 0);
    };
    std::vector<XwdImage> screens;
    for (int call = 1; call < kCalls; ++call) {
        ASSERT_TRUE(eventually([&] { return framesOf(call).size() >= 10; })) << recorderText();
        m_desktop.startPainting({"--rectangles", "0"});
        ASSERT_TRUE(eventually([&] { return callStarts() == call + 1; }, 30s))
            << recorderText() << log();
        // Below the bar, the screen is as the call ended.
        const std::optional<XwdImage> screen = XwdImage::read(m_desktop.screenFile());
        ASSERT_TRUE(screen);
        screens.push_back(*screen);
        m_desktop.startPainting();
    }
    // The last call lasts until the service stops, however long the screen takes to be seen
    // still.
    m_maxCallSeconds = 300;
    command("config " + config(3, 60));
    ASSERT_TRUE(eventually([&] { return framesOf(kCalls).size() >= 10; })) << recorderText();
    const std::optional<XwdImage> screen = stillScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(callStarts(), kCalls) << recorderText();
    screens.push_back(*screen);
    stopService();
    expectCaseEncodings();
    const Rendering r = render();
    EXPECT_EQ(r.status, 0) << r.output << log();
    int notAlone = 0;
    for (int call = 1; call <= kCalls; ++call) {
        expectPlayedFromItsFirstKeyFrame(r, call);
        const std::vector<CallFrame> frames = framesOf(call);
        notAlone += !frames.empty() && !frames.front().key;
        ASSERT_EQ(r.lastFrames.count(call), 1u) << r.output;
        expectScreen(r.lastFrames.at(call), screens[static_cast<std::size_t>(call - 1)],
                     call < kCalls ? kBarRows : 0);
    }
    RecordProperty("calls_with_frames_before_their_key_frame", notAlone);
}

// The lossless encodings the service's client reads, each with DesktopSize as the service asks
// for it; Tight without a JPEG quality level is lossless. CopyRect has no case of its own: a
// helper sends it only for areas that moved, which nothing on the desk does, so a CopyRect case
// records Raw; every recording holds the service's own CopyRect (the empty update) all the same.
const Case kCases[] = {
    {"Raw", "0,-223", 32},     {"Raw", "0,-223", 16},     {"RRE", "2,-223", 32},
    {"RRE", "2,-223", 16},     {"CoRRE", "4,-223", 32},   {"CoRRE", "4,-223", 16},
    {"Hextile", "5,-223", 32}, {"Hextile", "5,-223", 16}, {"Zlib", "6,-223", 32},
    {"Zlib", "6,-223", 16},    {"Tight", "7,-223", 32},   {"Tight", "7,-223", 16},
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.name) + std::to_string(info.param.bitsPerPixel);
}

INSTANTIATE_TEST_SUITE_P(Encodings, CallRenderTest, ::testing::ValuesIn(kCases), caseName);

INSTANTIATE_TEST_SUITE_P(Encodings, LaterCallTest, ::testing::ValuesIn(kCases), caseName);

// The encodings whose decoders keep state between updates, one at each depth.
INSTANTIATE_TEST_SUITE_P(Encodings, SplitCallTest, ::testing::Values(kCases[8], kCases[11]),
                         caseName);

// The encodings whose decoders keep state between updates, and Hextile, which keeps none.
INSTANTIATE_TEST_SUITE_P(Encodings, KeyFrameTest,
                         ::testing::Values(kCases[6], kCases[8], kCases[9], kCases[10], kCases[11]),
                         caseName);

}  // namespace
