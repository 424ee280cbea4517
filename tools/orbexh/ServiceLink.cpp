/*
 * Serves the helper's end of an RFB 3.3 connection over a Winsock socket that the object owns and
 * closes on destruction. handshake must come first: it trades version strings, runs VNC
 * authentication against the key, reads ClientInit and answers with the caller's ServerInit and
 * name. After that, readMessage pulls one complete client message per call. Every read goes
 * through readExactly, whose select gives each wait its own ten-second bound. write loops until
 * every byte has been sent.
 */
#include "ServiceLink.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>

#include "VncAgent/vncDes.h"
#include "common/ByteOrder.h"

namespace {

using BE = kw::ByteOrder<std::endian::big>;

// How long the service may leave the helper waiting for the rest of something it began.
constexpr long kWaitSeconds = 10;
// RFB 3.3 security type number for VNC authentication. The server sends it alone as a big-endian
// 32-bit word instead of offering a list.
constexpr std::uint32_t kSecurityVncAuth = 2;

}  // namespace

ServiceLink::~ServiceLink() {
    shutdown(m_socket, SD_BOTH);
    closesocket(m_socket);
}

bool ServiceLink::readExactly(void* into, std::size_t n) {
    auto* at = static_cast<char*>(into);
    while (n > 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        timeval timeout{kWaitSeconds, 0};
        // Winsock ignores select's first argument. A result of zero means the ten seconds ran out,
        // and a negative one is an error; either fails the read. The bound covers each wait, not
        // the whole call, so a peer that sends a byte every few seconds keeps the loop going.
        if (select(0, &readable, nullptr, nullptr, &timeout) <= 0) return false;
        const int r = recv(m_socket, at, static_cast<int>(n), 0);
        // Zero from recv means the peer closed its end, and a negative value is an error.
        if (r <= 0) return false;
        at += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool ServiceLink::write(const void* bytes, std::size_t n) {
    const auto* at = static_cast<const char*>(bytes);
    while (n > 0) {
        // Caps each send at 1 GiB so the length fits in the int that send takes.
        const int r = send(m_socket, at, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
        if (r <= 0) return false;
        at += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool ServiceLink::handshake(const std::uint8_t (&key)[HelperPassword::kKeyLength],
                            const std::uint8_t* serverInit, const std::string& name) {
    // The reply is read as exactly 12 bytes, the length of a version line. Only its first eight
    // bytes are compared, so any 3.x minor version the client reports is accepted.
    char version[12];
    if (!write("RFB 003.003\n", 12) || !readExactly(version, sizeof version) ||
        std::memcmp(version, "RFB 003.", 8) != 0) {
        return false;
    }
    std::uint8_t challenge[16];
    std::random_device random;
    // Fills the 16-byte challenge with four 32-bit draws, each stored big-endian at offsets 0, 4,
    // 8 and 12.
    for (std::size_t i = 0; i < sizeof challenge; i += 4) {
        BE::put32(challenge, i, random());
    }
    std::uint8_t security[4];
    BE::put32(security, 0, kSecurityVncAuth);
    std::uint8_t response[16];
    // RFB 3.3 order: the security type, then the 16-byte challenge, then the client's 16-byte DES
    // response.
    if (!write(security, 4) || !write(challenge, 16) || !readExactly(response, 16)) return false;
    std::uint8_t expected[16];
    // The expected response is the challenge DES-encrypted with the key, one 8-byte half at a
    // time. The key is cleared as soon as both blocks are done.
    vncDes::setKey(key);
    vncDes::encryptBlock(challenge, expected);
    vncDes::encryptBlock(challenge + 8, expected + 8);
    vncDes::clearKey();
    const bool passed = std::memcmp(expected, response, sizeof expected) == 0;
    SecureZeroMemory(expected, sizeof expected);
    std::uint8_t result[4];
    // SecurityResult is 0 for OK and 1 for failed. It is written before the failure return so the
    // client learns the outcome before the link drops.
    BE::put32(result, 0, passed ? 0 : 1);
    if (!write(result, 4) || !passed) {
        std::fprintf(stderr, "orbexh: a connection failed VNC authentication\n");
        return false;
    }
    std::uint8_t shared = 0;
    // ClientInit is a single shared-flag byte; it is read and ignored.
    if (!readExactly(&shared, 1)) return false;
    std::uint8_t init[24];
    // Bytes 20 to 23 of the copy are overwritten with the name length, so the caller's value there
    // never matters. For example, a name of "desk" gives 00 00 00 04.
    std::memcpy(init, serverInit, sizeof init);
    BE::put32(init, 20, static_cast<std::uint32_t>(name.size()));
    return write(init, sizeof init) && write(name.data(), name.size());
}

bool ServiceLink::readMessage(std::vector<std::uint8_t>& message) {
    // Index 0 holds the message type, and the rest of the message follows it.
    message.assign(1, 0);
    if (!readExactly(message.data(), 1)) return false;
    switch (message[0]) {
        case kSetPixelFormat:
            message.resize(20);
            return readExactly(message.data() + 1, 19);
        case kUpdateRequest:
            message.resize(10);
            return readExactly(message.data() + 1, 9);
        case kSetEncodings: {
            message.resize(4);
            if (!readExactly(message.data() + 1, 3)) return false;
            // A SetEncodings header is four bytes: type, padding and a 16-bit count. Four bytes
            // follow per encoding, so a count of 3 gives 16 bytes in all. A count of 0 reads
            // nothing more and succeeds.
            const std::size_t count = BE::get16(message, 2);
            message.resize(4 + 4 * count);
            return readExactly(message.data() + 4, 4 * count);
        }
        default:
            std::fprintf(stderr,
                         "orbexh: the service sent a message of type %u, which it never "
                         "sends; the connection ends\n",
                         static_cast<unsigned>(message[0]));
            return false;
    }
}

bool ServiceLink::closedByService() {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_socket, &readable);
    timeval now{0, 0};
    // A zero timeout makes this a poll. With nothing readable, the service has not closed.
    // MSG_PEEK leaves any real byte queued for the next readMessage, so only a recv result of zero
    // or less counts as closed.
    if (select(0, &readable, nullptr, nullptr, &now) <= 0) return false;
    char byte;
    return recv(m_socket, &byte, 1, MSG_PEEK) <= 0;
}
