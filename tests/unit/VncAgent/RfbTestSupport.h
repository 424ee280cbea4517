// Shared pieces of the RFB client tests: a host that records what the client tells the controller,
// a fixture with its own platform root and log file, the frame's bytes read back from its blocks,
// and builders of the helper's messages as hex for fake-helper scripts.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../tools/fake-helper/FakeHelper.h"
#include "../platform/TempPlatformRoot.h"
#include "Control/PerformanceCounters.h"
#include "MsgStream/Frame.h"
#include "VncAgent/RfbHost.h"
#include "VncAgent/RfbMsg.h"
#include "logging/FileLog.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace rfbtest {

class FakeHost : public RfbHost {
public:
    void addNamedSocket(const std::string& name, SOCKET socket, bool forWrite) override {
        (forWrite ? writeSockets : readSockets)[name] = socket;
    }
    void removeNamedSocket(bool forWrite, const std::string& name) override {
        if (forWrite && writeSockets.count(name)) {
            writeSockets.erase(name);
        } else {
            readSockets.erase(name);
        }
    }
    void addHelperBytes(std::uint32_t bytes) override { helperBytes += bytes; }
    void setIdleSeconds(std::uint32_t seconds) override { idleSeconds = seconds; }
    int bitsPerPixel() const override { return bpp; }
    std::vector<std::int32_t> encodings() const override { return encodingList; }
    bool acceptPeer(SOCKET) override { return peerAccepted; }
    std::wstring helperPassword() const override { return orbex::platform::fromUtf8(password); }

    std::map<std::string, SOCKET> readSockets, writeSockets;
    std::uint64_t helperBytes = 0;
    std::uint32_t idleSeconds = 0;
    int bpp = 32;
    std::vector<std::int32_t> encodingList{7, 5, 0};
    std::string password;
    bool peerAccepted = true;
};

class RfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        FileLog::setPath((m_root.path() / "orbexd").wstring());
    }

    std::string log() const {
        std::ifstream in(m_root.path() / "orbexd.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until every byte the helper has sent is read or waiting at the client. The query for
    // waiting bytes also finds a helper that has closed its end; the bytes still in the socket
    // behind those received ahead are asked of the socket itself.
    void settle(const fakehelper::FakeHelper& helper, RfbSocket& socket) {
        for (int i = 0; i < 300; ++i) {
            socket.bytesWaiting();
            u_long inKernel = 0;
            if (!socket.connected() || (ioctlsocket(socket.socket(), FIONREAD, &inKernel) == 0 &&
                                        host.helperBytes + inKernel >= helper.sent())) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void settle(const fakehelper::FakeHelper& helper, RfbMsg& msg) { settle(helper, msg.socket()); }

    // A counter's value; one that was never touched reads as 0.
    static std::int32_t counter(const char* name) {
        return PerformanceCounters::instance().add(0, name);
    }

    orbex::platform::test::TempPlatformRoot m_root;
    FakeHost host;
};

// The frame bytes of a frame, read back from the records of its blocks.
inline std::vector<std::uint8_t> frameBytes(const Frame& frame) {
    std::vector<std::uint8_t> out;
    const auto& blocks = frame.blocks();
    if (blocks.empty()) return out;
    auto le16 = [](const std::uint8_t* p) { return p[0] | p[1] << 8; };
    const std::uint8_t* first = blocks[0].data() + 46;
    if (first[0] == 3) {
        const int end = le16(first + 4);
        return {first + 11, first + end};
    }
    const std::uint8_t* last = blocks[blocks.size() - 1].data() + 46;
    const std::size_t n = last[4] | last[5] << 8 | last[6] << 16 | std::size_t{last[7]} << 24;
    for (std::size_t i = 0; i < blocks.size() && out.size() < n; ++i) {
        const std::uint8_t* p = blocks[i].data() + 46;
        std::size_t at = (i + 1 == blocks.size()) ? 8 : 0;
        if (i == 0) at += 8;
        const std::size_t take = std::min(1000 - at, n - out.size());
        out.insert(out.end(), p + at, p + at + take);
    }
    return out;
}

inline std::string be16(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline std::string rect(unsigned x, unsigned y, unsigned w, unsigned h, std::int32_t enc) {
    return be16(x) + be16(y) + be16(w) + be16(h) + be32(static_cast<std::uint32_t>(enc));
}
inline std::string update(unsigned rects, unsigned key = 0) {
    return "00" + std::string(key ? "01" : "00") + be16(rects);
}
inline std::string bytes(std::size_t n, unsigned value = 0xAB) {
    std::string s;
    char b[4];
    std::snprintf(b, sizeof b, "%02x", value & 0xFF);
    for (std::size_t i = 0; i < n; ++i) s += b;
    return s;
}
inline std::vector<std::uint8_t> unhex(const std::string& s) { return fakehelper::unhex(s); }

constexpr const char* kNoOp = "0000000000100010000000010000 0000";

}  // namespace rfbtest
