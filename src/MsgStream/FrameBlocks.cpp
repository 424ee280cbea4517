#include "MsgStream/FrameBlocks.h"

#include <algorithm>

DataBlock& FrameBlocks::operator[](std::size_t i) {
    std::size_t c = m_head;
    while (i >= chunk(c).count()) i -= chunk(c++).count();
    return chunk(c).at(i);
}

const DataBlock& FrameBlocks::operator[](std::size_t i) const {
    return const_cast<FrameBlocks&>(*this)[i];
}

void FrameBlocks::popFront() {
    Chunk& head = chunk(m_head);
    head.dropFirst();
    --m_size;
    if (!head.empty()) return;
    if (m_size == 0) {
        clear();
        return;
    }
    head.release();
    ++m_head;
}

void FrameBlocks::append(FrameBlocks&& other) {
    for (std::size_t i = other.m_head; i < other.m_chunkCount; ++i) newChunk() = other.chunk(i);
    m_size += other.m_size;
    other.forget();
}

void FrameBlocks::clear() {
    for (std::size_t i = m_head; i < m_chunkCount; ++i) chunk(i).release();
    forget();
}

void FrameBlocks::forget() {
    m_more.clear();
    m_chunkCount = 0;
    m_head = 0;
    m_size = 0;
}

void FrameBlocks::addChunk() {
    // Each chunk doubles the last, up to the largest size.
    const auto sizeClass = static_cast<unsigned>(
        std::min<std::size_t>(m_chunkCount, FrameBlockPool::kSizeClasses - 1));
    // Written field by field where it stays: the writer reads the fields back at once.
    Chunk& c = newChunk();
    c.blocks = FrameBlockPool::take(sizeClass);
    c.begin = 0;
    c.end = 0;
    c.sizeClass = static_cast<std::uint8_t>(sizeClass);
}

FrameBlocks::Chunk& FrameBlocks::newChunk() {
    const std::size_t i = m_chunkCount++;
    return i < kHeldChunks ? m_held[i] : m_more.emplace_back();
}
