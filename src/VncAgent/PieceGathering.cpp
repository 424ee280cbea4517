#include "VncAgent/PieceGathering.h"

#include <utility>

std::uint32_t PieceGathering::pauseMs() {
    const std::size_t brought = std::exchange(m_sinceWait, 0);
    if (pausing()) {
        if (brought == 0 || brought >= kBurst) m_smallWakes = 0;
    } else {
        m_smallWakes = brought > 0 && brought < kSmallWake ? m_smallWakes + 1 : 0;
    }
    return pausing() ? kPauseMs : 0;
}
