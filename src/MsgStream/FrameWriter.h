// Packs the bytes of one update into the data blocks of a Frame as they are read from the helper.
// Lives on the stack for one update and is the frame's one writer: it writes into the frame's
// block list in place, and when the writer goes without the frame being finished (an exception
// while reading) it takes its blocks back out, so an abandoned update leaves the frame empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "MsgStream/Frame.h"

class FrameWriter {
public:
    struct ScreenRect {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
    };

    // The caller keeps the frame alive while the writer lives.
    explicit FrameWriter(Frame& frame);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    void beginFrame(bool keyFrame, const ScreenRect& screen, std::uint8_t bitsPerPixel);
    void write(const void* bytes, std::size_t count);
    void finishFrame();
    // Ends the writing: the frame keeps its blocks when it was finished, else it loses them.
    void commit();

    // The process-wide count of data blocks made; each new block takes the current value.
    static std::uint32_t blockCounter();

private:
    void newBlock(bool recordFlag);
    void flushBlock();
    void putStartRecord();
    std::uint8_t* payload() { return m_block->data() + FrameBlockLayout::kPayload; }
    void putEndRecord(std::uint8_t* at, std::uint16_t length) const;

    Frame& m_frame;
    std::array<std::uint8_t, FrameBlockLayout::kPayload> m_header{};
    bool m_keyFrame = false;
    ScreenRect m_screen;
    std::uint8_t m_bitsPerPixel = 0;
    // The last block of the frame while it is still being written.
    DataBlock* m_block = nullptr;
    std::size_t m_used = 0;
    std::uint32_t m_frameBytes = 0;
    bool m_finished = false;
};
