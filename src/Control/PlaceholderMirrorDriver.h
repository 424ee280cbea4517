// Stands in for the mirror display driver until its switch exists: a machine without the driver,
// where nothing asks for it and there is no device to switch.
#pragma once

#include "Control/MirrorDriver.h"

class PlaceholderMirrorDriver : public MirrorDriver {
public:
    bool requestedMirageUse() override { return false; }
    bool mirageAttachedToDesktop() override { return false; }
    bool mirageIsActive() override { return false; }
    bool enable() override { return false; }
    bool disable() override { return false; }
};
