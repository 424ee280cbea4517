// How a read waits for the rest of an item from the helper. The helper writes a large update in
// pieces as it encodes it, and a read that wakes for every piece costs the workstation a context
// switch per piece. After a few wakes that each brought a small piece, the read's wait first
// leaves the helper time to write several, and one wake then takes them together. A wake that
// brings a burst (the helper sends faster than the pause would gain) or nothing (the helper went
// quiet) ends the pausing, so a fast helper is read at full speed and a silent one is given up on
// as soon as before.
#pragma once

#include <cstddef>
#include <cstdint>

class PieceGathering {
public:
    static constexpr std::uint32_t kPauseMs = 2;
    // Wakes in a row that each brought less than kSmallWake before the pausing starts.
    static constexpr int kSmallWakesBeforePausing = 3;
    static constexpr std::size_t kSmallWake = 64 * 1024;
    static constexpr std::size_t kBurst = 1024 * 1024;

    void received(std::size_t n) { m_sinceWait += n; }
    // At a wait for more: how long to leave the helper before waiting for its next byte.
    std::uint32_t pauseMs();

private:
    bool pausing() const { return m_smallWakes >= kSmallWakesBeforePausing; }

    std::size_t m_sinceWait = 0;  // bytes received since the last wait
    int m_smallWakes = 0;         // the run of small wakes; kept while pausing
};
