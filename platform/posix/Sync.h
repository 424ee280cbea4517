// Objects a handle wait can wait on, and the layer's polling wait.
#pragma once

#include <functional>

#include "HandleTable.h"

namespace orbex::platform {

class Waitable : public KernelObject {
public:
    virtual bool signaled() = 0;
};

// Polls done() until it holds or timeoutMs (INFINITE: never) have passed on the layer's clock.
// Under the test clock the wait is counted as a waiter and ends when the test advances the clock.
bool pollUntil(const std::function<bool()>& done, DWORD timeoutMs);

}  // namespace orbex::platform
