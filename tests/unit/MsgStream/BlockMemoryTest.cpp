// Needs the POSIX platform's test hooks. It reads the process's resident memory from /proc.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "MsgStream/FrameBlocks.h"

namespace {

// The process's resident memory in KB (VmRSS of /proc/self/status).
long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The blocks of a 16384 x 16384 update at 16 bits per pixel, filled and then sent one by one: the
// memory they took goes back to the system but for what the pool keeps for the next updates.
TEST(BlockMemory, HugeUpdateGivesItsMemoryBackOnceSent) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer keeps shadow memory of its own for the unmapped chunks";
#endif
    constexpr std::size_t kUpdateBytes = std::size_t{16384} * 16384 * 2;
    constexpr std::size_t kBlocks = kUpdateBytes / 1000;
    constexpr long kAllowanceKb = 16 * 1024;
    const long before = residentKb();
    long peak = 0;
    {
        FrameBlocks blocks;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            DataBlock& block = blocks.emplaceBack();
            std::memset(block.data(), static_cast<int>(i), block.size());
        }
        peak = residentKb();
        while (!blocks.empty()) blocks.popFront();
    }
    const long after = residentKb();
    std::printf("resident: %ld KB before, %ld KB with the update's blocks, %ld KB after\n", before,
                peak, after);
    EXPECT_GT(peak, before + static_cast<long>(kUpdateBytes / 1024));
    EXPECT_LT(after, before + kAllowanceKb);
}

}  // namespace
