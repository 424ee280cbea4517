/*
 * Turns a password into its stored hexadecimal text. encode copies up to 16 plain bytes into a
 * zeroed buffer, enciphers them with a Blowfish keyed from m_key, and keeps the hex digits in
 * m_text. decode deciphers caller bytes in place under the same key. The key starts as the default
 * and changes only through setKey, which accepts exactly 16 lower-case letters.
 */
#include "common/KWPwd.h"

#include <algorithm>
#include <cstring>

#include "common/Blowfish.h"

namespace kw {
namespace {

// A fresh cipher for each call, keyed from the 16 key characters copied byte for byte.
Blowfish keyed(const std::array<char, KWPwd::kKeySize>& key) {
    std::array<std::uint8_t, KWPwd::kKeySize> bytes{};
    std::memcpy(bytes.data(), key.data(), bytes.size());
    Blowfish cipher;
    cipher.setKey(bytes);
    return cipher;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::array<char, KWPwd::kKeySize> KWPwd::defaultKey() {
    std::array<char, kKeySize> key{};
    std::copy(kDefaultKey.begin(), kDefaultKey.end(), key.begin());
    return key;
}

bool KWPwd::isValidKey(std::string_view key) {
    return key.size() == kKeySize &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool KWPwd::setKey(std::string_view key) {
    if (!isValidKey(key)) return false;
    std::copy(key.begin(), key.end(), m_key.begin());
    return true;
}

void KWPwd::encode(std::string_view plain) {
    std::array<std::uint8_t, 48> buffer{};
    // find returns npos when there is no zero byte, so the limit falls to the size or 16: "abc"
    // gives 3 and a 20-character password gives 16.
    const std::size_t n = std::min({plain.size(), plain.find('\0'), kMaxPassword});
    std::memcpy(buffer.data(), plain.data(), n);
    m_text.fill(0);
    const std::size_t enciphered = keyed(m_key).encryptBuffer(buffer, n);
    std::array<char, 33> hex{};
    hexEncode(std::span<const std::uint8_t>(buffer.data(), enciphered), hex);
    std::memcpy(m_text.data(), hex.data(), hex.size());
    // The plain bytes in the local buffer are overwritten before it goes out of scope.
    std::fill(buffer.begin(), buffer.end(), 0);
}

std::span<std::uint8_t> KWPwd::decode(std::span<std::uint8_t> buffer, std::size_t length) const {
    keyed(m_key).decryptBuffer(buffer, length);
    return buffer;
}

void KWPwd::setPlain(std::string_view text) {
    m_text.fill(0);
    // Takes at most 128 bytes. A text of exactly 128 leaves no zero, and text() then stops at the
    // array end.
    std::memcpy(m_text.data(), text.data(), std::min(text.size(), m_text.size()));
}

std::string KWPwd::text() const {
    const auto end = std::find(m_text.begin(), m_text.end(), '\0');
    return std::string(m_text.begin(), end);
}

void KWPwd::hexEncode(std::span<const std::uint8_t> bytes, std::array<char, 33>& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text.fill(0);
    std::size_t at = 0;
    for (std::uint8_t b : bytes) {
        // At most 16 bytes fit the 32 digits, so text[32] stays as the ending zero.
        if (at + 2 > 32) break;
        text[at++] = kDigits[b >> 4];
        text[at++] = kDigits[b & 0xF];
    }
}

std::size_t KWPwd::hexDecode(std::span<std::uint8_t> bytes, std::string_view text) {
    std::fill(bytes.begin(), bytes.end(), 0);
    // The text must be shorter than twice one byte fewer than the span: with 17 bytes, 1-31 digits
    // are accepted and 32 are refused. Every digit is checked before any is written, so a bad text
    // leaves the output all zero.
    if (text.empty() || bytes.empty() || text.size() >= 2 * (bytes.size() - 1)) return 0;
    for (char c : text) {
        if (hexValue(c) < 0) return 0;
    }
    std::size_t whole = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        if (i + 1 == text.size()) {
            // "ABC" writes AB and C0 and returns 1.
            bytes[whole] = static_cast<std::uint8_t>(high << 4);  // an odd last digit, not counted
            break;
        }
        bytes[whole++] = static_cast<std::uint8_t>((high << 4) | hexValue(text[i + 1]));
    }
    return whole;
}

}  // namespace kw
