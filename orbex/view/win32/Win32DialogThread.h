// The hand-off to the dialog's thread in the Win32 view: tasks wait in a queue, and each Post
// posts a private message to the dialog window, whose procedure runs the queued tasks; posted
// messages arrive in the order they were posted, so tasks run in that order too. Tasks posted
// before the window exists wait for it; tasks still queued when the window goes are dropped.
// Owned by the application, which keeps it until the setup runner that posts to it has gone.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "DialogThread.h"
#include "platform/win32.h"

namespace corvisan {

class Win32DialogThread : public DialogThread {
public:
    // The message the dialog window answers with RunTasks.
    static constexpr UINT kRunTasks = WM_APP + 1;

    void Post(std::function<void()> task) override;
    // The window whose thread runs the tasks, or none once it is gone.
    void Attach(HWND window);
    void Detach() { Attach(nullptr); }
    // Runs every task queued so far, oldest first; called on the dialog's thread.
    void RunTasks();

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    HWND m_window = nullptr;
};

}  // namespace corvisan
