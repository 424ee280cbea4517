// Sending a frame's blocks: the budget, the results, and the message header completed per attempt.
#include <gtest/gtest.h>

#include "StreamFakes.h"

namespace {

using LE = kw::LittleEndian;

struct BudgetCase {
    std::deque<int> answers;
    int expectedResult;
    std::uint32_t expectedSent;
};

class FrameSendBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(FrameSendBudget, SendsFromTheFrontWithinTheBudget) {
    const BudgetCase& c = GetParam();
    auto frame = frameOfBlocks(5);
    std::vector<const DataBlock*> before;
    for (std::size_t i = 0; i < 5; ++i) before.push_back(&frame->blocks()[i]);
    FakeStreamConnection connection;
    connection.blockResults = c.answers;
    std::uint32_t sent = 99;
    EXPECT_EQ(frame->sendBlocks(3, sent, connection), c.expectedResult);
    EXPECT_EQ(sent, c.expectedSent);
    ASSERT_EQ(frame->blockCount(), 5 - c.expectedSent);
    // The first block not sent is the one that follows the sent ones, still in front.
    EXPECT_EQ(&frame->blocks().front(), before[c.expectedSent]);
}

INSTANTIATE_TEST_SUITE_P(
    Results, FrameSendBudget,
    ::testing::Values(BudgetCase{{}, 1, 3},            // budget reached
                      BudgetCase{{1, 0}, 0, 2},        // the socket queued the second
                      BudgetCase{{1, 1001}, 1001, 1},  // no token for the second
                      BudgetCase{{-6}, -6, 0},         // a data block never throws
                      BudgetCase{{1002}, 1002, 0}));   // recorder time not yet known

TEST(FrameSend, AFrameWithFewerBlocksThanTheBudgetSendsAllAndAnswersOne) {
    auto frame = frameOfBlocks(2);
    FakeStreamConnection connection;
    std::uint32_t sent = 0;
    EXPECT_EQ(frame->sendBlocks(32, sent, connection), 1);
    EXPECT_EQ(sent, 2u);
    EXPECT_EQ(frame->blockCount(), 0u);
    EXPECT_EQ(frame->sendBlocks(32, sent, connection), 1);
    EXPECT_EQ(sent, 0u);
}

TEST(FrameSend, TheHeaderIsCompletedAndNumberedAtEveryAttempt) {
    auto frame = std::make_shared<Frame>(kw::KWDateTime(0x01020304, 250));
    {
        FrameWriter writer(*frame);
        writer.beginFrame(true, {0, 0, 800, 600}, 16);
        const std::uint8_t bytes[24] = {};
        writer.write(bytes, sizeof bytes);
        writer.finishFrame();
    }
    FakeStreamConnection connection;
    for (int i = 0; i < 5; ++i) connection.messageModel().nextSeqNum();
    const std::uint32_t blockSequence = LE::get32(frame->blocks().front(), 30);
    connection.blockResults = {1001};
    std::uint32_t sent = 0;
    EXPECT_EQ(frame->sendBlocks(1, sent, connection), 1001);
    EXPECT_EQ(frame->sendBlocks(1, sent, connection), 1);
    ASSERT_EQ(connection.journal.size(), 2u);
    const auto& refused = connection.journal[0].bytes;
    const auto& block = connection.journal[1].bytes;
    ASSERT_EQ(block.size(), 1102u);
    EXPECT_EQ(LE::get16(refused, 6), 5);
    EXPECT_EQ(LE::get16(block, 6), 6);  // taken anew although the block is the same
    EXPECT_EQ(LE::get32(block, 30), blockSequence);
    EXPECT_EQ(LE::get16(block, 0), 0xC0DE);
    EXPECT_EQ(LE::get32(block, 2), 2910u);
    EXPECT_EQ(LE::get16(block, 8), FakeStreamConnection::kOwnId);
    EXPECT_EQ(LE::get16(block, 18), FakeStreamConnection::kOwnId);
    EXPECT_EQ(LE::get16(block, 10), 8);
    EXPECT_EQ(LE::get16(block, 12), 4);
    EXPECT_EQ(LE::get32(block, 14), 0x01020304u);
    EXPECT_EQ(LE::get16(block, 20), 0);
    EXPECT_EQ(LE::get16(block, 34), 0);
    EXPECT_EQ(LE::get16(block, 38), 1);
    EXPECT_EQ(LE::get16(block, 44), 250);
    EXPECT_EQ(std::string(block.begin() + 1046, block.begin() + 1062), std::string(16, '-'));
    EXPECT_EQ(LE::get32(block, 1062), 0u);
}

TEST(FrameSend, BlocksLeaveInRunsAndTheMessageNumbersRunOnAsIfEachWentAlone) {
    auto frame = frameOfBlocks(40);
    FakeStreamConnection connection;
    connection.blockResults = {1, 1, 1, 0,  // the fourth is only queued
                               1, 1001};    // no token for the sixth
    std::uint32_t sent = 0;
    EXPECT_EQ(frame->sendBlocks(32, sent, connection), 0);
    EXPECT_EQ(sent, 4u);
    EXPECT_EQ(frame->sendBlocks(32, sent, connection), 1001);
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(frame->sendBlocks(32, sent, connection), 1);
    EXPECT_EQ(sent, 32u);
    EXPECT_EQ(frame->sendBlocks(32, sent, connection), 1);
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(connection.writeCalls, 4);
    // Every attempt, the refused one included, took the next number; none was skipped.
    ASSERT_EQ(connection.journal.size(), 41u);
    for (std::size_t i = 0; i < connection.journal.size(); ++i) {
        EXPECT_EQ(LE::get16(connection.journal[i].bytes, 6), i) << i;
    }
    EXPECT_EQ(connection.messageModel().seqNum(), 41);
    // The block refused for want of a token went again, whole, as the next attempt.
    EXPECT_EQ(LE::get32(connection.journal[5].bytes, 30), LE::get32(connection.journal[6].bytes, 30));
}

}  // namespace
