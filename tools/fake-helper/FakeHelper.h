// A scripted RFB 3.3 server standing in for the capture helper, for protocol cases no real server
// produces (the key flag, the idle answer, message 210, bad security answers, every Tight variant).
// Header-only so that unit tests run it in-process on their own loopback port, and the fake-helper
// program runs the same engine from a script file. Sockets go through the platform's Winsock.
//
// Script: one step per line, '#' starts a comment.
//   handshake W H [BPP [PASSWORD]]  version, security (none, or VNC auth when a password is
//                                 given), ClientInit, ServerInit of W x H, SetPixelFormat and
//                                 SetEncodings read
//   send HEX...                   bytes to the client (blanks between hex digits are ignored)
//   expect HEX...                 reads as many bytes and records a failure when they differ
//   recv N                        reads N bytes
//   recvencodings                 reads one SetEncodings message of any length
//   auth PASSWORD [RESULT]        security type 2, a challenge, checks the response; sends RESULT
//                                 (default: 0 when the response is right, else 1)
//   fill N HEX                    N bytes of the value HEX to the client (a large update's data)
//   await FILE                    waits until FILE exists (the test says when to go on)
//   pause MS                      waits MS milliseconds of real time
//   close                         closes the connection
//   hold                          keeps the connection open until the client closes it
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VncAgent/vncDes.h"
#include "platform/win32.h"

namespace fakehelper {

inline std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c == ' ' || c == '\t') {
            continue;
        } else {
            throw std::invalid_argument("bad hex digit in script");
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in script");
    return out;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The VNC authentication response of a password to a challenge.
inline std::vector<std::uint8_t> vncResponse(const std::string& password,
                                             const std::uint8_t challenge[16]) {
    std::uint8_t key[8] = {};
    std::memcpy(key, password.data(), std::min<std::size_t>(password.size(), 8));
    vncDes::setKey(key);
    std::vector<std::uint8_t> out(16);
    vncDes::encryptBlock(challenge, out.data());
    vncDes::encryptBlock(challenge + 8, out.data() + 8);
    return out;
}

class FakeHelper {
public:
    // Listens on address:port (port 0: any free port) and runs the script for one client.
    FakeHelper(std::string script, const std::string& address = "127.0.0.1", int port = 0)
        : m_script(std::move(script)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // A helper started again on its fixed port must not wait for the old connections to end.
        const int reuse = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                   sizeof reuse);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listen, 1) != 0) {
            closesocket(m_listen);
            throw std::runtime_error("fake helper cannot listen");
        }
        int len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~FakeHelper() {
        stop();
        if (m_listen != INVALID_SOCKET) closesocket(m_listen);
    }
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    // Waits until the script has ended.
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    void stop() {
        m_stop = true;
        join();
        closeClient();
    }
    // Runs the script on the calling thread (the program's use).
    void run() {
        try {
            if (!accept()) return fail("no client connected");
            std::istringstream lines(m_script);
            std::string line;
            while (!m_stop && std::getline(lines, line)) {
                if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
                std::istringstream words(line);
                std::string op;
                if (!(words >> op)) continue;
                std::string rest;
                std::getline(words, rest);
                if (!runStep(op, rest)) break;
            }
        } catch (const std::exception& e) {
            fail(e.what());
        }
        m_done = true;
    }

    bool done() const { return m_done; }
    // Bytes sent to the client so far.
    std::size_t sent() const { return m_sent; }
    std::vector<std::string> failures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    // Every byte the client sent, in order.
    std::vector<std::uint8_t> received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    // Waits up to 50 ms for the socket to become readable.
    static bool readable(SOCKET s) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval t{0, 50000};
        return select(0, &set, nullptr, nullptr, &t) > 0;
    }

    bool accept() {
        for (int waited = 0; waited < 10000 && !m_stop; waited += 50) {
            if (readable(m_listen)) {
                m_client = ::accept(m_listen, nullptr, nullptr);
                return m_client != INVALID_SOCKET;
            }
        }
        return false;
    }

    void closeClient() {
        if (m_client != INVALID_SOCKET) {
            closesocket(m_client);
            m_client = INVALID_SOCKET;
        }
    }

    void fail(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back(what);
    }

    void sendBytes(const std::vector<std::uint8_t>& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const int n = ::send(m_client, reinterpret_cast<const char*>(bytes.data()) + at,
                                 static_cast<int>(bytes.size() - at), 0);
            if (n <= 0) throw std::runtime_error("send to client failed");
            at += static_cast<std::size_t>(n);
            m_sent += static_cast<std::size_t>(n);
        }
    }

    void fill(std::uint64_t count, std::uint8_t value) {
        const std::vector<std::uint8_t> piece(65536, value);
        while (count > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, piece.size()));
            sendBytes(n == piece.size() ? piece : std::vector<std::uint8_t>(n, value));
            count -= n;
        }
    }

    std::vector<std::uint8_t> recvBytes(std::size_t count) {
        std::vector<std::uint8_t> out(count);
        std::size_t at = 0;
        int idle = 0;
        while (at < count) {
            if (m_stop) throw std::runtime_error("stopped while reading");
            if (!readable(m_client)) {
                if (++idle > 200) throw std::runtime_error("client sent nothing for 10 s");
                continue;
            }
            const int n = ::recv(m_client, reinterpret_cast<char*>(out.data()) + at,
                                 static_cast<int>(count - at), 0);
            if (n <= 0) throw std::runtime_error("client closed while the script read");
            at += static_cast<std::size_t>(n);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.insert(m_received.end(), out.begin(), out.end());
        return out;
    }

    static void put16(std::vector<std::uint8_t>& v, unsigned x) {
        v.push_back(static_cast<std::uint8_t>(x >> 8));
        v.push_back(static_cast<std::uint8_t>(x));
    }
    static void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        put16(v, x >> 16);
        put16(v, x & 0xFFFF);
    }

    void auth(const std::string& password, int result) {
        std::vector<std::uint8_t> m;
        put32(m, 2);
        std::uint8_t challenge[16];
        for (int i = 0; i < 16; ++i) challenge[i] = static_cast<std::uint8_t>(0x30 + i * 11);
        m.insert(m.end(), challenge, challenge + 16);
        sendBytes(m);
        const auto response = recvBytes(16);
        const bool right = response == vncResponse(password, challenge);
        if (result < 0) result = right ? 0 : 1;
        m.clear();
        put32(m, static_cast<std::uint32_t>(result));
        sendBytes(m);
    }

    void hold() {
        char buffer[4096];
        while (!m_stop && m_client != INVALID_SOCKET) {
            if (!readable(m_client)) continue;
            const int n = ::recv(m_client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.insert(m_received.end(), buffer, buffer + n);
        }
    }

    void recvEncodings() {
        const auto head = recvBytes(4);
        recvBytes(4u * (head[2] << 8 | head[3]));
    }

    bool runStep(const std::string& op, const std::string& rest) {
        std::istringstream args(rest);
        if (op == "send") {
            sendBytes(unhex(rest));
        } else if (op == "expect") {
            const auto want = unhex(rest);
            const auto got = recvBytes(want.size());
            if (got != want) fail("expected " + hex(want) + " got " + hex(got));
        } else if (op == "recv") {
            std::size_t n = 0;
            args >> n;
            recvBytes(n);
        } else if (op == "recvencodings") {
            recvEncodings();
        } else if (op == "auth") {
            std::string password;
            int result = -1;
            args >> password >> result;
            auth(password, result);
        } else if (op == "handshake") {
            unsigned w = 0, h = 0, bpp = 32;
            std::string password;
            args >> w >> h >> bpp >> password;
            handshake(w, h, bpp, password);
        } else if (op == "fill") {
            std::uint64_t n = 0;
            std::string value;
            args >> n >> value;
            fill(n, unhex(value).at(0));
        } else if (op == "await") {
            std::string file;
            args >> file;
            while (!m_stop && !std::ifstream(file)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else if (op == "pause") {
            int ms = 0;
            args >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (op == "close") {
            closeClient();
        } else if (op == "hold") {
            hold();
        } else {
            fail("unknown script step " + op);
            return false;
        }
        return true;
    }

    void handshake(unsigned w, unsigned h, unsigned bpp, const std::string& password) {
        const std::string version = "RFB 003.003\n";
        sendBytes({version.begin(), version.end()});
        const auto answer = recvBytes(12);
        if (std::string(answer.begin(), answer.end()) != version) fail("client version");
        if (password.empty()) {
            sendBytes({0, 0, 0, 1});
        } else {
            auth(password, -1);
        }
        recvBytes(1);
        std::vector<std::uint8_t> init;
        put16(init, w);
        put16(init, h);
        const std::uint8_t format[16] = {
            static_cast<std::uint8_t>(bpp), 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
        init.insert(init.end(), format, format + 16);
        put32(init, 4);
        for (char c : std::string("fake")) init.push_back(static_cast<std::uint8_t>(c));
        sendBytes(init);
        recvBytes(20);
        recvEncodings();
    }

    std::string m_script;
    SOCKET m_listen = INVALID_SOCKET;
    SOCKET m_client = INVALID_SOCKET;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<std::size_t> m_sent{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_failures;
    std::vector<std::uint8_t> m_received;
};

}  // namespace fakehelper
