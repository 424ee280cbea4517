// The data blocks of a frame, first in, first out, held in chunks of contiguous blocks. A block
// costs no allocation and no bookkeeping of its own: the writer writes it in place in the frame's
// list, and the sender reads it in place. The memory of sent blocks goes back to the pool a chunk
// at a time as the front advances. Chunks grow from 2 to 64 blocks, so a small frame holds little
// memory while it waits and a large one takes few chunks. The first chunks are held in the list
// itself: an update of up to 126 blocks, the common small one above all, takes no heap call for
// them.
#pragma once

#include <cstddef>
#include <cstdint>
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
    ~FrameBlocks() { clear(); }
    FrameBlocks(FrameBlocks&& other) noexcept { append(std::move(other)); }
    FrameBlocks& operator=(FrameBlocks&& other) noexcept {
        if (this != &other) {
            clear();
            append(std::move(other));
        }
        return *this;
    }
    FrameBlocks(const FrameBlocks&) = delete;
    FrameBlocks& operator=(const FrameBlocks&) = delete;

private:
    // A run of blocks in one piece of pool memory: [begin, end) are held, the rest unused. Plain
    // data: the list gives the memory back, and the slots past the last chunk are never read, so
    // a new list writes nothing into them.
    struct Chunk {
        DataBlock* blocks;
        std::uint32_t begin;
        std::uint16_t end;
        std::uint8_t sizeClass;

        bool full() const { return end == FrameBlockPool::capacity(sizeClass); }
        bool empty() const { return begin == end; }
        std::size_t count() const { return end - begin; }
        DataBlock& add() { return blocks[end++]; }
        DataBlock& first() { return blocks[begin]; }
        DataBlock& at(std::size_t i) const { return blocks[begin + i]; }
        void dropFirst() { ++begin; }
        void release() const { FrameBlockPool::give(blocks, sizeClass); }
    };

    // Chunks of every size class fit in the list itself; further ones (each of the largest size)
    // go to the heap.
    static constexpr std::size_t kHeldChunks = FrameBlockPool::kSizeClasses;

    Chunk& chunk(std::size_t i) { return i < kHeldChunks ? m_held[i] : m_more[i - kHeldChunks]; }
    void addChunk();
    // The slot after the last chunk, counted in; its fields are the caller's to write.
    Chunk& newChunk();
    // Empties the list without giving back memory: its chunks now belong to another list.
    void forget();

    Chunk m_held[kHeldChunks];
    std::vector<Chunk> m_more;
    std::size_t m_chunkCount = 0;
    std::size_t m_head = 0;  // the first chunk that still holds blocks; those before are released
    std::size_t m_size = 0;
};
