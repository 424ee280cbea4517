// Memory of the data blocks that FrameWriter fills. Blocks are handed out one after the other from
// slabs of contiguous blocks; each block pointer shares the ownership of its slab, and a slab's
// memory goes back to a process-wide free list when the last of its blocks is released. Packing
// thus costs no heap call per block, and the next update writes into the memory released last,
// which is the most likely to be still in the cache.
#pragma once

#include "MsgStream/FrameDataBlock.h"

class FrameBlockArena {
public:
    // A block whose bytes are not initialised: the writer writes every one of them. Each thread
    // takes from its own current slab, so no lock is taken per block.
    static DataBlockPtr take();
};
