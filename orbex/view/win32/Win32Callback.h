// Runs the wizard's handlers from inside window procedures. A C++ exception must not unwind
// through the system's frames between a window procedure and the message loop, so it is kept
// here and the loop rethrows it in its own frame, after which the dialog ends. One per thread.
#pragma once

#include <exception>
#include <utility>

namespace corvisan {

class Win32Callback {
public:
    template <class Handler>
    static void Run(Handler&& handler) {
        if (Pending()) return;
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            Keep(std::current_exception());
        }
    }
    static bool Pending();
    // Rethrows the kept exception, if any, and forgets it.
    static void RethrowPending();

private:
    static void Keep(std::exception_ptr exception);
};

}  // namespace corvisan
