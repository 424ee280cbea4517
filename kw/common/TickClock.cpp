/*
 * Extends a 32-bit millisecond tick to 64 bits by counting wraps. A reading 30 to 35 days into the
 * cycle arms the next wrap count, and a later reading under 5 days takes it up.
 */
#include "common/TickClock.h"

#include <mutex>

#include "platform/win32.h"

namespace kw {
namespace {
constexpr std::uint32_t kArmFrom = 2'592'000'001u;   // just over 30 days
constexpr std::uint32_t kArmUntil = 3'023'999'999u;  // just under 35 days
constexpr std::uint32_t kWrapBelow = 432'000'000u;   // 5 days
}  // namespace

TickClock::TickClock(std::uint32_t timewrapSeconds, std::int32_t driftMs)
    : m_timewrapMs(timewrapSeconds * 1000u), m_drift(driftMs) {}

std::uint64_t TickClock::read(std::uint32_t tick) {
    std::uint32_t t = tick;
    if (m_timewrapMs != 0) t %= m_timewrapMs;
    if (t >= kArmFrom && t <= kArmUntil) m_armedWraps = m_wraps + 1;
    // Example: a reading of 3,000,000,000 arms wraps 1, and a later reading of 1000 then gives (1
    // << 32) + 1000.
    if (t < kWrapBelow) m_wraps = m_armedWraps;
    const std::uint64_t raw = (static_cast<std::uint64_t>(m_wraps) << 32) + t;
    if (m_drift == 0) return raw;
    if (m_drift > 0) {
        m_accumulated += m_drift;
        return raw + static_cast<std::uint64_t>(m_accumulated);
    }
    // Falls behind by up to |drift| per reading but never goes backwards.
    const std::int64_t candidate = m_accumulated - m_drift;
    const std::uint64_t floor = m_first ? raw : m_lastReturned;
    // More drift is taken only while the result stays above the last value returned, or above the
    // raw reading on the first call.
    if (static_cast<std::int64_t>(raw) - candidate > static_cast<std::int64_t>(floor)) {
        m_accumulated = candidate;
    }
    m_first = false;
    m_lastReturned = raw - static_cast<std::uint64_t>(m_accumulated);
    return m_lastReturned;
}

std::uint64_t TickClock::tickMillis() {
    static std::mutex mutex;
    static TickClock clock(0, 0);
    // The mutex lets the shared wrap state see one tick at a time.
    std::lock_guard lock(mutex);
    return clock.read(GetTickCount());
}

std::uint64_t TickClock::timeBase() { return 0; }

}  // namespace kw
