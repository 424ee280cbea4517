// Arbitrary helper bytes into the RFB client: each input is what a helper sends on one connection,
// after a valid handshake (or, when the first byte is odd, from the very first byte so that the
// handshake itself is fuzzed). The helper's end is closed after the input, so every read ends.
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "VncAgent/RfbMsg.h"
#include "platform/win32.h"

namespace {

class FuzzHost : public RfbHost {
public:
    void addNamedSocket(const std::string&, SOCKET, bool) override {}
    void removeNamedSocket(bool, const std::string&) override {}
    void addHelperBytes(std::uint32_t) override {}
    void setIdleSeconds(std::uint32_t) override {}
    int bitsPerPixel() const override { return bpp; }
    std::vector<std::int32_t> encodings() const override { return {7, 5, 6, 2, 4, 1, 0}; }
    std::string helperPassword() const override { return "fuzz"; }
    int bpp = 32;
};

SOCKET listener() {
    static SOCKET s = [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(l, 4);
        return l;
    }();
    return s;
}

std::string listenerPort() {
    sockaddr_in a{};
    int len = sizeof a;
    getsockname(listener(), reinterpret_cast<sockaddr*>(&a), &len);
    return std::to_string(ntohs(a.sin_port));
}

const std::uint8_t kHandshake[] = {
    'R',  'F',  'B',  ' ',  '0', '0', '3', '.', '0', '0', '8', '\n',  // version
    0,    0,    0,    1,                                              // no authentication
    0x02, 0x80, 0x01, 0xE0,                                           // 640 x 480
    32,   24,   0,    1,    0,   255, 0,   255, 0,   255, 16,  8,
    0,    0,    0,    0,    0,   0,   0,   0};  // format, name 0

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string port = listenerPort();
    if (size == 0 || size > 32768) return 0;
    std::vector<std::uint8_t> stream;
    if ((data[0] & 1) == 0) stream.assign(kHandshake, kHandshake + sizeof kHandshake);
    stream.insert(stream.end(), data + 1, data + size);

    FuzzHost host;
    host.bpp = (data[0] >> 1) % 4 == 0   ? 8
               : (data[0] >> 1) % 4 == 1 ? 16
               : (data[0] >> 1) % 4 == 2 ? 32
                                         : 4;

    // The client connects in its constructor; the listener's backlog holds the connection until
    // it is accepted here, and the whole input is queued for it before the handshake begins.
    SOCKET helper = INVALID_SOCKET;
    std::thread accepting([&] {
        helper = accept(listener(), nullptr, nullptr);
        if (helper == INVALID_SOCKET) return;
        std::size_t at = 0;
        while (at < stream.size()) {
            const int n = send(helper, reinterpret_cast<const char*>(stream.data()) + at,
                               static_cast<int>(stream.size() - at), 0);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        shutdown(helper, SD_SEND);
    });
    {
        RfbMsg msg(host, "127.0.0.1", port);
        try {
            for (int i = 0; i < 10000 && msg.socket().connected(); ++i) {
                if (i % 3 == 0) msg.requestUpdate(i % 2 == 0);
                msg.readMessage();
            }
        } catch (const RfbMsg::UnknownRfbMsgPushBack&) {
        } catch (const RfbMsg::StreamCorruptedError&) {
        } catch (const RfbMsg::BadEncodingStateError&) {
        } catch (const RfbMsg::ScreenDimChangedPushBack&) {
        } catch (const RfbSocket::ClientDisconnectedPushBack&) {
        }
    }
    accepting.join();
    if (helper != INVALID_SOCKET) closesocket(helper);
    return 0;
}
