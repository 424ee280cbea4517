// The two delays by which the runtime controller paces its framebuffer update requests. The
// controller owns them; the backlog and bandwidth control stretches and restores them.
#pragma once

#include <cstdint>

struct FramePacing {
    std::int32_t interFrameDelayMs = 100;
    std::int32_t keyFramePeriodMs = 5000;
};
