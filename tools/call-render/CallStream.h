// The bytes an RFB 3.3 server would send to replay one recorded call: version, no security, a
// ServerInit of the call's screen in the pixel format the service asked the helper for, then each
// frame as a FramebufferUpdate. A frame keeps the rectangles the service copied; its rectangle
// count may be larger than the rectangles it holds (IdleTime and LastRect are not copied), so
// each update is sent with the count 0xFFFF and ends with a LastRect rectangle. Made by the call
// renderer for one call and handed to a ReplayServer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CallFiles.h"

class CallStream {
public:
    // The stream of frames[first, end) (end past the last frame: up to the last), or none when
    // they have no screen or a pixel depth a player cannot show (why() says which).
    static std::optional<CallStream> of(const std::vector<CallFrame>& frames, std::size_t first = 0,
                                        std::size_t end = SIZE_MAX);
    static std::string why(const std::vector<CallFrame>& frames, std::size_t first = 0,
                           std::size_t end = SIZE_MAX);
    // Why a player refuses to allocate a screen of this size: one the service would not take
    // from its helper. Empty when the service takes it.
    static std::string refusedScreen(int width, int height);

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    int updates() const { return m_updates; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bitsPerPixel() const { return m_bitsPerPixel; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_updates = 0;
    int m_width = 0;
    int m_height = 0;
    int m_bitsPerPixel = 0;
};
