// The hand-off to the dialog's thread: the only thread that changes windows. The setup runner's
// pipe thread posts each status line and result here; tasks run in the order they were posted.
#pragma once

#include <functional>

namespace corvisan {

class DialogThread {
public:
    virtual ~DialogThread() = default;
    // Runs task later on the dialog's thread, after every task posted before it.
    virtual void Post(std::function<void()> task) = 0;
};

}  // namespace corvisan
