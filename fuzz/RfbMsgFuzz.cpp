// Arbitrary helper bytes into the RFB client: each input is what a helper sends on one connection,
// after a valid handshake (or, when the first byte is odd, from the very first byte so that the
// handshake itself is fuzzed). The helper's end is a socketpair in this process: the whole input
// is written into it and its sending side closed before the client starts, so every read ends
// and no thread or TCP connection is needed per input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "PreloadedSocket.h"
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
    bool acceptPeer(SOCKET) override { return true; }
    std::wstring helperPassword() const override { return L"fuzz"; }
    int bpp = 32;
};

constexpr int kMaxInput = 32768;

const std::uint8_t kHandshake[] = {
    'R',  'F',  'B',  ' ',  '0', '0', '3', '.', '0', '0', '8', '\n',  // version
    0,    0,    0,    1,                                              // no authentication
    0x02, 0x80, 0x01, 0xE0,                                           // 640 x 480
    32,   24,   0,    1,    0,   255, 0,   255, 0,   255, 16,  8,
    0,    0,    0,    0,    0,   0,   0,   0};  // format, name 0

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    if (!started || size == 0 || size > kMaxInput) return 0;
    std::vector<std::uint8_t> stream;
    if ((data[0] & 1) == 0) stream.assign(kHandshake, kHandshake + sizeof kHandshake);
    stream.insert(stream.end(), data + 1, data + size);

    FuzzHost host;
    host.bpp = (data[0] >> 1) % 4 == 0   ? 8
               : (data[0] >> 1) % 4 == 1 ? 16
               : (data[0] >> 1) % 4 == 2 ? 32
                                         : 4;

    const PreloadedSocket helper = preloadedSocket(stream.data(), stream.size());
    if (helper.reader < 0) __builtin_trap();
    {
        RfbMsg msg(host, static_cast<SOCKET>(helper.reader));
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
    closeWriter(helper);
    return 0;
}
