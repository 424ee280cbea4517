// The library's 16-character identity value: drawn from 0-9, A-Z, a-z, or the null id of 16
// hyphens. Messages carry it as 16 raw bytes without a terminator.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kw {

class MsgId {
public:
    static constexpr std::size_t kSize = 16;

    MsgId();  // null
    MsgId(const MsgId&) = default;
    MsgId& operator=(const MsgId&) = default;

    void randomize();
    void setNull();
    // The first 16 characters; a shorter text is followed by zero bytes.
    void assign(const char* text);
    void assign(const std::string& text);

    bool isValid() const { return m_bytes[0] != '-'; }
    // Equal when both agree in their first 16 characters, a zero byte on both sides ending the
    // comparison early.
    bool operator==(const MsgId& other) const;
    bool operator==(const char* text) const;
    bool operator==(const std::string& text) const;

    // A terminated 17-byte copy.
    std::unique_ptr<char[]> toText() const;
    // Exactly the 16 bytes.
    std::string toString() const;
    const std::array<std::uint8_t, kSize>& bytes() const { return m_bytes; }

    // The character for a generator value already reduced modulo 62.
    static char characterFor(int r);

private:
    bool equalsText(const char* text, std::size_t available) const;

    std::array<std::uint8_t, kSize> m_bytes{};
};

}  // namespace kw
