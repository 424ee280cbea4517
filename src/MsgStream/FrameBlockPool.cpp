#include "MsgStream/FrameBlockPool.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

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

class FreeLists {
public:
    // Never destroyed, so chunks released while the process exits (frames held by static objects
    // or other threads) still find it.
    static FreeLists& instance() {
        static auto* lists = new FreeLists;
        return *lists;
    }

    void* take(unsigned sizeClass) {
        {
            std::lock_guard lock(m_mutex);
            auto& list = m_free[sizeClass];
            if (!list.empty()) {
                void* p = list.back();
                list.pop_back();
                m_keptBytes -= chunkBytes(sizeClass);
                return p;
            }
        }
        return allocate(sizeClass);
    }

    void give(void* p, unsigned sizeClass) {
        {
            std::lock_guard lock(m_mutex);
            if (m_keptBytes + chunkBytes(sizeClass) <= kMaxKeptBytes) {
                m_free[sizeClass].push_back(p);
                m_keptBytes += chunkBytes(sizeClass);
                return;
            }
        }
        release(p, sizeClass);
    }

private:
    std::mutex m_mutex;
    std::array<std::vector<void*>, FrameBlockPool::kSizeClasses> m_free;
    std::size_t m_keptBytes = 0;
};

}  // namespace

DataBlock* FrameBlockPool::take(unsigned sizeClass) {
    return static_cast<DataBlock*>(FreeLists::instance().take(sizeClass));
}

void FrameBlockPool::give(DataBlock* blocks, unsigned sizeClass) {
    FreeLists::instance().give(blocks, sizeClass);
}
