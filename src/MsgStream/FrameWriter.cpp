#include "MsgStream/FrameWriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace L = FrameBlockLayout;

namespace {
std::uint32_t g_blockCounter = 0;

// Keeps the memory of released blocks for the next ones: blocks come and go at the pace of the
// screen, and the general-purpose heap spends more on them than the copy of their bytes. Each
// thread keeps its own bounded list, so no lock is needed and nothing is held beyond the bound.
template <class T>
class BlockPool {
public:
    static constexpr std::size_t kMaxKept = 16384;  // about 18 MB: a 16 MB update's blocks

    ~BlockPool() {
        for (void* p : m_free) ::operator delete(p);
    }
    static BlockPool& local() {
        thread_local BlockPool pool;
        return pool;
    }
    void* take() {
        if (m_free.empty()) return ::operator new(sizeof(T));
        void* p = m_free.back();
        m_free.pop_back();
        return p;
    }
    void give(void* p) {
        if (m_free.size() < kMaxKept) {
            m_free.push_back(p);
        } else {
            ::operator delete(p);
        }
    }

private:
    std::vector<void*> m_free;
};

template <class T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(BlockPool<T>::local().take());
    }
    void deallocate(T* p, std::size_t n) {
        if (n != 1) {
            ::operator delete(p);
        } else {
            BlockPool<T>::local().give(p);
        }
    }
    template <class U>
    bool operator==(const BlockAllocator<U>&) const {
        return true;
    }
};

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
}  // namespace

FrameWriter::FrameWriter(std::shared_ptr<Frame> frame) : m_frame(std::move(frame)) {}

FrameWriter::~FrameWriter() { commit(); }

std::uint32_t FrameWriter::blockCounter() { return g_blockCounter; }

void FrameWriter::beginFrame(bool keyFrame, const ScreenRect& screen, std::uint8_t bitsPerPixel) {
    m_keyFrame = keyFrame;
    m_screen = screen;
    m_bitsPerPixel = bitsPerPixel;
    m_used = 0;
    m_frameBytes = 0;
}

void FrameWriter::write(const void* bytes, std::size_t count) {
    auto* src = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        if (!m_block) newBlock(m_frameBytes == 0);
        if (m_frameBytes == 0 && m_used == 0) {
            std::uint8_t* p = payload();
            putRecordHeader(p, L::kRecordStart, 5);
            put16(p + 3, m_screen.width);
            put16(p + 5, m_screen.height);
            p[7] = m_bitsPerPixel;
            m_used = L::kRecordSize;
        }
        const std::size_t n = std::min(count, L::kPayloadSize - m_used);
        std::memcpy(payload() + m_used, src, n);
        m_used += n;
        m_frameBytes += static_cast<std::uint32_t>(n);
        src += n;
        count -= n;
        if (m_used == L::kPayloadSize) flushBlock();
    }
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
    if (m_finished && m_frame) {
        if (m_frame->m_blocks.empty()) {
            m_frame->m_blocks.swap(m_closed);
        } else {
            for (auto& block : m_closed) m_frame->m_blocks.push_back(std::move(block));
        }
        if (m_keyFrame) m_frame->m_keyFrame = true;
    }
    m_closed.clear();
}

void FrameWriter::newBlock(bool recordFlag) {
    // Only the fields around the payload are cleared here; the payload's unused tail is cleared
    // when the block is closed, so frame bytes are written once and never zeroed first.
    m_block = std::allocate_shared_for_overwrite<DataBlock>(BlockAllocator<DataBlock>());
    std::uint8_t* b = m_block->data();
    std::memset(b, 0, L::kPayload);
    std::memset(b + L::kMessageId, 0, b + m_block->size() - (b + L::kMessageId));
    const kw::KWDateTime& t = m_frame->time();
    put16(b + L::kBlockMagic, L::kMagic);
    const std::uint16_t flags = static_cast<std::uint16_t>((m_frameBytes == 0 ? L::kFlagFirst : 0) |
                                                           (recordFlag ? L::kFlagRecord : 0));
    put16(b + L::kFlags, flags);
    put32(b + L::kSeconds, t.seconds());
    put32(b + L::kSequence, g_blockCounter++);
    put16(b + L::kKeyFrame, m_keyFrame ? 1 : 0);
    put32(b + L::kConstant, L::kConstantValue);
    put16(b + L::kMillis, static_cast<std::uint16_t>(t.millisecond()));
    m_used = 0;
}

void FrameWriter::flushBlock() {
    std::memset(payload() + m_used, 0, L::kPayloadSize - m_used);
    put32(m_block->data() + L::kHeaderTime, m_frame->time().seconds());
    m_closed.push_back(std::move(m_block));
    m_block.reset();
    m_used = 0;
}
