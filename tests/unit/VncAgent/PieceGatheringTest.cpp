// When a read pauses before waiting for the helper's next byte: after a run of small pieces, and
// no longer once the helper sends a burst or goes quiet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VncAgent/PieceGathering.h"

namespace {

constexpr std::size_t kSmall = 24 * 1024;  // one piece of a helper that encodes as it sends
constexpr std::size_t kFull = PieceGathering::kSmallWake;
constexpr std::size_t kBurst = PieceGathering::kBurst;
constexpr std::uint32_t kPause = PieceGathering::kPauseMs;

struct Case {
    std::string name;
    std::vector<std::size_t> brought;  // bytes received before each wait
    std::vector<std::uint32_t> pauses;
};

TEST(PieceGathering, PausesAfterARunOfSmallPiecesUntilABurstOrSilence) {
    const std::vector<Case> cases = {
        {"three small wakes in a row start the pausing",
         {kSmall, kSmall, kSmall, 3 * kSmall, 3 * kSmall},
         {0, 0, kPause, kPause, kPause}},
        {"a wake that filled the read-ahead breaks the run",
         {kSmall, kSmall, kFull, kSmall, kSmall},
         {0, 0, 0, 0, 0}},
        {"waits with nothing between them are silence, not small pieces",
         {0, kSmall, 0, kSmall, kSmall},
         {0, 0, 0, 0, 0}},
        {"a burst while pausing ends it, and a new run starts it again",
         {kSmall, kSmall, kSmall, kBurst, kSmall, kSmall, kSmall},
         {0, 0, kPause, 0, 0, 0, kPause}},
        {"silence while pausing ends it",
         {kSmall, kSmall, kSmall, 0, 0},
         {0, 0, kPause, 0, 0}},
        {"less than a burst keeps it",
         {kSmall, kSmall, kSmall, kBurst - 1, 1},
         {0, 0, kPause, kPause, kPause}},
    };
    for (const auto& c : cases) {
        PieceGathering gathering;
        std::vector<std::uint32_t> pauses;
        for (const std::size_t n : c.brought) {
            // A wake's bytes may come in several receives.
            gathering.received(n / 2);
            gathering.received(n - n / 2);
            pauses.push_back(gathering.pauseMs());
        }
        EXPECT_EQ(pauses, c.pauses) << c.name;
    }
}

}  // namespace
