// The Blowfish block cipher (16 rounds) as the stored-password cipher uses it: keyed with 16 key
// bytes, ECB over buffers, and each 8-byte block read as two little-endian 32-bit words (which
// differs from the big-endian block order of common Blowfish libraries).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kw {

class Blowfish {
public:
    Blowfish();
    // The standard key schedule over exactly 16 key bytes, taken cyclically.
    void setKey(std::span<const std::uint8_t, 16> key);
    void encryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    void decryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    // ECB over length rounded up to whole blocks; the bytes of buffer after length up to the
    // block end are zeroed first (buffer must hold the rounded length). In place. Gives the
    // rounded length.
    std::size_t encryptBuffer(std::span<std::uint8_t> buffer, std::size_t length) const;
    std::size_t decryptBuffer(std::span<std::uint8_t> buffer, std::size_t length) const;

    static std::size_t roundedLength(std::size_t length) { return (length + 7) / 8 * 8; }

private:
    std::uint32_t f(std::uint32_t x) const;

    std::array<std::uint32_t, 18> m_p{};
    std::array<std::array<std::uint32_t, 256>, 4> m_s{};
};

}  // namespace kw
