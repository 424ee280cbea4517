// A recorder connection with scripted answers and a controller that counts what the stream asks
// of it, for the tests of frames, calls and the message stream. The connection keeps a journal of
// everything accepted, in order, so tests see exactly what the recorder would get.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "MsgStream/FrameWriter.h"
#include "MsgStream/MsgStreamConnection.h"
#include "MsgStream/MsgStreamHost.h"
#include "common/ByteOrder.h"
#include "common/KwMsgResult.h"
#include "common/MsgTypes.h"

class FakeStreamConnection : public MsgStreamConnection {
public:
    static constexpr std::int16_t kOwnId = 7;

    struct Sent {
        std::string what;  // "start", "block", "meta", "stop" or "other"
        std::vector<std::uint8_t> bytes;
        int result = 1;
    };

    FakeStreamConnection() { m_model.setOwnId(kOwnId); }

    std::recursive_mutex& connectionLock() override { return m_lock; }
    kw::KwMsg& messageModel() override { return m_model; }
    // Each block takes the next scripted answer, as if sent alone, until one is not 1.
    int writeDataBlocks(std::span<const std::span<std::uint8_t>> blocks,
                        std::size_t& written) override {
        written = 0;
        ++writeCalls;
        for (const auto block : blocks) {
            const int result = record("block", block, blockResults);
            if (result == 0) ++written;
            if (result != 1) return result;
            ++written;
        }
        return 1;
    }
    int sendMessage(std::span<std::uint8_t> message) override {
        const auto type = kw::LittleEndian::get16(message, 12);
        const auto cls = kw::LittleEndian::get16(message, 10);
        std::string what = "other";
        if (cls == kw::MSG_CLASS_REMOTE_GATEWAY && type == 2) what = "start";
        if (cls == kw::MSG_CLASS_REMOTE_GATEWAY && type == 3) what = "stop";
        if (cls == kw::MSG_CLASS_CHANNEL && type == 195) what = "meta";
        const auto length = kw::LittleEndian::get32(message, 2);
        return record(what, message.first(std::min<std::size_t>(length, message.size())),
                      messageResults);
    }
    void buildCallStart(std::span<std::uint8_t> message, std::uint32_t seconds,
                        std::uint32_t milliseconds) override {
        m_model.buildCallStart(message, seconds, milliseconds);
    }

    // What was accepted (result 1 or 0), in order.
    std::vector<Sent> accepted() const {
        std::vector<Sent> result;
        for (const Sent& s : journal) {
            if (s.result == 1 || s.result == 0) result.push_back(s);
        }
        return result;
    }
    // The accepted entries as a word list: "start", "block", ... for order checks.
    std::vector<std::string> acceptedKinds() const {
        std::vector<std::string> kinds;
        for (const Sent& s : accepted()) kinds.push_back(s.what);
        return kinds;
    }
    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        for (const Sent& s : accepted()) n += s.what == what ? 1 : 0;
        return n;
    }

    // Answers of the next attempts, first to last; 1 once they run out.
    std::deque<int> blockResults;
    std::deque<int> messageResults;
    std::vector<Sent> journal;
    int writeCalls = 0;

private:
    int record(const std::string& what, std::span<const std::uint8_t> bytes,
               std::deque<int>& results) {
        int result = 1;
        if (!results.empty()) {
            result = results.front();
            results.pop_front();
        }
        journal.push_back(
            Sent{what, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), result});
        return result;
    }

    std::recursive_mutex m_lock;
    kw::KwMsg m_model;
};

class FakeStreamHost : public MsgStreamHost {
public:
    void requestKeyFrame() override { ++keyFrameRequests; }
    void countFrameAdded() override { ++framesAdded; }
    double throttlePercentage() override { return throttle; }

    int keyFrameRequests = 0;
    int framesAdded = 0;
    double throttle = 12.5;
};

// A frame of exactly n data blocks (n >= 1), made the way the RFB client makes one.
inline std::shared_ptr<Frame> frameOfBlocks(std::size_t n) {
    auto frame = std::make_shared<Frame>();
    FrameWriter writer(*frame);
    writer.beginFrame(false, {0, 0, 640, 480}, 32);
    // The first block takes 992 bytes, each middle one 1000; 500 more leave room for the end
    // record.
    const std::size_t bytes = n == 1 ? 24 : 992 + 1000 * (n - 2) + 500;
    const std::vector<std::uint8_t> data(bytes, 0x5A);
    writer.write(data.data(), data.size());
    writer.finishFrame();
    writer.commit();
    return frame;
}
