// Stands in for the backlog and bandwidth control until it exists: nothing is ever pending and the
// pacing is left as it is.
#pragma once

#include "Control/BacklogControl.h"

class PlaceholderBacklogControl : public BacklogControl {
public:
    std::int32_t dataBlocksPending() override { return 0; }
    void backlogControl(std::int32_t, FramePacing&) override {}
    void adjustToBandwidth(FramePacing&) override {}
    bool throttled() const override { return false; }
};
