#include "VncAgent/PieceGathering.h"

#include <utility>

std::uint32_t PieceGathering::pauseMs() {
    const std::size_t brought = std::exchange(m_sinceWait, 0);
    if (m_pausing) {
        if (brought == 0 || brought >= kBurst) {
            m_pausing = false;
            m_smallWakes = 0;
        }
    } else {
        m_smallWakes = brought > 0 && brought < kSmallWake ? m_smallWakes + 1 : 0;
        m_pausing = m_smallWakes >= kSmallWakesBeforePausing;
    }
    return m_pausing ? kPauseMs : 0;
}
