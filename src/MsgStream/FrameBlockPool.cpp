#include "MsgStream/FrameBlockPool.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace {

// About 18 MB, a 16 MB update's blocks: enough for the largest update to be packed again from
// kept memory, little enough not to hold on to a backlog that has drained.
constexpr std::size_t kMaxKeptBytes = 18u << 20;

std::size_t chunkBytes(unsigned sizeClass) {
    return FrameBlockPool::capacity(sizeClass) * sizeof(DataBlock);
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
        return ::operator new(chunkBytes(sizeClass));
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
        ::operator delete(p);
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
