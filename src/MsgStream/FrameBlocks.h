// The data blocks of a frame, first in, first out, held in chunks of contiguous blocks. A block
// costs no allocation and no bookkeeping of its own: the writer writes it in place, the whole list
// moves from the writer to the frame at once, and the sender reads it in place. The memory of sent
// blocks goes back to the pool a chunk at a time as the front advances. Chunks grow from 1 to 64
// blocks, so a small frame holds little memory while it waits and a large one takes few chunks.
// The first chunks are held in the list itself: an update of up to 127 blocks, the common small
// one above all, takes no heap call for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "MsgStream/FrameBlockPool.h"

class FrameBlocks {
public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    DataBlock& front() { return chunk(m_head).first(); }
    // The i-th block from the front.
    DataBlock& operator[](std::size_t i);
    const DataBlock& operator[](std::size_t i) const;

    // A new block at the back whose bytes are not initialised. It stays where it is until it is
    // released, so the caller may keep writing into it while more blocks are added.
    DataBlock& emplaceBack() {
        if (m_chunkCount == 0 || chunk(m_chunkCount - 1).full()) addChunk();
        ++m_size;
        return chunk(m_chunkCount - 1).add();
    }
    void popFront();
    // Moves the blocks of other behind these, leaving other empty.
    void append(FrameBlocks&& other);
    void clear();

    FrameBlocks() = default;
    FrameBlocks(FrameBlocks&& other) noexcept { append(std::move(other)); }
    FrameBlocks& operator=(FrameBlocks&& other) noexcept {
        if (this != &other) {
            clear();
            append(std::move(other));
        }
        return *this;
    }

private:
    struct ToPool {
        unsigned sizeClass;
        void operator()(DataBlock* blocks) const { FrameBlockPool::give(blocks, sizeClass); }
    };

    // A run of blocks in one piece of pool memory: [m_begin, m_end) are held, the rest unused.
    class Chunk {
    public:
        Chunk() = default;
        explicit Chunk(unsigned sizeClass)
            : m_blocks(FrameBlockPool::take(sizeClass), ToPool{sizeClass}) {}

        bool full() const {
            return m_end == FrameBlockPool::capacity(m_blocks.get_deleter().sizeClass);
        }
        bool empty() const { return m_begin == m_end; }
        std::size_t count() const { return m_end - m_begin; }
        DataBlock& add() { return m_blocks.get()[m_end++]; }
        DataBlock& first() { return m_blocks.get()[m_begin]; }
        DataBlock& at(std::size_t i) const { return m_blocks.get()[m_begin + i]; }
        void dropFirst() { ++m_begin; }
        void release() { *this = Chunk(); }

    private:
        std::unique_ptr<DataBlock, ToPool> m_blocks;
        std::uint32_t m_begin = 0;
        std::uint32_t m_end = 0;
    };

    // Chunks of every size class fit in the list itself; further ones (each of the largest size)
    // go to the heap.
    static constexpr std::size_t kHeldChunks = FrameBlockPool::kSizeClasses;

    Chunk& chunk(std::size_t i) { return i < kHeldChunks ? m_held[i] : m_more[i - kHeldChunks]; }
    void addChunk();
    void pushChunk(Chunk&& c);

    std::array<Chunk, kHeldChunks> m_held;
    std::vector<Chunk> m_more;
    std::size_t m_chunkCount = 0;
    std::size_t m_head = 0;  // the first chunk that still holds blocks; those before are released
    std::size_t m_size = 0;
};
