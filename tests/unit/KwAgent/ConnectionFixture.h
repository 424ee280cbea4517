// The shared set-up of the recorder connection's unit tests: a platform root, the service's
// registry values, a fake controller, a setup-pipe server that collects the lines, and a scripted
// recorder on a loopback address of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "FakeRecorder.h"
#include "KwAgent/KWConnection.h"
#include "WinApi/win_registry.h"
#include "common/MsgReader.h"
#include "logging/FileLog.h"
#include "platform/win32.h"

using corvisan::RegistryKey;
using corvisan::RegistryValueIO;

// What the connection asks of its controller, recorded for the tests.
class FakeOwner : public KWConnectionHost {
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
    void postEvent(std::uint16_t code, const std::string& text) override {
        events.push_back(code);
        EXPECT_EQ(text, "");
    }
    bool recorderSessionUp() const override { return sessionUp; }
    bool useRecorderTime() const override { return recorderTime; }

    std::map<std::string, SOCKET> readSockets;
    std::map<std::string, SOCKET> writeSockets;
    std::vector<std::uint16_t> events;
    bool sessionUp = true;
    bool recorderTime = false;
};

// The wizard's side of the setup pipe: created before the connection opens it.
class PipeServer {
public:
    PipeServer()
        : m_pipe(CreateNamedPipeW(L"\\\\.\\pipe\\PHSetup", PIPE_ACCESS_INBOUND,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT, 1, 4096,
                                  4096, 0, nullptr)) {}
    ~PipeServer() { CloseHandle(m_pipe); }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Every message that arrived since the last call, one line each.
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        for (;;) {
            char buffer[1024];
            DWORD got = 0;
            if (!ReadFile(m_pipe, buffer, sizeof buffer, &got, nullptr)) break;
            result.emplace_back(buffer, got);
        }
        return result;
    }

private:
    HANDLE m_pipe;
};

struct ChannelValues {
    std::optional<std::string> host;  // none: the test's recorder
    std::string id = "CH-1";
    std::string channelName = "Front desk";
    std::string username = "svc";
    std::string password = "EnC0dedPassw0rd!";
    std::uint32_t detectType = 4;
    std::uint32_t maxCallDuration = 600;
    std::uint32_t inactivityTimeout = 120;
    std::optional<std::uint32_t> claimExisting;
    std::optional<std::string> legacySerial;
};

class ConnectionFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t kClientId = 5;

    // A loopback address of this test's own.
    static std::string ownAddress() { return ownLoopbackAddress(100, 100); }

    RegistryKey serviceKey() {
        return RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan").subkey(L"orbexd");
    }
    void writeValues(const ChannelValues& v) {
        RegistryKey key = serviceKey();
        auto text = [&](const wchar_t* name, const std::string& value) {
            key.value(name).setString(value);
        };
        text(L"Host", v.host.value_or(""));
        text(L"id", v.id);
        text(L"ChannelName", v.channelName);
        text(L"Username", v.username);
        text(L"Password", v.password);
        key.value(L"DetectType").setDword(v.detectType);
        key.value(L"MaxCallDuration").setDword(v.maxCallDuration);
        key.value(L"InactivityTimeout").setDword(v.inactivityTimeout);
        if (v.claimExisting) key.value(L"ClaimExistingChannel").setDword(*v.claimExisting);
        if (v.legacySerial) text(L"LegacySerial", *v.legacySerial);
    }
    std::optional<std::string> registryText(const wchar_t* name) {
        RegistryValueIO value = serviceKey().value(name);
        if (!value.queryString()) return std::nullopt;
        return value.getString();
    }

    // Writes the values and makes the connection (which opens the pipe).
    void makeConnection(ChannelValues values) {
        if (!values.host) values.host = recorder.address();
        writeValues(values);
        connection = std::make_unique<KWConnection>(
            owner, RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan"));
    }

    // Connect, hello and client id: the connection is ready to send its login.
    void connectAndConfirm() {
        ASSERT_EQ(connection->recConnectNonBlock(), 1);
        ASSERT_TRUE(recorder.accept());
        ASSERT_EQ(connection->sendInit(), 1);
        auto hello = recorder.read();
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->type, 2u);
        EXPECT_TRUE(hello->payload.empty());
        recorder.sendClientId(kClientId);
        ASSERT_EQ(connection->getConfirm(), 1);
    }

    // The whole bring-up with a usable channel id, ending logged in with an accepted login.
    void logIn() {
        connectAndConfirm();
        ASSERT_EQ(connection->sendLogin(), 1);
        ASSERT_FALSE(recorder.readMessage().empty());
        recorder.sendLoginResponse(1);
        ASSERT_EQ(connection->getAuthResponse(), kw::KWMSG_SUCCESS);
    }

    // Waits until the recorder's records have reached the connection, then one receive pass.
    void receive() {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(connection->mainSocket(), &readable);
        timeval wait{2, 0};
        select(0, &readable, nullptr, nullptr, &wait);
        connection->receiveMessages();
    }

    // The service's log: a file in the test's platform root from here on.
    void keepLog() {
        std::filesystem::create_directories(root.path() / "log");
        FileLog::setPath((root.path() / "log" / "Orbexd").wstring());
    }
    std::filesystem::path logFile() const { return root.path() / "log" / "Orbexd.log"; }
    // The log's lines, split at their line ends (CR LF) alone, each as its message (what follows
    // the location tag); a line not laid out as the writer lays them out is kept whole.
    std::vector<std::string> logMessages() const {
        std::ifstream in(logFile(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        std::vector<std::string> messages;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const std::size_t ids = line.find("] ");
            const std::size_t tagEnd = ids == std::string::npos ? ids : line.find(' ', ids + 2);
            messages.push_back(tagEnd == std::string::npos ? line : line.substr(tagEnd + 1));
            start = end + 2;
        }
        return messages;
    }

    orbex::platform::test::TempPlatformRoot root;
    FakeRecorder recorder{ownAddress()};
    FakeOwner owner;
    std::unique_ptr<PipeServer> pipe = std::make_unique<PipeServer>();
    std::unique_ptr<KWConnection> connection;
};
