#include "Win32DialogThread.h"

#include <utility>

namespace corvisan {

void Win32DialogThread::Post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    // Posted under the lock, so that the window cannot be detached and destroyed in between.
    if (m_window) PostMessageW(m_window, kRunTasks, 0, 0);
}

void Win32DialogThread::Attach(HWND window) {
    std::lock_guard lock(m_mutex);
    m_window = window;
    if (m_window && !m_tasks.empty()) PostMessageW(m_window, kRunTasks, 0, 0);
}

void Win32DialogThread::RunTasks() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    // Run outside the lock: a task may post further tasks, which their own message runs.
    for (auto& task : tasks) task();
}

}  // namespace corvisan
