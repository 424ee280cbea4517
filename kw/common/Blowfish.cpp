/*
 * Blowfish on 32-bit word pairs: setKey folds the key into the initial P-array and then replaces P
 * and every S-box by chained encryptions, and the buffer methods run ECB over that schedule.
 * setKey XORs into the current P-array, so a second call on one object does not give the new key's
 * schedule alone.
 */
#include "common/Blowfish.h"

#include <algorithm>
#include <utility>

#include "common/BlowfishTables.h"
#include "common/ByteOrder.h"

namespace kw {

Blowfish::Blowfish() {
    std::copy(std::begin(kBlowfishInitialP), std::end(kBlowfishInitialP), m_p.begin());
    for (std::size_t b = 0; b < 4; ++b) {
        std::copy(std::begin(kBlowfishInitialS[b]), std::end(kBlowfishInitialS[b]), m_s[b].begin());
    }
}

// Splits x into four bytes, high byte first, each indexing its own S-box; the additions wrap
// modulo 2^32.
std::uint32_t Blowfish::f(std::uint32_t x) const {
    const std::uint32_t a = m_s[0][x >> 24];
    const std::uint32_t b = m_s[1][(x >> 16) & 0xFF];
    const std::uint32_t c = m_s[2][(x >> 8) & 0xFF];
    const std::uint32_t d = m_s[3][x & 0xFF];
    return ((a + b) ^ c) + d;
}

void Blowfish::encryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (std::size_t i = 0; i < 16; ++i) {
        l ^= m_p[i];
        r ^= f(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= m_p[16];
    l ^= m_p[17];
    left = l;
    right = r;
}

void Blowfish::decryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left;
    std::uint32_t r = right;
    // Decryption is encryption with the P-array reversed: the rounds use P[17] down to P[2], then
    // P[1] and P[0] whiten.
    for (std::size_t i = 17; i > 1; --i) {
        l ^= m_p[i];
        r ^= f(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= m_p[1];
    l ^= m_p[0];
    left = l;
    right = r;
}

void Blowfish::setKey(std::span<const std::uint8_t, 16> key) {
    std::size_t k = 0;
    for (auto& p : m_p) {
        std::uint32_t word = 0;
        // Four key bytes per word, first byte highest; the 18 words need 72 bytes, so the 16 key
        // bytes repeat and P[4] starts again at key[0].
        for (int i = 0; i < 4; ++i) word = (word << 8) | key[k++ % key.size()];
        p ^= word;
    }
    // A zero block is encrypted repeatedly, each output replacing the next two entries: 9 times
    // for P and 512 for the S-boxes, each encryption already using the entries replaced before it.
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < m_p.size(); i += 2) {
        encryptBlock(l, r);
        m_p[i] = l;
        m_p[i + 1] = r;
    }
    for (auto& box : m_s) {
        for (std::size_t i = 0; i < box.size(); i += 2) {
            encryptBlock(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

std::size_t Blowfish::encryptBuffer(std::span<std::uint8_t> buffer, std::size_t length) const {
    // Length 13 rounds to 16, so bytes 13 to 15 are zeroed and two blocks are encrypted; a buffer
    // shorter than 16 gives 0 and is left untouched.
    const std::size_t rounded = roundedLength(length);
    if (rounded > buffer.size()) return 0;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length),
              buffer.begin() + static_cast<std::ptrdiff_t>(rounded), 0);
    for (std::size_t at = 0; at < rounded; at += 8) {
        std::uint32_t l = LittleEndian::get32(buffer, at);
        std::uint32_t r = LittleEndian::get32(buffer, at + 4);
        encryptBlock(l, r);
        LittleEndian::put32(buffer, at, l);
        LittleEndian::put32(buffer, at + 4, r);
    }
    return rounded;
}

std::size_t Blowfish::decryptBuffer(std::span<std::uint8_t> buffer, std::size_t length) const {
    const std::size_t rounded = roundedLength(length);
    // No padding is zeroed here; the rounded length is decrypted as it stands.
    if (rounded > buffer.size()) return 0;
    for (std::size_t at = 0; at < rounded; at += 8) {
        std::uint32_t l = LittleEndian::get32(buffer, at);
        std::uint32_t r = LittleEndian::get32(buffer, at + 4);
        decryptBlock(l, r);
        LittleEndian::put32(buffer, at, l);
        LittleEndian::put32(buffer, at + 4, r);
    }
    return rounded;
}

}  // namespace kw
