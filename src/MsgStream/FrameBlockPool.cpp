#include "MsgStream/FrameBlockPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "platform/win32.h"

namespace {

// About 10 MB, the blocks of an 8 MB update: enough for a large update to be packed again from
// kept memory, little enough that the process is soon back near its size once a backlog, or a
// huge update, has been sent.
constexpr std::size_t kMaxKeptBytes = 10u << 20;
constexpr unsigned kLargestClass = FrameBlockPool::kSizeClasses - 1;

std::size_t chunkBytes(unsigned sizeClass) {
    return FrameBlockPool::capacity(sizeClass) * sizeof(DataBlock);
}

// Chunks of the largest size, nearly all the memory of a large update or a long backlog, are
// pages of their own: what the pool does not keep goes back to the system at once instead of
// staying with the heap. The others are too small for pages of their own.
void* allocate(unsigned sizeClass) {
    if (sizeClass != kLargestClass) return ::operator new(chunkBytes(sizeClass));
    void* p =
        VirtualAlloc(nullptr, chunkBytes(sizeClass), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p, unsigned sizeClass) {
    if (sizeClass != kLargestClass) {
        ::operator delete(p);
    } else {
        VirtualFree(p, 0, MEM_RELEASE);
    }
}

// A kept chunk's first bytes link it to the next one of its size.
struct FreeChunk {
    FreeChunk* next;
};

// Kept chunks, a stack of each size: the last released is the first taken again. The caller
// counts their bytes.
class ChunkStack {
public:
    void* pop(unsigned sizeClass, std::size_t& keptBytes) {
        FreeChunk* chunk = m_top[sizeClass];
        if (chunk == nullptr) return nullptr;
        m_top[sizeClass] = chunk->next;
        keptBytes -= chunkBytes(sizeClass);
        return chunk;
    }
    void push(void* p, unsigned sizeClass, std::size_t& keptBytes) {
        m_top[sizeClass] = new (p) FreeChunk{m_top[sizeClass]};
        keptBytes += chunkBytes(sizeClass);
    }
    bool empty() const {
        return std::all_of(m_top.begin(), m_top.end(), [](FreeChunk* c) { return c == nullptr; });
    }

private:
    std::array<FreeChunk*, FrameBlockPool::kSizeClasses> m_top{};
};

// The thread that packs and sends updates, the first to take blocks, keeps its chunks in lists of
// its own that no other thread touches: a small update takes and gives back its chunk without an
// atomic instruction, which costs as much as packing a few hundred bytes. Chunks released on
// other threads go to shared lists under a lock, where the owner finds them when its own run
// out. The owner's lists are plain members of this object, not of the thread: nothing is done
// when a thread ends, and the lists of an owner that has ended stay with the pool, within the
// bound of what it keeps.
class FreeLists {
public:
    // Never destroyed, so chunks released while the process exits (frames held by static objects
    // or other threads) still find it.
    static FreeLists& instance() {
        static auto* lists = new FreeLists;
        return *lists;
    }

    void* take(unsigned sizeClass) {
        if (isOwner()) {
            std::size_t kept = m_ownerBytes.load(std::memory_order_relaxed);
            void* p = m_owned.pop(sizeClass, kept);
            if (p != nullptr) {
                m_ownerBytes.store(kept, std::memory_order_relaxed);
                return p;
            }
        }
        if (m_sharedAny.load(std::memory_order_acquire)) {
            std::lock_guard lock(m_mutex);
            if (void* p = m_shared.pop(sizeClass, m_sharedBytes)) {
                m_sharedAny.store(!m_shared.empty(), std::memory_order_release);
                return p;
            }
        }
        return allocate(sizeClass);
    }

    void give(void* p, unsigned sizeClass) {
        if (isOwner()) {
            // Read without the lock, the shared count may lag a give on another thread: the
            // bound is then passed by a chunk or so.
            std::size_t kept = m_ownerBytes.load(std::memory_order_relaxed);
            if (kept + m_sharedBytesSeen.load(std::memory_order_relaxed) + chunkBytes(sizeClass) <=
                kMaxKeptBytes) {
                m_owned.push(p, sizeClass, kept);
                m_ownerBytes.store(kept, std::memory_order_relaxed);
                return;
            }
        } else {
            std::lock_guard lock(m_mutex);
            if (m_ownerBytes.load(std::memory_order_relaxed) + m_sharedBytes +
                    chunkBytes(sizeClass) <=
                kMaxKeptBytes) {
                m_shared.push(p, sizeClass, m_sharedBytes);
                m_sharedBytesSeen.store(m_sharedBytes, std::memory_order_relaxed);
                m_sharedAny.store(true, std::memory_order_release);
                return;
            }
        }
        release(p, sizeClass);
    }

private:
    bool isOwner() {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id owner = m_owner.load(std::memory_order_relaxed);
        if (owner == std::thread::id()) {
            m_owner.compare_exchange_strong(owner, self, std::memory_order_relaxed);
            return owner == std::thread::id() || owner == self;
        }
        return owner == self;
    }

    std::atomic<std::thread::id> m_owner{};
    ChunkStack m_owned;
    // Written by the owner only; read by the others to keep the bound.
    std::atomic<std::size_t> m_ownerBytes{0};

    std::mutex m_mutex;
    ChunkStack m_shared;
    std::size_t m_sharedBytes = 0;
    // m_sharedBytes as last written, for the owner's bound, and whether the shared lists hold any.
    std::atomic<std::size_t> m_sharedBytesSeen{0};
    std::atomic<bool> m_sharedAny{false};
};

}  // namespace

DataBlock* FrameBlockPool::take(unsigned sizeClass) {
    return static_cast<DataBlock*>(FreeLists::instance().take(sizeClass));
}

void FrameBlockPool::give(DataBlock* blocks, unsigned sizeClass) {
    FreeLists::instance().give(blocks, sizeClass);
}
