#include "MsgStream/FrameWriter.h"

#include <algorithm>
#include <cstring>

namespace L = FrameBlockLayout;

namespace {
std::uint32_t g_blockCounter = 0;

void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

void putRecordHeader(std::uint8_t* at, std::uint8_t type, std::uint16_t length) {
    at[0] = type;
    put16(at + 1, length);
}

// Past this many bytes of one update its blocks no longer fit in the core's cache, and the memory
// they are written into was last written a whole large update ago: it is not cached either.
constexpr std::uint32_t kUncachedFrameBytes = 1u << 20;

// Copies frame bytes into blocks that are not in the cache. The string copy of x86 writes whole
// cache lines without reading them from memory first, which a copy by vector stores does; that
// read is a third of the memory traffic of a large update. It costs more to start, so it serves
// only large pieces, and only where the blocks are not cached: there the vector copy is faster.
void copyUncached(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    if (n >= 256) {
        asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
        return;
    }
#endif
    std::memcpy(to, from, n);
}
}  // namespace

FrameWriter::FrameWriter(Frame& frame) : m_frame(frame) {
    // Every block of the frame starts with the same header but for its flags and sequence number.
    const kw::KWDateTime& t = m_frame.time();
    std::uint8_t* h = m_header.data();
    put16(h + L::kBlockMagic, L::kMagic);
    put32(h + L::kSeconds, t.seconds());
    put32(h + L::kConstant, L::kConstantValue);
    put16(h + L::kMillis, static_cast<std::uint16_t>(t.millisecond()));
}

FrameWriter::~FrameWriter() { commit(); }

std::uint32_t FrameWriter::blockCounter() { return g_blockCounter; }

void FrameWriter::beginFrame(bool keyFrame, const ScreenRect& screen, std::uint8_t bitsPerPixel) {
    m_keyFrame = keyFrame;
    put16(m_header.data() + L::kKeyFrame, keyFrame ? 1 : 0);
    m_screen = screen;
    m_bitsPerPixel = bitsPerPixel;
    m_used = 0;
    m_frameBytes = 0;
}

void FrameWriter::write(const void* bytes, std::size_t count) {
    auto* src = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        if (!m_block) {
            const bool first = m_frameBytes == 0;
            newBlock(first);
            if (first) putStartRecord();
        }
        const std::size_t n = std::min(count, L::kPayloadSize - m_used);
        if (m_frameBytes < kUncachedFrameBytes) {
            std::memcpy(payload() + m_used, src, n);
        } else {
            copyUncached(payload() + m_used, src, n);
        }
        m_used += n;
        m_frameBytes += static_cast<std::uint32_t>(n);
        src += n;
        count -= n;
        if (m_used == L::kPayloadSize) flushBlock();
    }
}

void FrameWriter::putStartRecord() {
    std::uint8_t* p = payload();
    putRecordHeader(p, L::kRecordStart, 5);
    put16(p + 3, m_screen.width);
    put16(p + 5, m_screen.height);
    p[7] = m_bitsPerPixel;
    m_used = L::kRecordSize;
}

void FrameWriter::finishFrame() {
    const std::uint32_t n = m_frameBytes;
    if (m_block && n + 19 < L::kPayloadSize) {
        // Single-block layout: {3, 5} {1, N + 11} width height bpp, the bytes, {2, 0} 1 N.
        std::uint8_t* p = payload();
        std::memmove(p + 6, p + 3, n + 5);
        p[0] = L::kRecordSingle;
        putRecordHeader(p + 3, L::kRecordStart, static_cast<std::uint16_t>(n + 11));
        std::uint8_t* end = p + n + 11;
        putRecordHeader(end, L::kRecordEnd, 0);
        end[3] = 1;
        put32(end + 4, n);
        m_used = n + 19;
        flushBlock();
    } else if (m_block && m_used + L::kRecordSize < L::kPayloadSize) {
        // The end record goes in front of the last block's content; the flags word becomes 2 even
        // when this block is also the first.
        put16(m_block->data() + L::kFlags, L::kFlagRecord);
        std::uint8_t* p = payload();
        std::memmove(p + L::kRecordSize, p, m_used);
        putEndRecord(p, 5);
        m_used += L::kRecordSize;
        flushBlock();
    } else {
        if (m_block) flushBlock();
        newBlock(true);
        putEndRecord(payload(), 5);
        m_used = L::kRecordSize;
        flushBlock();
    }
    m_frameBytes = 0;
    m_finished = true;
}

void FrameWriter::putEndRecord(std::uint8_t* at, std::uint16_t length) const {
    putRecordHeader(at, L::kRecordEnd, length);
    at[3] = 1;
    put32(at + 4, m_frameBytes);
}

void FrameWriter::commit() {
    if (m_finished) {
        if (m_keyFrame) m_frame.m_keyFrame = true;
    } else {
        m_frame.m_blocks.clear();
    }
    m_block = nullptr;
}

void FrameWriter::newBlock(bool recordFlag) {
    // Only the header is written here; the rest of the block is cleared behind the frame bytes
    // when it is closed, so every byte is written once, in order.
    m_block = &m_frame.m_blocks.emplaceBack();
    std::uint8_t* b = m_block->data();
    std::memcpy(b, m_header.data(), L::kPayload);
    const std::uint16_t flags = static_cast<std::uint16_t>((m_frameBytes == 0 ? L::kFlagFirst : 0) |
                                                           (recordFlag ? L::kFlagRecord : 0));
    put16(b + L::kFlags, flags);
    put32(b + L::kSequence, g_blockCounter++);
    m_used = 0;
}

void FrameWriter::flushBlock() {
    std::uint8_t* b = m_block->data();
    // A full payload, the common case, leaves a tail of fixed size to clear.
    if (m_used == L::kPayloadSize) {
        std::memset(b + L::kMessageId, 0, L::kBlockSize - L::kMessageId);
    } else {
        std::memset(payload() + m_used, 0, L::kBlockSize - L::kPayload - m_used);
    }
    // The header time is the frame's seconds, already in the prepared header.
    std::memcpy(b + L::kHeaderTime, m_header.data() + L::kSeconds, 4);
    m_block = nullptr;
    m_used = 0;
}
