#include "MsgStream/FrameBlocks.h"

#include <algorithm>
#include <iterator>

const DataBlock& FrameBlocks::operator[](std::size_t i) const {
    std::size_t c = m_head;
    while (i >= m_chunks[c].count()) i -= m_chunks[c++].count();
    return m_chunks[c].at(i);
}

void FrameBlocks::popFront() {
    Chunk& head = m_chunks[m_head];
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
    if (empty()) {
        *this = std::move(other);
    } else {
        m_chunks.insert(m_chunks.end(),
                        std::make_move_iterator(other.m_chunks.begin() + other.m_head),
                        std::make_move_iterator(other.m_chunks.end()));
        m_size += other.m_size;
    }
    other.clear();
}

void FrameBlocks::clear() {
    m_chunks.clear();
    m_head = 0;
    m_size = 0;
}

void FrameBlocks::addChunk() {
    // Each chunk doubles the last, up to the largest size.
    const auto sizeClass = static_cast<unsigned>(
        std::min<std::size_t>(m_chunks.size(), FrameBlockPool::kSizeClasses - 1));
    m_chunks.emplace_back(sizeClass);
}
