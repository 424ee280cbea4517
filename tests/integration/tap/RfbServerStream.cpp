/*
 * Splits the server's side of a recorded RFB session into its messages, noting each message's
 * offset, length and type byte, and stops quietly at the first message the bytes cut short, or
 * with an error text at the first byte that breaks the protocol. The constructor needs the
 * client's 16-byte pixel format, because rectangle sizes depend on bytes per pixel. Every read
 * goes through u8, u16, u32 and skip, which throw CutOff at the end of the bytes, so no parser
 * step checks length itself. Two static helpers read the security type and the client's
 * SetPixelFormat messages from the raw bytes.
 */
#include "RfbServerStream.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The bytes ended inside a message.
struct CutOff {};

// The bytes broke the protocol.
struct Broken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Encoding numbers as they appear in a rectangle header; the two negative pseudo-encodings carry
// no bytes after the header here.
constexpr std::int32_t kRaw = 0;
constexpr std::int32_t kCopyRect = 1;
constexpr std::int32_t kRre = 2;
constexpr std::int32_t kCoRre = 4;
constexpr std::int32_t kHextile = 5;
constexpr std::int32_t kZlib = 6;
constexpr std::int32_t kTight = 7;
constexpr std::int32_t kLastRect = -224;
constexpr std::int32_t kDesktopSize = -223;

// Does no bounds check; each caller makes sure the four bytes are there first.
std::uint32_t bigEndian32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

RfbServerStream::RfbServerStream(std::span<const std::uint8_t> serverBytes,
                                 std::span<const std::uint8_t, 16> pixelFormat)
    : m_bytes(serverBytes) {
    const std::size_t bitsPerPixel = pixelFormat[0];
    // Rounds up to whole bytes: 32 bits give 4, 15 bits give 2.
    m_pixelBytes = (bitsPerPixel + 7) / 8;
    // Tight sends 24-bit colour in 3 bytes.
    const bool maxes255 = pixelFormat[4] == 0 && pixelFormat[5] == 255 && pixelFormat[6] == 0 &&
                          pixelFormat[7] == 255 && pixelFormat[8] == 0 && pixelFormat[9] == 255;
    // Needs 32 bits per pixel, depth 24, a non-zero true-colour byte and a maximum of 255 for each
    // of the three colours, stored as big-endian pairs in bytes 4 to 9.
    m_tightPixelBytes =
        bitsPerPixel == 32 && pixelFormat[1] == 24 && pixelFormat[3] != 0 && maxes255
            ? 3
            : m_pixelBytes;
    // A CutOff keeps the messages that were complete and drops the partial one without any error;
    // a Broken also keeps its text in m_error.
    try {
        readHandshake();
        while (m_at < m_bytes.size()) {
            const std::size_t start = m_at;
            const std::uint8_t type = m_bytes[m_at];
            readMessage();
            // The start is taken before readMessage consumes the type byte, so the length includes
            // that byte.
            m_messages.push_back({start, m_at - start, type});
        }
    } catch (const CutOff&) {
    } catch (const Broken& e) {
        m_error = e.what();
    }
}

std::uint32_t RfbServerStream::securityTypeOf(std::span<const std::uint8_t> serverBytes) {
    // The security word follows the 12-byte ProtocolVersion; shorter input gives 0.
    return serverBytes.size() >= 16 ? bigEndian32(serverBytes, 12) : 0;
}

std::vector<std::vector<std::uint8_t>> RfbServerStream::clientPixelFormats(
    std::span<const std::uint8_t> clientBytes, std::uint32_t securityType) {
    std::vector<std::vector<std::uint8_t>> formats;
    // ProtocolVersion, the authentication response, ClientInit.
    std::size_t at = 12 + (securityType == 2 ? 16 : 0) + 1;
    // Unknown types and messages whose length field is cut off end the walk, returning the formats
    // found so far.
    while (at < clientBytes.size()) {
        std::size_t length = 0;
        switch (clientBytes[at]) {
            case 0:
                length = 20;
                break;
            case 2:
                if (at + 4 > clientBytes.size()) return formats;
                // SetEncodings is 4 header bytes plus 4 per encoding, so a count of 3 gives 16.
                length = 4 + 4 * (std::size_t{clientBytes[at + 2]} << 8 | clientBytes[at + 3]);
                break;
            case 3:
                length = 10;
                break;
            case 4:
                length = 8;
                break;
            case 5:
                length = 6;
                break;
            case 6:
                if (at + 8 > clientBytes.size()) return formats;
                length = 8 + bigEndian32(clientBytes, at + 4);
                break;
            default:
                return formats;
        }
        if (at + length > clientBytes.size()) break;
        if (clientBytes[at] == 0) {
            // The pixel format is the 16 bytes after the type byte and 3 bytes of padding.
            formats.emplace_back(clientBytes.begin() + static_cast<long>(at + 4),
                                 clientBytes.begin() + static_cast<long>(at + 20));
        }
        at += length;
    }
    return formats;
}

void RfbServerStream::readHandshake() {
    skip(12);
    // A client that the server turned away gets no messages.
    const std::uint32_t security = u32();
    // Zero means the server refused the client: a CutOff leaves no messages and no error.
    if (security == 0) throw CutOff{};
    if (security == 2) {
        skip(16);
        // Type 2 has a 16-byte challenge, then a result word where anything but 0 means failure;
        // type 1 reads no result word.
        if (u32() != 0) throw CutOff{};
    } else if (security != 1) {
        throw Broken("security type " + std::to_string(security));
    }
    skip(20);     // width, height, pixel format
    skip(u32());  // the desktop name
}

void RfbServerStream::readMessage() {
    const std::uint8_t type = u8();
    switch (type) {
        case 0:
            readUpdate();
            break;
        case 1: {
            skip(3);  // padding, first colour
            // Each colour-map entry is three 16-bit values.
            skip(6 * std::size_t{u16()});
            break;
        }
        case 2:
            break;
        case 3: {
            skip(3);
            skip(u32());
            break;
        }
        default:
            throw Broken("server message type " + std::to_string(type));
    }
}

void RfbServerStream::readUpdate() {
    skip(1);
    const std::uint16_t count = u16();
    m_lastRect = false;
    // LastRect ends the update early, whatever count said.
    for (std::uint16_t i = 0; i < count && !m_lastRect; ++i) {
        skip(4);  // x, y
        const std::uint16_t width = u16();
        const std::uint16_t height = u16();
        readRectangle(width, height, static_cast<std::int32_t>(u32()));
    }
}

void RfbServerStream::readRectangle(std::uint16_t width, std::uint16_t height,
                                    std::int32_t encoding) {
    const std::size_t pixels = std::size_t{width} * height;
    switch (encoding) {
        case kRaw:
            skip(pixels * m_pixelBytes);
            break;
        case kCopyRect:
            skip(4);
            break;
        case kRre:
            // Each subrectangle is a pixel plus four 16-bit coordinates: with 4-byte pixels and 2
            // subrectangles this skips 4 + 2 × 12 = 28.
            skip(m_pixelBytes + u32() * (m_pixelBytes + 8));
            break;
        case kCoRre:
            skip(m_pixelBytes + u32() * (m_pixelBytes + 4));
            break;
        case kHextile:
            for (std::size_t y = 0; y < height; y += 16) {
                for (std::size_t x = 0; x < width; x += 16) {
                    // Edge tiles are smaller: a width of 40 gives tiles 16, 16 and 8 wide.
                    const std::size_t w = std::min<std::size_t>(16, width - x);
                    const std::size_t h = std::min<std::size_t>(16, height - y);
                    const std::uint8_t sub = u8();
                    // A raw tile carries only pixels, so its other flag bits are ignored.
                    if (sub & 1) {
                        skip(w * h * m_pixelBytes);
                        continue;
                    }
                    if (sub & 2) skip(m_pixelBytes);
                    if (sub & 4) skip(m_pixelBytes);
                    // A count byte, then two bytes per subrectangle, plus a pixel each when bit 16
                    // is set.
                    if (sub & 8) skip(u8() * ((sub & 16) ? m_pixelBytes + 2 : 2));
                }
            }
            break;
        case kZlib:
            skip(u32());
            break;
        case kTight:
            readTight(width, height);
            break;
        case kLastRect:
            m_lastRect = true;
            break;
        case kDesktopSize:
            break;
        default:
            throw Broken("rectangle encoding " + std::to_string(encoding));
    }
}

void RfbServerStream::readTight(std::uint16_t width, std::uint16_t height) {
    const std::uint8_t control = u8();
    const int type = control >> 4;
    // Fill sends one pixel; 9 is JPEG, which has only a compact length before its data.
    if (type == 8) {
        skip(m_tightPixelBytes);
        return;
    }
    if (type == 9) {
        skip(readCompactLength());
        return;
    }
    if (type > 9) throw Broken("tight compression " + std::to_string(type));
    std::size_t rowBytes = std::size_t{width} * m_tightPixelBytes;
    if (control & 0x40) {
        const std::uint8_t filter = u8();
        if (filter == 1) {
            const std::size_t colours = std::size_t{u8()} + 1;
            skip(colours * m_tightPixelBytes);
            // Two colours pack one bit per pixel, with each row rounded up to whole bytes; larger
            // palettes use one byte per pixel.
            rowBytes = colours == 2 ? (std::size_t{width} + 7) / 8 : width;
        } else if (filter > 2) {
            throw Broken("tight filter " + std::to_string(filter));
        }
    }
    const std::size_t size = rowBytes * height;
    // Data under 12 bytes comes without a length: width 5, two colours, height 3 gives 3 bytes,
    // skipped directly.
    skip(size < 12 ? size : readCompactLength());
}

std::size_t RfbServerStream::readCompactLength() {
    std::size_t length = 0;
    // Seven bits per byte, lowest first, while the top bit is set; the third byte gives all 8
    // bits. Example: 0x90 0x01 gives 0x10 | 1 << 7 = 144.
    for (int shift = 0; shift <= 14; shift += 7) {
        const std::uint8_t b = u8();
        length |= std::size_t{shift == 14 ? b : static_cast<std::uint8_t>(b & 0x7F)} << shift;
        if (shift == 14 || !(b & 0x80)) break;
    }
    return length;
}

std::uint8_t RfbServerStream::u8() {
    if (m_at + 1 > m_bytes.size()) throw CutOff{};
    return m_bytes[m_at++];
}

std::uint16_t RfbServerStream::u16() {
    const std::uint16_t high = u8();
    return static_cast<std::uint16_t>(high << 8 | u8());
}

std::uint32_t RfbServerStream::u32() {
    const std::uint32_t high = u16();
    return high << 16 | u16();
}

void RfbServerStream::skip(std::size_t count) {
    // Written as a subtraction so the test cannot overflow; m_at never passes the size.
    if (count > m_bytes.size() - m_at) throw CutOff{};
    m_at += count;
}
