// The library's 64-bit millisecond clock over the system's 32-bit tick count: it counts the wraps
// of the 32-bit counter, and has two test hooks (a forced wrap period and a drift per reading).
// Process-wide; the first reading fixes the hooks. Nothing in the system sets the time base, so
// KWDateTime::nowUtc takes the system's UTC clock.
#pragma once

#include <cstdint>

namespace kw {

class TickClock {
public:
    // The hooks: "timewrap" (seconds, 0 = off) and "drift" (signed milliseconds per reading).
    TickClock(std::uint32_t timewrapSeconds, std::int32_t driftMs);

    // One reading for a given 32-bit tick count.
    std::uint64_t read(std::uint32_t tick);

    // The process-wide clock over GetTickCount (hooks off).
    static std::uint64_t tickMillis();
    // Seconds since 1989 that KWDateTime::nowUtc adds to tickMillis; 0 = not set.
    static std::uint64_t timeBase();

private:
    std::uint32_t m_timewrapMs;
    std::int32_t m_drift;
    std::uint32_t m_wraps = 0;
    std::uint32_t m_armedWraps = 0;
    std::int64_t m_accumulated = 0;
    std::uint64_t m_lastReturned = 0;
    bool m_first = true;
};

}  // namespace kw
