// orbexd records a real desktop through the platform's service manager, with rfb-tap installed as
// its capture helper: the tap runs the real helper (x11vnc on an Xvfb display with moving
// content) behind the helper port and keeps every byte the helper sent. Every frame the recorder
// simulator received must be, byte for byte, one whole FramebufferUpdate of that stream, in the
// order the helper sent them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CallFiles.h"
#include "RecordingDesk.h"
#include "RfbServerStream.h"

namespace {

namespace fs = std::filesystem;
using orbex::test::contains;
using orbex::test::eventually;
using orbex::test::readText;
using Bytes = std::vector<std::uint8_t>;

// What the service makes itself when the screen stays still: a FramebufferUpdate of one
// rectangle that copies the top-left 16x16 square onto itself.
const Bytes kEmptyScreenUpdate = {0, 0, 0, 1, 0, 0, 0, 0, 0, 16, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0};

Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The recording desk with the tap installed as the capture helper; the tap finds the real helper
// and its output folder in the session's environment.
class TapIntegrationTest : public orbex::test::RecordingDesk {
protected:
    TapIntegrationTest() {
        fs::create_directories(m_tapFolder);
        fs::copy_file(RFB_TAP, m_install / "bin" / "orbexh.exe",
                      fs::copy_options::overwrite_existing);
    }

    // 32 bits per pixel in the settings and the recorder's configuration alike: the pixel format
    // never changes within a helper connection.
    void startTapped() {
        Setup setup;
        setup.recorderConfig = "det=3,fps=5,bpp=32";
        setup.bitsPerPixel = 32;
        setup.sessionEnvironment = {"RFB_TAP_HELPER=" + std::string(ORBEXH),
                                    "RFB_TAP_OUT=" + m_tapFolder.string()};
        start(setup);
        // A helper of another test may hold the helper port for a while; the service then starts
        // the tap again until it gets through.
        ASSERT_TRUE(recorderShows("CALL_START", std::chrono::seconds(60))) << log();
    }

    // The real helper behind the tap.
    std::vector<pid_t> realHelpers() const {
        std::vector<pid_t> real;
        for (const pid_t pid : helperProcesses()) {
            if (readText("/proc/" + std::to_string(pid) + "/comm") == "x11vnc\n") {
                real.push_back(pid);
            }
        }
        return real;
    }

    struct Update {
        int connection = 0;
        Bytes bytes;
    };

    // The FramebufferUpdates of every helper connection, connections in order, and what in the
    // tap's files breaks the protocol.
    std::vector<Update> helperUpdates(std::vector<std::string>& faults) const {
        std::vector<Update> updates;
        for (int k = 1;; ++k) {
            const fs::path server = m_tapFolder / ("tap-" + std::to_string(k) + ".bin");
            if (!fs::exists(server)) break;
            const Bytes bytes = readBytes(server);
            const Bytes client =
                readBytes(m_tapFolder / ("tap-" + std::to_string(k) + "-client.bin"));
            const auto formats =
                RfbServerStream::clientPixelFormats(client, RfbServerStream::securityTypeOf(bytes));
            if (formats.empty()) continue;  // the service never got past the handshake
            // A change of pixel format in the middle would leave open where the helper took it.
            if (!std::all_of(formats.begin(), formats.end(),
                             [&](const auto& format) { return format == formats.front(); })) {
                faults.push_back("connection " + std::to_string(k) + ": pixel format changed");
            }
            const RfbServerStream stream(bytes, std::span<const std::uint8_t, 16>(formats.front()));
            if (!stream.error().empty()) {
                faults.push_back("connection " + std::to_string(k) + ": " + stream.error());
            }
            for (const RfbServerStream::Message& m : stream.messages()) {
                if (m.type != 0) continue;
                updates.push_back(
                    {k, Bytes(bytes.begin() + static_cast<long>(m.offset),
                              bytes.begin() + static_cast<long>(m.offset + m.length))});
            }
        }
        return updates;
    }

    // The frames the recorder holds so far that are the helper's, not the service's own empty
    // updates.
    std::size_t recordedHelperFrames() const {
        std::size_t count = 0;
        for (const CallFrame& f :
             CallFiles(m_recorderFolder.string()).frames(0, kEmptyScreenUpdate.size())) {
            count += f.bytes != kEmptyScreenUpdate;
        }
        return count;
    }

    void stopService() {
        const auto stop = stopOrbexd();
        ASSERT_TRUE(contains(stop.output, kStopped)) << stop.output;
        m_serviceStarted = false;
        // The service ends the tap, and the real helper goes with it.
        EXPECT_TRUE(
            eventually([&] { return helperProcesses().empty(); }, std::chrono::seconds(10)));
    }

    struct Recording {
        std::size_t longestCall = 0;   // in frames
        std::size_t helperFrames = 0;  // frames that are not the service's own empty updates
        bool keyFrame = false;
        std::set<int> connections;  // the helper connections the frames came from
        std::size_t helperUpdates = 0;
        std::vector<std::string> faults;
    };

    // What the simulator received, matched against what the helper sent. Updates the service
    // read while it was not recording (before the call started, while the helper link was down)
    // are dropped, and blocks still queued when it stopped never left, so the recorder may miss
    // updates; it must never see one altered, cut, merged with another or out of order. The
    // empty updates the service makes itself are not the helper's.
    Recording recording() const {
        Recording r;
        const std::vector<CallFrame> frames = CallFiles(m_recorderFolder.string()).frames();
        std::map<int, std::size_t> framesPerCall;
        for (const CallFrame& f : frames) {
            ++framesPerCall[f.call];
            r.keyFrame = r.keyFrame || f.key;
            // The key flag is the second byte of the helper's update, passed on unchanged; the
            // helper sets it on the update that answers a full request.
            if (f.bytes.size() < 4 || f.key != (f.bytes[1] != 0)) {
                r.faults.push_back("call " + std::to_string(f.call) + " frame " +
                                   std::to_string(f.index) + ": no update, or a key flag of " +
                                   (f.key ? "1" : "0") + " that the update does not carry");
            }
        }
        for (const auto& [call, count] : framesPerCall) {
            r.longestCall = std::max(r.longestCall, count);
        }

        const std::vector<Update> updates = helperUpdates(r.faults);
        r.helperUpdates = updates.size();
        std::size_t next = 0;
        for (const CallFrame& f : frames) {
            if (f.bytes == kEmptyScreenUpdate) continue;
            ++r.helperFrames;
            std::size_t found = next;
            while (found < updates.size() && updates[found].bytes != f.bytes) ++found;
            if (found == updates.size()) {
                r.faults.push_back("call " + std::to_string(f.call) + " frame " +
                                   std::to_string(f.index) + " (" + std::to_string(f.bytes.size()) +
                                   " bytes) is no update of the helper after update " +
                                   std::to_string(next) + " of " + std::to_string(updates.size()));
                break;
            }
            r.connections.insert(updates[found].connection);
            next = found + 1;
        }
        return r;
    }

    // Checks what the simulator received against what the helper sent, once the service has
    // stopped.
    Recording checkRecording() {
        const Recording r = recording();
        EXPECT_NE(r.helperUpdates, 0u);
        for (const std::string& fault : r.faults) ADD_FAILURE() << fault;
        RecordProperty("recorded_helper_frames", static_cast<int>(r.helperFrames));
        RecordProperty("helper_updates", static_cast<int>(r.helperUpdates));
        return r;
    }

    fs::path m_tapFolder = m_root.path() / "tap";
};

TEST_F(TapIntegrationTest, EveryCallFrameIsAWholeUpdateOfTheHelperInItsOrder) {
    startTapped();
    // Twenty updates of the helper at the recorder, however long a busy machine takes for them.
    ASSERT_TRUE(eventually([&] { return recordedHelperFrames() >= 20; }, std::chrono::seconds(90)))
        << recorderText() << log();
    stopService();
    const Recording r = checkRecording();
    EXPECT_GE(r.longestCall, 20u);
    EXPECT_GE(r.helperFrames, 20u);
    EXPECT_TRUE(r.keyFrame);
}

// The helper dies in the middle of a call: the service starts it again and goes on recording (in
// the same call or a new one), with nothing of the old connection's updates mixed into the new
// one's.
TEST_F(TapIntegrationTest, RecordingGoesOnUnalteredAcrossAHelperRestart) {
    startTapped();
    ASSERT_TRUE(eventually([&] { return recordedHelperFrames() >= 5; }, std::chrono::seconds(60)))
        << recorderText() << log();
    const std::vector<pid_t> real = realHelpers();
    ASSERT_FALSE(real.empty());
    for (pid_t pid : real) kill(pid, SIGKILL);
    // The tap ends with it, and the service starts a new one 7 s after it saw the link fail.
    const auto handshakes = [&] {
        std::size_t count = 0;
        const std::string text = log();
        for (auto at = text.find("RFBConnection settings"); at != std::string::npos;
             at = text.find("RFBConnection settings", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return handshakes() >= 2; }, std::chrono::seconds(30))) << log();
    // Updates of the new connection at the recorder; matched against the tap's files only when
    // enough frames have come, at most once a second.
    ASSERT_TRUE(eventually(
        [&] {
            if (recordedHelperFrames() < 15) return false;
            if (recording().connections.size() >= 2) return true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return false;
        },
        std::chrono::seconds(60)))
        << recorderText() << log();
    stopService();
    const Recording r = checkRecording();
    EXPECT_GE(r.helperFrames, 15u);
    // Another test's service may knock at the helper port too; its connection has no frames.
    EXPECT_GE(r.connections.size(), 2u) << log();
}

}  // namespace
