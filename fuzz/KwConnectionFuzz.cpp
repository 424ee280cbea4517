// Arbitrary recorder bytes at the client side: each input is what a recorder sends on one
// connection of the service's KWConnection, from the client-id record on. The connection runs its
// real bring-up (hello, client id, login request and response) and then its receive passes, which
// dispatch every record to KWConnection's own handlers (tokens, pings, configuration, claim
// response, call start and stop, file parts, notices) with the controller's callbacks set. When
// the first byte is odd a valid client id and login response come first, so inputs reach the
// handlers at once. The whole input is sent and the recorder's sending side closed before the
// connection reads, so every read ends. The recorder is 127.0.0.251:2023 (the fuzzer's own
// address), under a platform root of the fuzzer's own.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KwAgent/KWConnection.h"
#include "common/ByteOrder.h"
#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/TransportRecord.h"
#include "platform/win32.h"

namespace {

constexpr const char* kAddress = "127.0.0.251";
constexpr std::size_t kMaxInput = 32768;
const std::string kChannelId = "CH-1";

class Owner : public KWConnectionHost {
public:
    void addNamedSocket(const std::string&, SOCKET, bool) override {}
    void removeNamedSocket(bool, const std::string&) override {}
    void postEvent(std::uint16_t, const std::string&) override {}
    bool recorderSessionUp() const override { return true; }
    bool useRecorderTime() const override { return true; }
};

corvisan::RegistryKey settingsRoot() {
    return corvisan::RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan");
}

// The channel settings; written again when a claim response has changed the channel id.
void writeSettings() {
    corvisan::RegistryKey key = settingsRoot().subkey(L"orbexd");
    key.value(L"Host").setString(kAddress);
    key.value(L"id").setString(kChannelId);
    key.value(L"ChannelName").setString("Fuzz desk");
    key.value(L"Username").setString("svc");
    key.value(L"Password").setString("StoredText");
    key.value(L"DetectType").setDword(3);
}

struct Harness {
    std::string root;
    SOCKET listener = INVALID_SOCKET;
    Owner owner;

    ~Harness() {
        closesocket(listener);
        std::filesystem::remove_all(root);
    }
    Harness() {
        kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
        kw::LibraryOutput::setLogSink([](std::string_view, std::string_view, std::string_view) {});
        char folder[] = "/tmp/orbex-fuzz-XXXXXX";
        if (!mkdtemp(folder)) __builtin_trap();
        root = folder;
        setenv("ORBEX_PLATFORM_ROOT", folder, 1);
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        writeSettings();
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                   sizeof on);
        // Room for everything the connection sends back while nobody reads it.
        const int room = 1 << 20;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room),
                   sizeof room);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kw::RECORDER_PORT);
        a.sin_addr.s_addr = inet_addr(kAddress);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener, 4) != 0) {
            __builtin_trap();
        }
    }
};

void append(std::vector<std::uint8_t>& out, std::int32_t type, const std::uint8_t* payload,
            std::size_t size) {
    const auto header = kw::makeTransportHeader(type, 0, static_cast<std::uint32_t>(size));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload, payload + size);
}

// A client id and an accepted login response, as a recorder sends them.
std::vector<std::uint8_t> bringUp() {
    std::vector<std::uint8_t> out;
    std::uint8_t id[4];
    kw::LittleEndian::putS32(id, 0, 5);
    append(out, kw::RT_CLIENT_ID, id, sizeof id);
    kw::KwMsg model;
    model.setOwnId(0);
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE, 0);
    model.buildLoginResponse(msg, 1, "2.0.0", "Recorder");
    append(out, kw::RT_MSG, msg.data(), kw::LittleEndian::get32(msg, 2));
    return out;
}

void sendAll(SOCKET s, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = send(s, reinterpret_cast<const char*>(bytes.data()) + sent,
                           static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    if (size == 0 || size > kMaxInput) return 0;
    std::vector<std::uint8_t> stream;
    if ((data[0] & 1) != 0) stream = bringUp();
    stream.insert(stream.end(), data + 1, data + size);

    std::size_t seen = 0;
    auto connection = std::make_unique<KWConnection>(h.owner, settingsRoot());
    connection->setFilePartHandler([&](std::span<const std::uint8_t> m) { seen += m.size(); });
    connection->setCallStartHandler([&] { ++seen; });
    connection->setCallStopHandler([&] { ++seen; });
    connection->setQualityConfigHandler([&](std::span<const std::uint8_t> p) { seen += p.size(); });
    connection->setStreamTimeQuery([] { return kw::KWDateTime(); });

    if (connection->recConnectNonBlock() != KWConnection::STEP_DONE) __builtin_trap();
    const SOCKET recorder = accept(h.listener, nullptr, nullptr);
    if (recorder == INVALID_SOCKET) __builtin_trap();
    if (connection->sendInit() == KWConnection::STEP_DONE) {
        sendAll(recorder, stream);
        shutdown(recorder, SD_SEND);
        if (connection->getConfirm() == KWConnection::STEP_DONE &&
            connection->sendLogin() == KWConnection::STEP_DONE &&
            connection->getAuthResponse() == kw::KWMSG_SUCCESS) {
            for (int pass = 0; pass < 8 && connection->connected(); ++pass) {
                connection->receiveMessages();
            }
        }
    }
    const bool claimed = connection->channelId() != kChannelId;
    connection.reset();
    closesocket(recorder);
    if (claimed) writeSettings();
    static volatile std::size_t sink = 0;
    sink = sink + seen;
    return 0;
}
