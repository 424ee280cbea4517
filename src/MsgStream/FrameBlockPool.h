// Memory of the chunks of contiguous data blocks that frames hold. A chunk's memory goes back to a
// process-wide free list of its size when the chunk is released, so the next update writes into
// the memory released last, which is the most likely to be still in the cache, and packing a
// large update takes no heap call. The lists keep a bounded amount; memory beyond it, such as
// that of a huge update once sent, goes back to the system.
#pragma once

#include <cstddef>

#include "MsgStream/FrameDataBlock.h"

class FrameBlockPool {
public:
    // A chunk of size class c holds 2^(c+1) blocks: 2 to 64. Even the smallest takes two, so an
    // update of up to about 2 KB, the common small one, takes and gives back one chunk.
    static constexpr unsigned kSizeClasses = 6;

    static constexpr std::size_t capacity(unsigned sizeClass) {
        return std::size_t{2} << sizeClass;
    }

    // Blocks whose bytes are not initialised. Safe on any thread.
    static DataBlock* take(unsigned sizeClass);
    static void give(DataBlock* blocks, unsigned sizeClass);
};
