// Keeps unsent screen data within MaxBlocksInMemory and the stream within the bandwidth limit, by
// dropping frames and stretching the frame pacing. The runtime controller owns one through a
// unique pointer; RuntimeState supplies it.
#pragma once

#include <cstdint>

#include "Control/FramePacing.h"

class BacklogControl {
public:
    virtual ~BacklogControl() = default;

    // Data blocks waiting in the message stream.
    virtual std::int32_t dataBlocksPending() = 0;
    // Run every 10 s with the pending count.
    virtual void backlogControl(std::int32_t backlog, FramePacing& pacing) = 0;
    // Run on every pass while recording and not throttled by the backlog.
    virtual void adjustToBandwidth(FramePacing& pacing) = 0;
    // The backlog has stretched the delays.
    virtual bool throttled() const = 0;
    // Milliseconds until adjustToBandwidth has a step due (the rate measure closes its sample, a
    // quality step falls due); -1 for none.
    virtual std::int64_t msUntilBandwidthStep() const { return -1; }
};
