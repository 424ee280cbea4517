#include "QueuedDialogThread.h"

#include <utility>

namespace corvisan {

void QueuedDialogThread::Post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_all();
}

std::size_t QueuedDialogThread::Drain() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    // Run outside the lock: a task may post further tasks, which wait for the next drain.
    for (auto& task : tasks) task();
    return tasks.size();
}

std::size_t QueuedDialogThread::WaitAndDrain(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(m_mutex);
        m_posted.wait_for(lock, timeout, [this] { return !m_tasks.empty(); });
    }
    return Drain();
}

}  // namespace corvisan
