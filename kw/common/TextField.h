// Fixed-width text fields of recorder messages. Every copy stays within its field; the bytes of
// the field the text does not fill are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kw {

class TextField {
public:
    // At most bound bytes of text (up to its first zero byte), zeros after it up to bound; a text
    // of bound bytes or more arrives without a terminator. False when the field leaves msg.
    static bool copyBounded(std::span<std::uint8_t> msg, std::size_t offset, std::string_view text,
                            std::size_t bound);
    // The whole text up to its terminator, but within the field: at most width - 1 bytes, then
    // zeros to the end of the field.
    static bool copyWhole(std::span<std::uint8_t> msg, std::size_t offset, std::string_view text,
                          std::size_t width);
    static bool forceZero(std::span<std::uint8_t> msg, std::size_t offset);
    // The text of a received field: up to its first zero byte, never past the field or msg.
    static std::string read(std::span<const std::uint8_t> msg, std::size_t offset,
                            std::size_t width);
};

}  // namespace kw
