// Objects a handle wait can wait on, and the one wait that serves them all.
#pragma once

#include "HandleTable.h"

namespace orbex::platform {

class Waitable : public KernelObject {
public:
    // Whether the object is signalled now; an auto-reset object is reset by the call that sees it.
    virtual bool signaled() = 0;
    // A descriptor that polls readable once the object may have become signalled, so that a wait
    // sleeps in the kernel until then; -1 for an object that has none, which a wait looks at again
    // every few milliseconds.
    virtual int readyFd() const { return -1; }
};

// Waits until the object is signalled or timeoutMs (INFINITE: never) have passed on the layer's
// clock. Under the test clock the wait is counted as a waiter and ends when the test advances it.
bool waitSignaled(Waitable& object, DWORD timeoutMs);

}  // namespace orbex::platform
