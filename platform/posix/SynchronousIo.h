// A blocking pipe call of one thread, registered while it waits so that CancelSynchronousIo from
// another thread can end it. Made on the stack of the waiting call; one per thread at a time.
#pragma once

#include <poll.h>

#include "PipeFd.h"
#include "platform/win32/base.h"

namespace orbex::platform {

class SynchronousIo {
public:
    SynchronousIo();
    ~SynchronousIo();
    SynchronousIo(const SynchronousIo&) = delete;
    SynchronousIo& operator=(const SynchronousIo&) = delete;

    // Waits until fd reports one of events (or an error or hang-up): true; false once cancelled.
    bool wait(int fd, short events);

    // Cancels the call the thread is blocked in: false when it is in none.
    static bool cancel(DWORD threadId);

private:
    const DWORD m_threadId;
    PipeFd m_cancelled;  // an eventfd, readable once cancelled
};

}  // namespace orbex::platform
