/*
 * Holds the 16-byte identity as raw bytes and provides its random, null and text forms.
 * `randomize` draws each byte from the 62 letters and digits, `setNull` writes hyphens, and
 * `assign` copies text. Comparison goes through `equalsText`, which never reads past the count of
 * bytes it is told are available.
 */
#include "common/MsgId.h"

#include <cstdlib>
#include <cstring>

#include "common/RandomSeeder.h"

namespace kw {

namespace {
// The program's one seeder, in the object that draws ids so that every program drawing them has it.
const RandomSeeder g_randomSeeder;
}  // namespace

MsgId::MsgId() { setNull(); }

char MsgId::characterFor(int r) {
    // Maps 0-9 to digits, 10-35 to 'A'-'Z' and 36-61 to 'a'-'z'; for example 10 gives 'A', 35 'Z',
    // 36 'a', 61 'z'.
    if (r < 10) return static_cast<char>('0' + r);
    if (r < 36) return static_cast<char>('A' + (r - 10));
    return static_cast<char>('a' + (r - 36));
}

void MsgId::randomize() {
    for (auto& b : m_bytes) b = static_cast<std::uint8_t>(characterFor(std::rand() % 62));
}

void MsgId::setNull() { m_bytes.fill('-'); }

void MsgId::assign(const char* text) {
    // Zeroing first leaves the bytes after a short text at 0, and all 16 at 0 for a null pointer.
    m_bytes.fill(0);
    if (!text) return;
    for (std::size_t i = 0; i < kSize && text[i]; ++i)
        m_bytes[i] = static_cast<std::uint8_t>(text[i]);
}

void MsgId::assign(const std::string& text) { assign(text.c_str()); }

bool MsgId::equalsText(const char* text, std::size_t available) const {
    for (std::size_t i = 0; i < kSize; ++i) {
        // Positions at or past available compare as a zero byte, so a 3-character string matches
        // an id whose fourth byte is 0.
        const char c = i < available ? text[i] : '\0';
        if (static_cast<char>(m_bytes[i]) != c) return false;
        if (c == '\0') return true;
    }
    return true;
}

bool MsgId::operator==(const MsgId& other) const {
    return equalsText(reinterpret_cast<const char*>(other.m_bytes.data()), kSize);
}

bool MsgId::operator==(const char* text) const {
    // The length plus one counts the terminator, so a text shorter than 16 characters must meet a
    // zero byte in the id to compare equal.
    return text && equalsText(text, std::strlen(text) + 1);
}

bool MsgId::operator==(const std::string& text) const {
    return equalsText(text.data(), text.size());
}

std::unique_ptr<char[]> MsgId::toText() const {
    auto text = std::make_unique<char[]>(kSize + 1);
    std::memcpy(text.get(), m_bytes.data(), kSize);
    text[kSize] = '\0';
    return text;
}

std::string MsgId::toString() const {
    return std::string(reinterpret_cast<const char*>(m_bytes.data()), kSize);
}

}  // namespace kw
