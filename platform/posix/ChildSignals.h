// The signal state a started program expects: every disposition at its default and nothing
// blocked. A child made with fork (or clone) inherits its parent's ignored signals and mask, and
// exec keeps both; these reset them between the child's start and its exec.
#pragma once

#include <signal.h>

namespace orbex::platform {

// Blocks every signal of the calling thread while it lives, so that none of the parent's handlers
// runs in a child before the child has reset them.
class AllSignalsBlocked {
public:
    AllSignalsBlocked();
    ~AllSignalsBlocked();
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t m_saved;
};

// Every disposition back to its default, then the mask emptied. Async-signal-safe: for a child
// between its start and its exec.
void restoreDefaultSignals();

}  // namespace orbex::platform
