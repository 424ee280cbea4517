// Cuts the bytes an RFB 3.3 server sent on one connection into its messages, from the public
// protocol description alone (RFC 6143 with the Tight encoding), so that a test can tell where
// each FramebufferUpdate begins and ends without trusting the client it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class RfbServerStream {
public:
    struct Message {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::uint8_t type = 0;
    };

    // serverBytes: everything from the ProtocolVersion on; pixelFormat: the 16 bytes of the
    // client's SetPixelFormat, in force for the whole connection. A message cut off by the end of
    // the bytes is left out, and a client the server turned away has none; anything the protocol
    // does not allow stops the reading with an error.
    RfbServerStream(std::span<const std::uint8_t> serverBytes,
                    std::span<const std::uint8_t, 16> pixelFormat);

    // The security type the server chose (RFB 3.3: the word after the version); 0 when the bytes
    // end before it.
    static std::uint32_t securityTypeOf(std::span<const std::uint8_t> serverBytes);

    // The 16-byte pixel formats of every SetPixelFormat the client sent, in order. securityType is
    // the server's choice, which decides whether an authentication response follows the version.
    static std::vector<std::vector<std::uint8_t>> clientPixelFormats(
        std::span<const std::uint8_t> clientBytes, std::uint32_t securityType);

    const std::vector<Message>& messages() const { return m_messages; }
    // Empty unless the bytes broke the protocol.
    const std::string& error() const { return m_error; }

private:
    void readHandshake();
    void readMessage();
    void readUpdate();
    void readRectangle(std::uint16_t width, std::uint16_t height, std::int32_t encoding);
    void readTight(std::uint16_t width, std::uint16_t height);
    std::size_t readCompactLength();

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    void skip(std::size_t count);

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
    std::size_t m_pixelBytes = 0;
    std::size_t m_tightPixelBytes = 0;
    bool m_lastRect = false;
    std::vector<Message> m_messages;
    std::string m_error;
};
