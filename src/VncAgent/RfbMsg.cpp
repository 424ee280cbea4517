#include "VncAgent/RfbMsg.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "Control/PerformanceCounters.h"
#include "VncAgent/HelperPassword.h"
#include "VncAgent/vncDes.h"
#include "common/ByteOrder.h"
#include "logging/FileLog.h"

namespace {

using BE = kw::ByteOrder<std::endian::big>;

// Thrown inside an update when the helper stops sending part-way; the stream is then out of step.
struct IncompleteRead {};

constexpr std::int32_t kEncodingRaw = 0;
constexpr std::int32_t kEncodingCopyRect = 1;
constexpr std::int32_t kEncodingRre = 2;
constexpr std::int32_t kEncodingCoRre = 4;
constexpr std::int32_t kEncodingHextile = 5;
constexpr std::int32_t kEncodingZlib = 6;
constexpr std::int32_t kEncodingTight = 7;
constexpr std::int32_t kEncodingLastRect = -224;
constexpr std::int32_t kEncodingDesktopSize = -223;
constexpr std::int32_t kEncodingCursorRich = -239;
constexpr std::int32_t kEncodingCursorX = -240;
constexpr std::int32_t kEncodingCursorPos = -232;

constexpr std::uint8_t kMsgFramebufferUpdate = 0;
constexpr std::uint8_t kMsgSetColourMapEntries = 1;
constexpr std::uint8_t kMsgBell = 2;
constexpr std::uint8_t kMsgServerCutText = 3;
constexpr std::uint8_t kMsgHelper210 = 210;

// Room that compression may add over the raw pixels of a rectangle (stream headers, flushes);
// anything larger than raw + raw / 8 + this is not a real rectangle.
constexpr std::uint64_t kCompressionMargin = 4096;
// JPEG is no compression of the raw pixels: noisy content (a photo, a video) takes more bytes than
// the pixels at 16 or 32 bits. The encoder's own bound is 6 bytes a pixel of the rectangle padded
// to whole 16x16 blocks, and the headers.
constexpr std::uint64_t kJpegHeaderBytes = 2048;

constexpr std::uint8_t kNoOpRect[RfbMsg::kNoOpRectSize] = {0, 0, 0, 0, 0, 16, 0, 16,
                                                           0, 0, 0, 1, 0, 0,  0, 0};

std::uint64_t compressedLimit(std::uint64_t raw) { return raw + raw / 8 + kCompressionMargin; }
std::uint64_t jpegLimit(std::uint64_t width, std::uint64_t height) {
    return (width + 15) / 16 * 16 * ((height + 15) / 16 * 16) * 6 + kJpegHeaderBytes;
}

// The bytes one frame may take: what its whole screen needs raw with the margin compression may
// add, or as JPEG, whichever is more, and a header (with JPEG headers) per rectangle. A helper that
// sends more is not sending its screen, and the frame must not grow with it.
class FrameBudget {
public:
    FrameBudget(const FrameWriter::ScreenRect& screen, unsigned bitsPerPixel, std::uint16_t rects)
        : m_limit(4 +
                  std::max(compressedLimit(std::uint64_t{screen.width} * screen.height *
                                           ((bitsPerPixel + 7u) / 8u)),
                           jpegLimit(screen.width, screen.height)) +
                  std::uint64_t{rects} * (RfbMsg::kNoOpRectSize + kJpegHeaderBytes)) {}

    void take(std::size_t n) {
        m_used += n;
        if (m_used > m_limit) {
            LOG_WARNING("Frame too large: more than %llu bytes for its screen",
                        static_cast<unsigned long long>(m_limit));
            throw RfbMsg::StreamCorruptedError(FILELOG_LOCATION);
        }
    }

private:
    std::uint64_t m_limit;
    std::uint64_t m_used = 0;
};

void count(const char* name) { PerformanceCounters::instance().add(1, name); }

std::string escaped(const char* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += FileLog::format("\\x%02x", c);
        }
    }
    return out;
}

// Reads the fields of one rectangle from the socket and passes them on to the frame, or only
// consumes them when the rectangle stands in the frame as the no-op record.
class RectReader {
public:
    RectReader(RfbSocket& socket, FrameWriter* out, FrameBudget* budget = nullptr)
        : m_socket(socket), m_out(out), m_budget(budget) {}

    void read(void* buffer, std::size_t n) {
        if (!m_socket.read(buffer, n)) throw IncompleteRead{};
    }
    void emit(const void* buffer, std::size_t n) {
        if (!m_out) return;
        if (m_budget) m_budget->take(n);
        m_out->write(buffer, n);
    }
    std::uint8_t u8() {
        std::uint8_t v;
        read(&v, 1);
        emit(&v, 1);
        return v;
    }
    std::uint32_t u32() {
        std::uint8_t b[4];
        read(b, 4);
        emit(b, 4);
        return BE::get32(b, 0);
    }
    // The bytes received ahead of the reads, in place.
    std::span<const char> ahead() const { return m_socket.ahead(); }
    // Passes the bytes on from where the socket received them.
    void copy(std::uint64_t n) {
        while (n > 0) {
            const auto bytes = m_socket.readInPlace(
                static_cast<std::size_t>(std::min<std::uint64_t>(n, RfbSocket::kReadAhead)));
            if (bytes.empty()) throw IncompleteRead{};
            emit(bytes.data(), bytes.size());
            n -= bytes.size();
        }
    }
    // Tight's compact length: one to three bytes, copied as read.
    std::uint32_t compactLength() {
        std::uint8_t b = u8();
        std::uint32_t value = b & 0x7F;
        if (b & 0x80) {
            b = u8();
            value |= std::uint32_t{b & 0x7Fu} << 7;
            if (b & 0x80) value |= std::uint32_t{u8()} << 14;
        }
        return value;
    }

private:
    RfbSocket& m_socket;
    FrameWriter* m_out;
    FrameBudget* m_budget;
};

struct Rect {
    std::uint16_t x, y, width, height;
    std::int32_t encoding;
    std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

void skip(RfbSocket& socket, std::uint64_t n) { RectReader(socket, nullptr).copy(n); }

void subrectTooLarge(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    LOG_WARNING("subrect too large x,y,w,h : %d,%d,%d,%d", static_cast<int>(x), static_cast<int>(y),
                static_cast<int>(w), static_cast<int>(h));
    throw RfbMsg::StreamCorruptedError(FILELOG_LOCATION);
}

// RRE and CoRRE: a count, a background pixel and the subrectangles, each checked against the
// rectangle before it goes into the frame.
void copyRre(RectReader& in, const Rect& r, std::uint64_t bpp, bool compact) {
    std::uint8_t n[4];
    in.read(n, 4);
    const std::uint32_t count = BE::get32(n, 0);
    if (count > r.pixels()) {
        LOG_WARNING("Too many subrects: %u for %ux%u", count, unsigned{r.width},
                    unsigned{r.height});
        throw RfbMsg::StreamCorruptedError(FILELOG_LOCATION);
    }
    in.emit(n, 4);
    in.copy(bpp);
    const std::size_t geometry = compact ? 4 : 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        in.copy(bpp);
        std::uint8_t g[8];
        in.read(g, geometry);
        const std::uint32_t x = compact ? g[0] : BE::get16(g, 0);
        const std::uint32_t y = compact ? g[1] : BE::get16(g, 2);
        const std::uint32_t w = compact ? g[2] : BE::get16(g, 4);
        const std::uint32_t h = compact ? g[3] : BE::get16(g, 6);
        if (w > r.width || h > r.height) subrectTooLarge(x, y, w, h);
        in.emit(g, geometry);
    }
}

// The tiles of a Hextile rectangle: 16x16, row by row from the top, left to right, those of the
// last row and column as high or wide as what is left.
class TileWalk {
public:
    // A rectangle of no width has no tiles, whatever its height.
    explicit TileWalk(const Rect& r) : m_width(r.width), m_height(r.width == 0 ? 0 : r.height) {}
    bool done() const { return m_y >= m_height; }
    std::uint32_t pixels() const {
        return std::min<std::uint32_t>(16, m_width - m_x) *
               std::min<std::uint32_t>(16, m_height - m_y);
    }
    void next() {
        m_x += 16;
        if (m_x >= m_width) {
            m_x = 0;
            m_y += 16;
        }
    }

private:
    std::uint32_t m_width, m_height;
    std::uint32_t m_x = 0, m_y = 0;
};

// The length of the tile at the start of bytes, or 0 when bytes do not hold it whole.
std::size_t tileLength(std::span<const char> bytes, std::uint64_t bpp, std::uint32_t pixels) {
    if (bytes.empty()) return 0;
    const auto sub = static_cast<std::uint8_t>(bytes[0]);
    std::uint64_t n = 1;
    if (sub & 0x01) {
        n += bpp * pixels;
    } else {
        if (sub & 0x02) n += bpp;
        if (sub & 0x04) n += bpp;
        if (sub & 0x08) {
            if (bytes.size() <= n) return 0;
            const auto c = static_cast<std::uint8_t>(bytes[n]);
            n += 1 + std::uint64_t{c} * ((sub & 0x10) ? bpp + 2 : 2);
        }
    }
    return n <= bytes.size() ? static_cast<std::size_t>(n) : 0;
}

// One tile field by field, waiting for what has not arrived yet.
void copyTile(RectReader& in, std::uint32_t pixels, std::uint64_t bpp) {
    const std::uint8_t sub = in.u8();
    if (sub & 0x01) {
        in.copy(bpp * pixels);
        return;
    }
    if (sub & 0x02) in.copy(bpp);
    if (sub & 0x04) in.copy(bpp);
    if (sub & 0x08) {
        const std::uint8_t c = in.u8();
        in.copy(std::uint64_t{c} * ((sub & 0x10) ? bpp + 2 : 2));
    }
}

// The tiles that the bytes received ahead hold whole are measured in place and pass on in one
// piece, so a tile costs a look at its few length fields rather than a read and a write of each;
// only a tile that runs past the received bytes is read field by field.
void copyHextile(RectReader& in, const Rect& r, std::uint64_t bpp) {
    TileWalk tiles(r);
    while (!tiles.done()) {
        const std::span<const char> ahead = in.ahead();
        std::size_t run = 0;
        while (!tiles.done()) {
            const std::size_t n = tileLength(ahead.subspan(run), bpp, tiles.pixels());
            if (n == 0) break;
            run += n;
            tiles.next();
        }
        if (run > 0) {
            in.copy(run);
            continue;
        }
        copyTile(in, tiles.pixels(), bpp);
        tiles.next();
    }
}

// A length from the helper that no real rectangle of this size can need ends the link.
void checkLength(std::uint64_t length, std::uint64_t limit, std::uint64_t raw) {
    if (length > limit) {
        LOG_WARNING("Compressed data too large: %llu for %llu raw bytes",
                    static_cast<unsigned long long>(length), static_cast<unsigned long long>(raw));
        throw RfbMsg::StreamCorruptedError(FILELOG_LOCATION);
    }
}
void checkCompressed(std::uint64_t length, std::uint64_t raw) {
    checkLength(length, compressedLimit(raw), raw);
}

void copyZlib(RectReader& in, const Rect& r, std::uint64_t bpp) {
    std::uint8_t n[4];
    in.read(n, 4);
    const std::uint32_t length = BE::get32(n, 0);
    checkCompressed(length, bpp * r.pixels());
    in.emit(n, 4);
    in.copy(length);
}

void copyTight(RectReader& in, const Rect& r, std::uint64_t bpp, unsigned bitsPerPixel) {
    const unsigned type = in.u8() >> 4;
    if (type == 8) {
        in.copy(bpp);
        return;
    }
    if (type == 9) {
        if (bitsPerPixel <= 8) {
            LOG_WARNING("JPEG encoding is not supported at 8bpp or 4bpp under tight");
            throw RfbMsg::BadEncodingStateError(FILELOG_LOCATION);
        }
        const std::uint32_t length = in.compactLength();
        checkLength(length, jpegLimit(r.width, r.height), bpp * r.pixels());
        in.copy(length);
        return;
    }
    if (type > 9) {
        LOG_ERROR("Invalid tight sub encoding 0x%0x", type);
        throw RfbMsg::BadEncodingStateError(FILELOG_LOCATION);
    }
    std::uint64_t bits = bitsPerPixel;
    if (type & 0x04) {
        const std::uint8_t filter = in.u8();
        if (filter == 1) {
            std::uint8_t colours;
            in.read(&colours, 1);
            if (colours == 0) {
                LOG_ERROR("Error receiving tight palette");
                throw RfbMsg::BadEncodingStateError(FILELOG_LOCATION);
            }
            in.emit(&colours, 1);
            const unsigned n = colours + 1u;
            in.copy(std::uint64_t{n} * (bitsPerPixel / 8));
            bits = n == 2 ? 1 : 8;
        }
    }
    const std::uint64_t size = ((bits * r.width + 7) / 8) * r.height;
    if (size < 12) {
        in.copy(size);
        return;
    }
    const std::uint32_t length = in.compactLength();
    checkCompressed(length, size);
    in.copy(length);
}

// Copies the data of one rectangle by its encoding. A rectangle of zero size goes through here
// only to consume what its encoding sends whatever the size; it is not counted.
void copyRectData(RectReader& in, const Rect& r, unsigned bitsPerPixel, bool zeroSize) {
    const std::uint64_t bpp = (bitsPerPixel + 7u) / 8u;
    const char* counter = nullptr;
    switch (r.encoding) {
        case kEncodingRaw:
            counter = "RfbMsg.EncodeRaw";
            in.copy(bpp * r.pixels());
            break;
        case kEncodingCopyRect:
            counter = "RfbMsg.EncodeCopy";
            in.copy(4);
            break;
        case kEncodingRre:
            counter = "RfbMsg.EncodeRre";
            copyRre(in, r, bpp, false);
            break;
        case kEncodingCoRre:
            counter = "RfbMsg.EncodeCorre";
            copyRre(in, r, bpp, true);
            break;
        case kEncodingHextile:
            counter = "RfbMsg.EncodeHextile";
            copyHextile(in, r, bpp);
            break;
        case kEncodingZlib:
            counter = "RfbMsg.EncodeZlib";
            copyZlib(in, r, bpp);
            break;
        case kEncodingTight:
            counter = "RfbMsg.EncodeTight";
            copyTight(in, r, bpp, bitsPerPixel);
            break;
        default:
            if (zeroSize) return;
            LOG_WARNING("Unsupported rect encoding: %d", r.encoding);
            throw RfbMsg::UnknownRfbMsgPushBack(FILELOG_LOCATION);
    }
    if (!zeroSize) count(counter);
}

}  // namespace

RfbMsg::RfbMsg(RfbHost& host, const std::string& hostName, const std::string& port)
    : m_host(host), m_socket(host, hostName, port) {
    pixelFormatFor();
    if (!m_socket.connect()) return;
    // Another process that holds the helper's port gets nothing: no challenge is answered for it
    // and nothing it sends becomes a frame.
    if (!m_host.acceptPeer(m_socket.socket())) {
        m_socket.disconnect();
        return;
    }
    shakeHands();
}

RfbMsg::RfbMsg(RfbHost& host, SOCKET connected)
    : m_host(host), m_socket(host, kDefaultHost, kDefaultPort) {
    pixelFormatFor();
    if (m_socket.adopt(connected)) shakeHands();
}

void RfbMsg::shakeHands() {
    try {
        handshake();
    } catch (const FailedHandshakePushBack& e) {
        LOG_ERROR("failed handshake : %s", e.what());
        // What follows a failed step is not a message: the link is closed, nothing more is read.
        m_socket.disconnect();
    }
}

void RfbMsg::step(bool ok, const char* name) {
    if (!ok) throw FailedHandshakePushBack(name);
}

bool RfbMsg::handshake() {
    readServerProtocolVersion();
    step(m_socket.connected() && m_socket.write("RFB 003.003\n", 12), "writeMyProtocolVersion");
    authenticatedByServer();
    const std::uint8_t shared = 0;
    step(m_socket.connected() && m_socket.write(&shared, 1), "writeClientInit");
    readServerInit();
    step(m_socket.connected() && writeClientPixelFormat(), "writeClientPixelFormat");
    step(m_socket.connected() && writeClientEncodings(), "writeClientEncodings");
    LOG_INFO("RFBConnection settings: \nPixel depth\t\t: %d\nx, y, w, h\t\t:%d,%d,%d,%d",
             m_pixelFormat.bitsPerPixel, m_screen.x, m_screen.y, m_screen.width, m_screen.height);
    m_shaken = true;
    return true;
}

void RfbMsg::readServerProtocolVersion() {
    const char* name = "readServerProtocolVersion";
    m_serverVersion.fill(0);
    step(m_socket.read(m_serverVersion.data(), 12), name);
    const char* v = m_serverVersion.data();
    auto number = [&](int at) {
        int n = 0;
        for (int i = at; i < at + 3; ++i) {
            if (v[i] < '0' || v[i] > '9') return -1;
            n = n * 10 + (v[i] - '0');
        }
        return n;
    };
    if (std::memcmp(v, "RFB ", 4) != 0 || v[7] != '.' || number(4) < 3 || number(8) < 3) {
        LOG_ERROR("Not a valid VNC server.  Socket contains : %s", escaped(v, 12).c_str());
        step(false, name);
    }
}

void RfbMsg::authenticatedByServer() {
    const char* name = "authenticatedByServer";
    std::uint8_t word[4];
    step(m_socket.read(word, 4), name);
    const std::uint32_t type = BE::get32(word, 0);
    if (type == 1) return;
    if (type == 0) {
        LOG_ERROR("exiting RFBConnection::handshake()");
        step(false, name);
    }
    if (type != 2) {
        LOG_ERROR("Unknown security type: %u", type);
        step(false, name);
    }
    std::uint8_t challenge[16];
    std::uint8_t response[16];
    step(m_socket.read(challenge, 16), name);
    step(vncAuthResponse(challenge, response), name);
    step(m_socket.write(response, 16), name);
    step(m_socket.read(word, 4), name);
    const std::uint32_t result = BE::get32(word, 0);
    if (result == 0) return;
    if (result == 1) {
        LOG_ERROR("VNC authentication failure! :(");
    } else if (result == 2) {
        LOG_ERROR("VNC authentication failure! Too many attempts.");
    } else {
        LOG_ERROR("Unknown authentication return code: %d", static_cast<int>(result));
    }
    step(false, name);
}

void RfbMsg::readServerInit() {
    const char* name = "readServerInit";
    step(m_socket.read(m_serverInitRsp.data(), m_serverInitRsp.size()), name);
    m_screen = {0, 0, BE::get16(m_serverInitRsp, 0), BE::get16(m_serverInitRsp, 2)};
    if (!plausibleScreen(m_screen.width, m_screen.height)) {
        LOG_ERROR("received an implausible screen size %ux%u", unsigned{m_screen.width},
                  unsigned{m_screen.height});
        step(false, name);
    }
    const std::uint32_t nameLength = BE::get32(m_serverInitRsp, 20);
    if (nameLength > kMaxNameLength) {
        LOG_ERROR("received m_serverInitRsp.nameLength = %d", static_cast<int>(nameLength));
        step(false, name);
    }
    std::string desktop(nameLength, '\0');
    step(m_socket.read(desktop.data(), nameLength), name);
    m_desktopName = std::move(desktop);
}

bool RfbMsg::vncAuthResponse(const std::uint8_t challenge[16], std::uint8_t response[16]) const {
    std::wstring password = m_host.helperPassword();
    std::uint8_t key[HelperPassword::kKeyLength];
    std::string why;
    const bool usable = HelperPassword::toKey(password, key, why);
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!usable) {
        LOG_ERROR("helper password not usable: %s", why.c_str());
        return false;
    }
    vncDes::setKey(key);
    vncDes::encryptBlock(challenge, response);
    vncDes::encryptBlock(challenge + 8, response + 8);
    SecureZeroMemory(key, sizeof key);
    vncDes::clearKey();
    return true;
}

bool RfbMsg::plausibleScreen(std::uint16_t width, std::uint16_t height) {
    return width > 0 && height > 0 && width <= kMaxScreenSide && height <= kMaxScreenSide;
}

void RfbMsg::pixelFormatFor() { m_pixelFormat = pixelFormatOf(m_host.bitsPerPixel()); }

RfbMsg::PixelFormat RfbMsg::pixelFormatOf(int configuredBitsPerPixel) {
    switch (configuredBitsPerPixel) {
        case 4:
            return {4, 4, 0, 1, 1, 3, 1, 3, 1, 0};
        case 16:
            return {16, 16, 0, 1, 31, 63, 31, 11, 5, 0};
        case 32:
            return {32, 32, 0, 1, 255, 255, 255, 16, 8, 0};
        default:
            return {8, 8, 0, 1, 3, 7, 7, 6, 3, 0};
    }
}

bool RfbMsg::writeClientPixelFormat() {
    std::uint8_t m[20] = {};
    const PixelFormat& f = m_pixelFormat;
    m[4] = f.bitsPerPixel;
    m[5] = f.depth;
    m[6] = f.bigEndian;
    m[7] = f.trueColour;
    BE::put16(m, 8, f.redMax);
    BE::put16(m, 10, f.greenMax);
    BE::put16(m, 12, f.blueMax);
    m[14] = f.redShift;
    m[15] = f.greenShift;
    m[16] = f.blueShift;
    return m_socket.write(m, sizeof m);
}

bool RfbMsg::writeClientEncodings() {
    std::vector<std::int32_t> list = m_host.encodings();
    if (list.size() > 0xFFFF) list.resize(0xFFFF);
    std::vector<std::uint8_t> m(4 + 4 * list.size());
    m[0] = 2;
    BE::put16(m, 2, static_cast<std::uint16_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) BE::putS32(m, 4 + 4 * i, list[i]);
    return m_socket.write(m.data(), m.size());
}

bool RfbMsg::requestUpdate(bool full) {
    std::uint8_t m[10] = {3, static_cast<std::uint8_t>(full ? 0 : 1)};
    BE::put16(m, 2, m_screen.x);
    BE::put16(m, 4, m_screen.y);
    BE::put16(m, 6, m_screen.width);
    BE::put16(m, 8, m_screen.height);
    ++m_outstandingRequests;
    return m_socket.write(m, sizeof m);
}

std::shared_ptr<Frame> RfbMsg::emptyScreenUpdate() {
    auto frame = std::make_shared<Frame>();
    FrameWriter writer(*frame);
    writer.beginFrame(false, m_screen, m_pixelFormat.bitsPerPixel);
    const std::uint8_t header[4] = {kMsgFramebufferUpdate, 0, 0, 1};
    writer.write(header, sizeof header);
    writer.write(kNoOpRect, sizeof kNoOpRect);
    writer.finishFrame();
    writer.commit();
    count("RfbMsg.EmptyScreenUpdate");
    return frame;
}

std::shared_ptr<Frame> RfbMsg::readMessage(bool receive) {
    if (m_outstandingRequests < -2) m_outstandingRequests = 0;
    while (m_socket.connected() &&
           (receive ? m_socket.bytesWaiting() : m_socket.bytesBuffered()) > 0) {
        std::uint8_t type = 0;
        m_socket.messageBegins();
        if (!m_socket.read(&type, 1)) break;
        try {
            switch (type) {
                case kMsgFramebufferUpdate: {
                    auto frame = std::make_shared<Frame>();
                    if (readFramebufferUpdate(*frame)) {
                        m_socket.messageEnds();
                        --m_outstandingRequests;
                        return frame;
                    }
                    break;
                }
                case kMsgSetColourMapEntries: {
                    std::uint8_t h[5];
                    RectReader(m_socket, nullptr).read(h, sizeof h);
                    skip(m_socket, 6ull * BE::get16(h, 3));
                    break;
                }
                case kMsgBell:
                    break;
                case kMsgServerCutText: {
                    std::uint8_t h[7];
                    RectReader(m_socket, nullptr).read(h, sizeof h);
                    skip(m_socket, BE::get32(h, 3));
                    break;
                }
                case kMsgHelper210: {
                    // Bytes 12-15 of its 16-byte header, counting the type byte, are the length.
                    std::uint8_t h[15];
                    RectReader(m_socket, nullptr).read(h, sizeof h);
                    skip(m_socket, BE::get32(h, 11));
                    break;
                }
                default:
                    LOG_ERROR("Illegal server->client VNC message of type: 0x%0x", type);
                    throw UnknownRfbMsgPushBack(FILELOG_LOCATION);
            }
            if (m_socket.connected()) m_socket.messageEnds();
        } catch (const IncompleteRead&) {
            m_socket.disconnect();
            break;
        } catch (const ScreenDimChangedPushBack&) {
            // The whole update was read: the stream is still in step.
            m_socket.messageEnds();
            throw;
        } catch (...) {
            // The rest of the message is still in the stream: the link cannot go on.
            m_socket.disconnect();
            throw;
        }
    }
    // A link that is down keeps no call alive: what it would stand for never comes.
    if (!m_socket.connected()) return nullptr;
    if (m_outstandingRequests >= 4) {
        m_outstandingRequests = 0;
        count("RfbMsg.EmptyScreenUpdates");
        return emptyScreenUpdate();
    }
    return nullptr;
}

bool RfbMsg::readFramebufferUpdate(Frame& frame) {
    FrameWriter writer(frame);
    std::uint8_t header[4] = {kMsgFramebufferUpdate};
    RectReader(m_socket, nullptr).read(header + 1, 3);
    const std::uint16_t rectCount = BE::get16(header, 2);
    writer.beginFrame(header[1] != 0, m_screen, m_pixelFormat.bitsPerPixel);
    FrameBudget budget(m_screen, m_pixelFormat.bitsPerPixel, rectCount);
    budget.take(sizeof header);
    writer.write(header, sizeof header);

    bool screenChanged = false;
    for (std::uint16_t i = 0; i < rectCount; ++i) {
        std::uint8_t rh[12];
        RectReader(m_socket, nullptr).read(rh, sizeof rh);
        const Rect r{BE::get16(rh, 0), BE::get16(rh, 2), BE::get16(rh, 4), BE::get16(rh, 6),
                     BE::getS32(rh, 8)};
        if (r.encoding == kEncodingIdleTime) {
            std::uint8_t v[4];
            RectReader(m_socket, nullptr).read(v, sizeof v);
            m_host.setIdleSeconds(BE::get32(v, 0));
            if (rectCount == 1) {
                writer.finishFrame();
                return false;
            }
            continue;
        }
        if (r.encoding == kEncodingLastRect) {
            budget.take(sizeof kNoOpRect);
            writer.write(kNoOpRect, sizeof kNoOpRect);
            break;
        }
        if (r.encoding == kEncodingCursorX || r.encoding == kEncodingCursorRich ||
            r.encoding == kEncodingCursorPos) {
            throw UnknownRfbMsgPushBack(FILELOG_LOCATION);
        }
        if (r.encoding == kEncodingDesktopSize) {
            if (!plausibleScreen(r.width, r.height)) {
                LOG_WARNING("Implausible screen size %ux%u", unsigned{r.width}, unsigned{r.height});
                throw StreamCorruptedError(FILELOG_LOCATION);
            }
            // The rest of the update is still read, so the stream stays in step for the
            // connection that goes on at the new size.
            m_screen.width = r.width;
            m_screen.height = r.height;
            screenChanged = true;
            continue;
        }
        if (std::uint32_t{r.x} + r.width > m_screen.width ||
            std::uint32_t{r.y} + r.height > m_screen.height) {
            LOG_WARNING("Rect too large");
            throw StreamCorruptedError(FILELOG_LOCATION);
        }
        if (r.pixels() == 0) {
            LOG_WARNING("Zero size rect - ignoring");
            RectReader discard(m_socket, nullptr);
            copyRectData(discard, r, m_pixelFormat.bitsPerPixel, true);
            budget.take(sizeof kNoOpRect);
            writer.write(kNoOpRect, sizeof kNoOpRect);
            continue;
        }
        RectReader reader(m_socket, screenChanged ? nullptr : &writer, &budget);
        reader.emit(rh, sizeof rh);
        copyRectData(reader, r, m_pixelFormat.bitsPerPixel, false);
    }
    if (screenChanged) throw ScreenDimChangedPushBack(FILELOG_LOCATION);
    writer.finishFrame();
    return true;
}
