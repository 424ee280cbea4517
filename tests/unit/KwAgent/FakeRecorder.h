// A scripted recorder for the recorder connection's unit tests: it listens on port 2023 of one
// loopback address of the test's own, accepts the service's connection, and reads and writes
// transport records byte for byte, so that tests see exactly what the connection sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "common/KwMsg.h"
#include "platform/win32.h"

struct Record {
    std::uint32_t type = 0;
    std::uint32_t sender = 0;
    std::vector<std::uint8_t> payload;
};

// A loopback address 127.x.y.z of the running test case's own, with x from `from` to
// from + count - 1: from its suite and name, so that cases running at the same time listen on
// different addresses, and from its process, so that the same case run by another job on the
// machine at the same time listens elsewhere too.
inline std::string ownLoopbackAddress(int from, int count) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::size_t h =
        std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name() + "." +
                                 std::to_string(GetCurrentProcessId()));
    return "127." + std::to_string(from + static_cast<int>(h % count)) + "." +
           std::to_string((h >> 8) % 256) + "." + std::to_string(1 + (h >> 16) % 254);
}

class FakeRecorder {
public:
    static constexpr std::uint16_t kPort = 2023;

    explicit FakeRecorder(const std::string& address) : m_address(address) {
        // The recorder numbers its messages as client 0.
        m_model.setOwnId(0);
        WSADATA data;
        WSAStartup(0x0202, &data);
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                   sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            listen(m_listen, 4) != 0) {
            throw std::runtime_error("cannot listen on " + address);
        }
    }
    ~FakeRecorder() {
        dropClient();
        closesocket(m_listen);
    }
    FakeRecorder(const FakeRecorder&) = delete;
    FakeRecorder& operator=(const FakeRecorder&) = delete;

    bool accept(int timeoutMs = 5000) {
        if (!readable(m_listen, timeoutMs)) return false;
        m_client = ::accept(m_listen, nullptr, nullptr);
        return m_client != INVALID_SOCKET;
    }
    void dropClient() {
        if (m_client != INVALID_SOCKET) closesocket(m_client);
        m_client = INVALID_SOCKET;
    }

    // The next record, or nothing when none arrives within the time.
    std::optional<Record> read(int timeoutMs = 5000) {
        std::uint8_t header[16];
        if (!readExactly(header, sizeof header, timeoutMs)) return std::nullopt;
        Record record;
        record.type = LE::get32(header, 0);
        record.sender = LE::get32(header, 4);
        record.payload.resize(LE::get32(header, 8));
        if (!readExactly(record.payload.data(), record.payload.size(), timeoutMs)) {
            return std::nullopt;
        }
        return record;
    }
    // The next message record (type 50), skipping nothing: another type fails the test's check.
    std::vector<std::uint8_t> readMessage(int timeoutMs = 5000) {
        auto record = read(timeoutMs);
        if (!record || record->type != 50) return {};
        return record->payload;
    }
    // Nothing more arrives within the time.
    bool quiet(int timeoutMs = 200) { return !readable(m_client, timeoutMs); }

    void send(std::uint32_t type, const std::vector<std::uint8_t>& payload,
              std::optional<std::uint32_t> length = std::nullopt) {
        std::vector<std::uint8_t> bytes(16 + payload.size());
        LE::put32(bytes, 0, type);
        LE::put32(bytes, 4, 0);
        LE::put32(bytes, 8, length.value_or(static_cast<std::uint32_t>(payload.size())));
        LE::put32(bytes, 12, 0xFFFFFFFF);
        std::copy(payload.begin(), payload.end(), bytes.begin() + 16);
        sendRaw(bytes);
    }
    void sendRaw(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = ::send(m_client, reinterpret_cast<const char*>(bytes.data()) + sent,
                                 static_cast<int>(bytes.size() - sent), 0);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void sendClientId(std::int32_t id) {
        std::vector<std::uint8_t> payload(4);
        LE::putS32(payload, 0, id);
        send(3, payload);
    }
    // A message built on the recorder's own message model, cut to its declared length.
    template <class Build>
    void sendMessage(Build build) {
        std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE, 0);
        build(m_model, std::span<std::uint8_t>(msg));
        msg.resize(LE::get32(msg, 2));
        send(50, msg);
    }
    void sendLoginResponse(std::int32_t result) {
        sendMessage([&](kw::KwMsg& m, std::span<std::uint8_t> msg) {
            m.buildLoginResponse(msg, result, "2.0.0", "Recorder");
        });
    }

    const std::string& address() const { return m_address; }
    // The service's end of the connection as the recorder sees it.
    std::string peerAddress() const {
        sockaddr_in peer{};
        int size = sizeof peer;
        getpeername(m_client, reinterpret_cast<sockaddr*>(&peer), &size);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        return text;
    }

private:
    using LE = kw::LittleEndian;

    static bool readable(SOCKET s, int timeoutMs) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        return select(0, &set, nullptr, nullptr, &wait) == 1;
    }
    bool readExactly(std::uint8_t* into, std::size_t count, int timeoutMs) {
        std::size_t have = 0;
        while (have < count) {
            if (!readable(m_client, timeoutMs)) return false;
            const int got = ::recv(m_client, reinterpret_cast<char*>(into) + have,
                                   static_cast<int>(count - have), 0);
            if (got <= 0) return false;
            have += static_cast<std::size_t>(got);
        }
        return true;
    }

    std::string m_address;
    SOCKET m_listen = INVALID_SOCKET;
    SOCKET m_client = INVALID_SOCKET;
    kw::KwMsg m_model;
};
