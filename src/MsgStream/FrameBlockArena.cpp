#include "MsgStream/FrameBlockArena.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace {

// 32 blocks (about 35 KB) per slab: one lock per slab instead of a heap call per block, while a
// block still waiting to be sent keeps little memory besides its own alive.
constexpr std::size_t kSlabBlocks = 32;
using Slab = std::array<DataBlock, kSlabBlocks>;

// Released memory of shared slabs (control block and blocks in one allocation of T), reused last
// in, first out. It is never destroyed, so blocks released while the process exits (frames held
// by static objects, other threads) still find it.
template <class T>
class SlabFreeList {
public:
    static constexpr std::size_t kMaxKept = 512;  // about 18 MB: a 16 MB update's blocks

    static SlabFreeList& instance() {
        static auto* list = new SlabFreeList;
        return *list;
    }
    void* take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                void* p = m_free.back();
                m_free.pop_back();
                return p;
            }
        }
        return ::operator new(sizeof(T));
    }
    void give(void* p) {
        {
            std::lock_guard lock(m_mutex);
            if (m_free.size() < kMaxKept) {
                m_free.push_back(p);
                return;
            }
        }
        ::operator delete(p);
    }

private:
    SlabFreeList() { m_free.reserve(kMaxKept); }

    std::mutex m_mutex;
    std::vector<void*> m_free;
};

template <class T>
struct SlabAllocator {
    using value_type = T;
    SlabAllocator() = default;
    template <class U>
    SlabAllocator(const SlabAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n != 1) throw std::bad_alloc();
        return static_cast<T*>(SlabFreeList<T>::instance().take());
    }
    void deallocate(T* p, std::size_t) { SlabFreeList<T>::instance().give(p); }
    template <class U>
    bool operator==(const SlabAllocator<U>&) const {
        return true;
    }
};

struct SlabCursor {
    std::shared_ptr<Slab> slab;
    std::size_t next = kSlabBlocks;
};

}  // namespace

DataBlockPtr FrameBlockArena::take() {
    thread_local SlabCursor cursor;
    if (cursor.next == kSlabBlocks) {
        cursor.slab = std::allocate_shared_for_overwrite<Slab>(SlabAllocator<Slab>());
        cursor.next = 0;
    }
    return DataBlockPtr(cursor.slab, &(*cursor.slab)[cursor.next++]);
}
