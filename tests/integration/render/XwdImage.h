// The X server's own picture of a screen: an XWD file as Xvfb keeps its screen (-fbdir) and xwd
// writes it (a header of big-endian 32-bit fields, the colour map, then the image rows), read into
// 8-bit red, green and blue per pixel for the true-colour visuals of Xvfb. The render tests compare
// recordings with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

struct XwdImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    static std::optional<XwdImage> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), {}};
        constexpr std::size_t kFields = 25;
        if (b.size() < kFields * 4) return std::nullopt;
        const auto field = [&](std::size_t k) {
            return static_cast<std::uint32_t>(b[4 * k] << 24 | b[4 * k + 1] << 16 |
                                              b[4 * k + 2] << 8 | b[4 * k + 3]);
        };
        const std::uint32_t headerSize = field(0), format = field(2), byteOrder = field(7),
                            bitsPerPixel = field(11), bytesPerLine = field(12),
                            visualClass = field(13), masks[3] = {field(14), field(15), field(16)},
                            colours = field(19);
        constexpr std::uint32_t kZPixmap = 2, kTrueColor = 4, kColourEntry = 12;
        XwdImage image;
        image.width = static_cast<int>(field(4));
        image.height = static_cast<int>(field(5));
        const std::size_t start = headerSize + static_cast<std::size_t>(colours) * kColourEntry;
        if (format != kZPixmap || visualClass != kTrueColor ||
            (bitsPerPixel != 32 && bitsPerPixel != 24) ||
            start + static_cast<std::size_t>(bytesPerLine) * image.height > b.size()) {
            return std::nullopt;
        }
        int shifts[3] = {};
        for (int c = 0; c < 3; ++c) {
            while (masks[c] != 0 && ((masks[c] >> shifts[c]) & 1) == 0) ++shifts[c];
            if ((masks[c] >> shifts[c]) != 0xFF) return std::nullopt;  // 8 bits a channel only
        }
        const std::size_t pixelBytes = bitsPerPixel / 8;
        image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::size_t at = start + static_cast<std::size_t>(y) * bytesPerLine +
                                       static_cast<std::size_t>(x) * pixelBytes;
                std::uint32_t v = 0;
                for (std::size_t i = 0; i < pixelBytes; ++i) {
                    // byte order 0: least significant byte first
                    const std::size_t k = byteOrder == 0 ? pixelBytes - 1 - i : i;
                    v = (v << 8) | b[at + k];
                }
                for (int c = 0; c < 3; ++c) {
                    image.rgb.push_back(static_cast<std::uint8_t>((v & masks[c]) >> shifts[c]));
                }
            }
        }
        return image;
    }
};
