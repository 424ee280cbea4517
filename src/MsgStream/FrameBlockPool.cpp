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

// A few chunks of each small size, kept by the thread that released them: the loop that packs an
// update is the one that sends and releases it, so a small update's chunks pass between the two
// without the lock. Large chunks are few per update and go to the shared lists.
class ThreadCache {
public:
    static constexpr unsigned kClasses = 4;
    static constexpr std::size_t kPerClass = 4;

    ~ThreadCache() {
        for (unsigned c = 0; c < kClasses; ++c) {
            while (m_count[c] > 0) FreeLists::instance().give(m_slots[c][--m_count[c]], c);
        }
    }

    void* take(unsigned sizeClass) {
        if (sizeClass < kClasses && m_count[sizeClass] > 0) {
            return m_slots[sizeClass][--m_count[sizeClass]];
        }
        return FreeLists::instance().take(sizeClass);
    }

    void give(void* p, unsigned sizeClass) {
        if (sizeClass < kClasses && m_count[sizeClass] < kPerClass) {
            m_slots[sizeClass][m_count[sizeClass]++] = p;
            return;
        }
        FreeLists::instance().give(p, sizeClass);
    }

private:
    std::array<std::array<void*, kPerClass>, kClasses> m_slots{};
    std::array<std::size_t, kClasses> m_count{};
};

thread_local ThreadCache t_cache;

}  // namespace

DataBlock* FrameBlockPool::take(unsigned sizeClass) {
    return static_cast<DataBlock*>(t_cache.take(sizeClass));
}

void FrameBlockPool::give(DataBlock* blocks, unsigned sizeClass) { t_cache.give(blocks, sizeClass); }
