// The block list of a frame: first in, first out across its chunks, blocks that stay in place while
// they are held, and memory of sent blocks that serves new blocks as soon as the front has passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "MsgStream/FrameBlocks.h"

namespace {

void addFilled(FrameBlocks& blocks, std::size_t count, std::uint8_t seed) {
    for (std::size_t i = 0; i < count; ++i)
        blocks.emplaceBack().fill(static_cast<std::uint8_t>(seed + i));
}

bool holds(const DataBlock& block, std::uint8_t value) {
    return std::all_of(block.begin(), block.end(), [&](std::uint8_t b) { return b == value; });
}

TEST(FrameBlocks, BlocksLeaveInTheOrderTheyWereAdded) {
    FrameBlocks blocks;
    addFilled(blocks, 200, 0);
    ASSERT_EQ(blocks.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i)
        EXPECT_TRUE(holds(blocks[i], static_cast<std::uint8_t>(i)));
    for (std::size_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(holds(blocks.front(), static_cast<std::uint8_t>(i))) << i;
        blocks.popFront();
    }
    EXPECT_TRUE(blocks.empty());
    addFilled(blocks, 3, 9);
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_TRUE(holds(blocks.front(), 9));
}

TEST(FrameBlocks, AHeldBlockStaysInPlaceWhileMoreAreAdded) {
    FrameBlocks blocks;
    DataBlock& first = blocks.emplaceBack();
    first.fill(0xEE);
    addFilled(blocks, 500, 0);
    EXPECT_EQ(&blocks[0], &first);
    EXPECT_TRUE(holds(first, 0xEE));
    std::vector<const std::uint8_t*> starts;
    for (std::size_t i = 0; i < blocks.size(); ++i) starts.push_back(blocks[i].data());
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], static_cast<std::ptrdiff_t>(sizeof(DataBlock)));
    }
}

TEST(FrameBlocks, AppendedBlocksFollowThoseNotYetSent) {
    FrameBlocks frame;
    addFilled(frame, 10, 0);
    for (int i = 0; i < 4; ++i) frame.popFront();
    FrameBlocks more;
    addFilled(more, 5, 100);
    more.popFront();
    frame.append(std::move(more));
    EXPECT_TRUE(more.empty());
    ASSERT_EQ(frame.size(), 10u);
    const std::uint8_t expected[] = {4, 5, 6, 7, 8, 9, 101, 102, 103, 104};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(holds(frame[i], expected[i])) << i;

    FrameBlocks empty;
    empty.append(std::move(frame));
    EXPECT_EQ(empty.size(), 10u);
    EXPECT_TRUE(frame.empty());
    EXPECT_TRUE(holds(empty.front(), 4));
}

TEST(FrameBlocks, TheMemoryOfSentBlocksServesNewBlocksBeforeTheRestIsSent) {
    // Chunks of 2, 4 and 8 blocks: sending six blocks frees the first two chunks.
    FrameBlocks sending;
    addFilled(sending, 10, 0);
    const std::uint8_t* firstChunk = sending[0].data();
    const std::uint8_t* secondChunk = sending[2].data();
    for (int i = 0; i < 6; ++i) sending.popFront();
    FrameBlocks next;
    addFilled(next, 6, 50);
    const std::vector<const std::uint8_t*> reused = {next[0].data(), next[2].data()};
    EXPECT_NE(std::find(reused.begin(), reused.end(), firstChunk), reused.end());
    EXPECT_NE(std::find(reused.begin(), reused.end(), secondChunk), reused.end());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(holds(sending[i], static_cast<std::uint8_t>(6 + i)));
}

// Chunks of 2, 4 and 8 blocks, made on one thread and given back on another: the thread that made
// them gets the same memory for its next blocks, whether or not it is the pool's owner.
TEST(FrameBlocks, ChunksReleasedOnAnotherThreadServeTheNextBlocksOfTheThreadThatMadeThem) {
    std::thread([] {
        FrameBlocks blocks;
        addFilled(blocks, 14, 0);
        const std::vector<const std::uint8_t*> chunks = {blocks[0].data(), blocks[2].data(),
                                                         blocks[6].data()};
        std::thread([moved = std::move(blocks)]() mutable { moved.clear(); }).join();
        FrameBlocks again;
        addFilled(again, 14, 30);
        EXPECT_EQ(again[0].data(), chunks[0]);
        EXPECT_EQ(again[2].data(), chunks[1]);
        EXPECT_EQ(again[6].data(), chunks[2]);
        for (std::size_t i = 0; i < again.size(); ++i) {
            EXPECT_TRUE(holds(again[i], static_cast<std::uint8_t>(30 + i)));
        }
    }).join();
}

// One thread packs frames of many sizes while another checks and releases them, as the sender may
// on a thread of its own: a chunk handed out twice would show as a block overwritten under the
// checker.
TEST(FrameBlocks, ChunksPassingBetweenThreadsAreNeverHandedOutTwice) {
    constexpr int kFrames = 1500;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<FrameBlocks, std::uint8_t>> queue;
    std::atomic<int> damaged{0};
    std::thread checker([&] {
        for (int done = 0; done < kFrames; ++done) {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return !queue.empty(); });
            auto [blocks, seed] = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (!holds(blocks[i], static_cast<std::uint8_t>(seed + i))) ++damaged;
            }
            while (!blocks.empty()) blocks.popFront();
        }
    });
    for (int f = 0; f < kFrames; ++f) {
        FrameBlocks blocks;
        const auto seed = static_cast<std::uint8_t>(f * 13);
        addFilled(blocks, 1 + (f * 37) % 150, seed);
        // The packing thread releases some frames too, so both hand memory back.
        if (f % 3 == 0) {
            FrameBlocks own;
            addFilled(own, 1 + f % 20, seed);
            for (std::size_t i = 0; i < own.size(); ++i) {
                if (!holds(own[i], static_cast<std::uint8_t>(seed + i))) ++damaged;
            }
        }
        std::lock_guard lock(mutex);
        queue.emplace_back(std::move(blocks), seed);
        ready.notify_one();
    }
    checker.join();
    EXPECT_EQ(damaged.load(), 0);
}

TEST(FrameBlocks, BlocksReleasedOnAnotherThreadServeLaterBlocks) {
    FrameBlocks blocks;
    addFilled(blocks, 200, 0);
    std::thread([moved = std::move(blocks)]() mutable { moved.clear(); }).join();
    FrameBlocks again;
    addFilled(again, 200, 7);
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_TRUE(holds(again[i], static_cast<std::uint8_t>(7 + i)));
    }
}

}  // namespace
