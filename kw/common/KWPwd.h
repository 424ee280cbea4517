// The stored-password cipher: the recorder password, cut to 16 characters and zero-padded to
// whole 8-byte blocks, enciphered with Blowfish (ECB) under the stored-password key and written
// as upper-case hexadecimal text of at most 32 characters. The key is a setting: the default
// below unless the wizard's configuration gives another. A value object; nothing here logs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kw {

class KWPwd {
public:
    static constexpr std::size_t kKeySize = 16;
    static constexpr std::size_t kMaxPassword = 16;
    // The key's setting: its name in the service's registry key, and its default value.
    static constexpr const char* kKeySettingName = "PasswordKey";
    static constexpr std::string_view kDefaultKey = "qzmrtxbvlkwhjdnp";

    KWPwd() = default;
    virtual ~KWPwd() = default;
    KWPwd(const KWPwd&) = default;
    KWPwd& operator=(const KWPwd&) = default;
    bool operator==(const KWPwd& other) const { return m_text == other.m_text; }

    // A key of 16 lower-case letters replaces the default; anything else is refused (false).
    bool setKey(std::string_view key);
    static bool isValidKey(std::string_view key);

    // The encoded text of a password (at most its first 16 characters, up to a zero byte).
    void encode(std::string_view plain);
    // Deciphers length cipher bytes in place (whole blocks: buffer holds the rounded length).
    std::span<std::uint8_t> decode(std::span<std::uint8_t> buffer, std::size_t length) const;
    void setPlain(std::string_view text);
    std::string text() const;

    // Upper-case hexadecimal of at most the first 16 bytes, into a 33-byte text.
    static void hexEncode(std::span<const std::uint8_t> bytes, std::array<char, 33>& text);
    // Pairs of hexadecimal digits into bytes; the number of whole bytes written, or 0 (output
    // cleared) for an empty text, a text of 2 * (size - 1) characters or more, or a non-digit.
    static std::size_t hexDecode(std::span<std::uint8_t> bytes, std::string_view text);

private:
    std::array<char, kKeySize> m_key = defaultKey();
    std::array<char, 128> m_text{};

    static std::array<char, kKeySize> defaultKey();
};

}  // namespace kw
