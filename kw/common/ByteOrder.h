// Bounds-checked reads and writes of fixed-width integers at byte offsets of a buffer: the one way
// wire formats are read and written (little-endian for the recorder, big-endian for RFB). A write
// that would leave the span writes nothing and answers false; a read that would leave it gives 0.
// Callers check lengths that come from a peer before they read; the checks here are the backstop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kw {

template <std::endian Order>
class ByteOrder {
public:
    static bool fits(std::span<const std::uint8_t> buf, std::size_t offset, std::size_t width) {
        return offset <= buf.size() && width <= buf.size() - offset;
    }

    static bool put8(std::span<std::uint8_t> buf, std::size_t offset, std::uint8_t v) {
        return put<std::uint8_t>(buf, offset, v);
    }
    static bool put16(std::span<std::uint8_t> buf, std::size_t offset, std::uint16_t v) {
        return put<std::uint16_t>(buf, offset, v);
    }
    static bool put32(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t v) {
        return put<std::uint32_t>(buf, offset, v);
    }
    static bool put64(std::span<std::uint8_t> buf, std::size_t offset, std::uint64_t v) {
        return put<std::uint64_t>(buf, offset, v);
    }
    static bool putS16(std::span<std::uint8_t> buf, std::size_t offset, std::int16_t v) {
        return put16(buf, offset, static_cast<std::uint16_t>(v));
    }
    static bool putS32(std::span<std::uint8_t> buf, std::size_t offset, std::int32_t v) {
        return put32(buf, offset, static_cast<std::uint32_t>(v));
    }

    static std::uint8_t get8(std::span<const std::uint8_t> buf, std::size_t offset) {
        return get<std::uint8_t>(buf, offset);
    }
    static std::uint16_t get16(std::span<const std::uint8_t> buf, std::size_t offset) {
        return get<std::uint16_t>(buf, offset);
    }
    static std::uint32_t get32(std::span<const std::uint8_t> buf, std::size_t offset) {
        return get<std::uint32_t>(buf, offset);
    }
    static std::uint64_t get64(std::span<const std::uint8_t> buf, std::size_t offset) {
        return get<std::uint64_t>(buf, offset);
    }
    static std::int16_t getS16(std::span<const std::uint8_t> buf, std::size_t offset) {
        return static_cast<std::int16_t>(get16(buf, offset));
    }
    static std::int32_t getS32(std::span<const std::uint8_t> buf, std::size_t offset) {
        return static_cast<std::int32_t>(get32(buf, offset));
    }

    // Raw bytes (texts, ids): copied as they are, whatever the byte order.
    static bool putBytes(std::span<std::uint8_t> buf, std::size_t offset,
                         std::span<const std::uint8_t> bytes) {
        if (!fits(buf, offset, bytes.size())) return false;
        if (!bytes.empty()) std::memcpy(buf.data() + offset, bytes.data(), bytes.size());
        return true;
    }
    static bool fill(std::span<std::uint8_t> buf, std::size_t offset, std::size_t count,
                     std::uint8_t value) {
        if (!fits(buf, offset, count)) return false;
        if (count) std::memset(buf.data() + offset, value, count);
        return true;
    }

private:
    template <class T>
    static bool put(std::span<std::uint8_t> buf, std::size_t offset, T v) {
        if (!fits(buf, offset, sizeof(T))) return false;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = Order == std::endian::little ? i : sizeof(T) - 1 - i;
            buf[offset + i] = static_cast<std::uint8_t>(v >> (8 * shift));
        }
        return true;
    }
    template <class T>
    static T get(std::span<const std::uint8_t> buf, std::size_t offset) {
        if (!fits(buf, offset, sizeof(T))) return 0;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = Order == std::endian::little ? i : sizeof(T) - 1 - i;
            v = static_cast<T>(v | static_cast<T>(static_cast<T>(buf[offset + i]) << (8 * shift)));
        }
        return v;
    }
};

using LittleEndian = ByteOrder<std::endian::little>;
using BigEndian = ByteOrder<std::endian::big>;

}  // namespace kw
