/*
 * Writes and reads fixed-width, zero-padded text fields inside a message buffer, checking each
 * field's bounds with LittleEndian::fits before any byte is touched.
 */
#include "common/TextField.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"

namespace kw {
namespace {
// Cuts a text at its first zero byte, so an embedded zero ends it.
std::string_view untilZero(std::string_view text) {
    const auto zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}
}  // namespace

bool TextField::copyBounded(std::span<std::uint8_t> msg, std::size_t offset, std::string_view text,
                            std::size_t bound) {
    if (!LittleEndian::fits(msg, offset, bound)) return false;
    const auto t = untilZero(text);
    const std::size_t n = std::min(t.size(), bound);
    if (n) std::memcpy(msg.data() + offset, t.data(), n);
    // Example: bound 8 with "abc" copies 3 bytes and zeroes 5; a 10-byte text fills all 8 bytes
    // with no zero.
    std::memset(msg.data() + offset + n, 0, bound - n);
    return true;
}

bool TextField::copyWhole(std::span<std::uint8_t> msg, std::size_t offset, std::string_view text,
                          std::size_t width) {
    if (width == 0 || !LittleEndian::fits(msg, offset, width)) return false;
    // Keeping at most width - 1 bytes leaves at least one zero: width 4 with "hello" stores "hel"
    // and a zero.
    return copyBounded(msg, offset, untilZero(text).substr(0, width - 1), width);
}

bool TextField::forceZero(std::span<std::uint8_t> msg, std::size_t offset) {
    return LittleEndian::put8(msg, offset, 0);
}

std::string TextField::read(std::span<const std::uint8_t> msg, std::size_t offset,
                            std::size_t width) {
    if (offset >= msg.size()) return {};
    // The field is clipped to msg, so a field running past the end reads only the bytes that are
    // there.
    const std::size_t avail = std::min(width, msg.size() - offset);
    const auto* begin = reinterpret_cast<const char*>(msg.data() + offset);
    const auto* zero = static_cast<const char*>(std::memchr(begin, 0, avail));
    return std::string(begin, zero ? static_cast<std::size_t>(zero - begin) : avail);
}

}  // namespace kw
