// A dialog thread without a window system: posted tasks wait in a queue until the owner's thread
// drains it. Serves headless runs and tests; owned by whoever plays the dialog's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "DialogThread.h"

namespace corvisan {

class QueuedDialogThread : public DialogThread {
public:
    void Post(std::function<void()> task) override;
    // Runs every task posted so far, oldest first, on the calling thread; the number run.
    std::size_t Drain();
    // Waits until at least one task is queued or timeout has passed, then drains; the number run.
    std::size_t WaitAndDrain(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace corvisan
