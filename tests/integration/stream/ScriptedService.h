// The service's core without its helper, for tests that run the runtime controller's loop in
// process against recorder-sim: a scripted helper link that pushes frames of known bytes into the
// message stream, a recording mode that always records, and a backlog control that never drops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Control/BacklogControl.h"
#include "Control/HelperLink.h"
#include "Control/RecordingModes.h"
#include "MsgStream/FrameWriter.h"
#include "MsgStream/MsgStream.h"
#include "MsgStream/MsgStreamHost.h"

namespace orbex::test {

using Bytes = std::vector<std::uint8_t>;

// Frame sizes cycle through the block layouts: one block, the single-block limits, exact fills,
// several blocks.
constexpr std::size_t kSizes[] = {24, 980, 981, 984, 992, 2500, 7000, 1, 4000};

inline Bytes frameBytes(int index) {
    Bytes v(kSizes[static_cast<std::size_t>(index) % std::size(kSizes)]);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 13 + index * 7);
    return v;
}

// Stands where the helper and its RFB connection will be: each pump pushes the frames the test
// asked for into the stream, the first after a key-frame request marked as a key frame.
class ScriptedHelper : public HelperLink, public MsgStreamHost {
public:
    void setStream(std::shared_ptr<MsgStream> stream) { m_stream = std::move(stream); }

    void setExecutablePath(const std::wstring&) override {}
    int status() override { return 1; }
    bool hasConnection() const override { return true; }
    bool hasProtocolClient() const override { return false; }
    bool socketConnected() const override { return true; }
    bool vncConnected() const override { return true; }
    int connectFailures() const override { return 0; }
    void clearConnectFailures() override {}
    void pump(bool recording) override {
        if (stopCall.exchange(false)) m_stream->stopCurrentCall();
        for (; recording && toPush > 0; --toPush) {
            const int index = pushedCount;
            auto frame = std::make_shared<Frame>();
            const bool key = m_keyPending.exchange(false);
            const Bytes bytes = frameBytes(index);
            {
                FrameWriter writer(*frame);
                writer.beginFrame(key, {0, 0, 1280, 1024}, 32);
                writer.write(bytes.data(), bytes.size());
                writer.finishFrame();
            }
            blocksPushed += static_cast<int>(frame->blockCount());
            m_stream->push(frame);
            {
                std::lock_guard lock(m_mutex);
                m_keys.push_back(key);
            }
            ++pushedCount;
        }
    }
    void requestUpdate(bool) override {}
    void requestIdleTime() override {}
    void sendEncodings() override {}
    void reconnect(bool) override {}
    void end() override {}

    void requestKeyFrame() override { m_keyPending = true; }
    void countFrameAdded() override {}
    double throttlePercentage() override { return 0; }

    std::vector<bool> keys() {
        std::lock_guard lock(m_mutex);
        return m_keys;
    }

    std::atomic<int> toPush{0};
    std::atomic<int> pushedCount{0};
    std::atomic<int> blocksPushed{0};
    std::atomic<bool> stopCall{false};

private:
    std::shared_ptr<MsgStream> m_stream;
    std::atomic<bool> m_keyPending{false};
    std::mutex m_mutex;
    std::vector<bool> m_keys;
};

// Always recording, nobody logged on (so the helper is not supervised); nothing else decided.
class AlwaysRecording : public RecordingModes {
public:
    bool recording() const override { return true; }
    bool someoneLoggedIn() const override { return false; }
    bool modeChangePending() const override { return false; }
    void setModeChangePending() override {}
    void onScreenDimensionChange() override {}
    void applyModeChange() override {}
    void processSessionEvents() override {}
    void splitCallWhenDue() override {}
    void onSuspend() override {}
    void onResume() override {}
    void onRemoteCallStart() override {}
    void onRemoteCallStop() override {}
    void changeQualityConfig(std::span<const std::uint8_t>) override {}
    void setLogonState(bool, const std::string&) override {}
    void setLockState(bool, const std::string&) override {}
    void onConsoleConnect(const std::string&) override {}
    void onConsoleDisconnect(const std::string&) override {}
};

// No backlog check: every frame the test pushes is to reach the recorder.
class NoBacklogControl : public BacklogControl {
public:
    std::int32_t dataBlocksPending() override { return 0; }
    void backlogControl(std::int32_t, FramePacing&) override {}
    void adjustToBandwidth(FramePacing&) override {}
    bool throttled() const override { return false; }
};

}  // namespace orbex::test
