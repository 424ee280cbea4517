// The service's own process object: a handle to this process and a primary copy of its token,
// closed by the base when the runtime state that owns the one instance is destroyed at exit.
#pragma once

#include "WinApi/WindowsProcess.h"

class GlimProcess : public virtual corvisan::WindowsProcess {
public:
    GlimProcess() = default;
    ~GlimProcess() override = default;
};
