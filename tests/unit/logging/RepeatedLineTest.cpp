#include <gtest/gtest.h>

#include "logging/RepeatedLine.h"

namespace {

TEST(RepeatedLineTest, OnlyTheFirstOfARunIsWrittenAndTheEndCountsTheRest) {
    RepeatedLine line;
    EXPECT_FALSE(line.running());
    EXPECT_EQ(line.end(), 0);  // no run: nothing to add
    EXPECT_TRUE(line.occur());
    EXPECT_TRUE(line.running());
    EXPECT_FALSE(line.occur());
    EXPECT_FALSE(line.occur());
    EXPECT_EQ(line.end(), 2);
    EXPECT_FALSE(line.running());
    // A run of one was written whole: its end adds nothing, and the next run begins afresh.
    EXPECT_TRUE(line.occur());
    EXPECT_EQ(line.end(), 0);
    EXPECT_TRUE(line.occur());
}

TEST(RepeatedLineTest, SummaryWhileTheRunLastsCountsOnlySinceTheLastSummary) {
    RepeatedLine line;
    EXPECT_EQ(line.summarize(), 0);  // no run
    EXPECT_TRUE(line.occur());
    EXPECT_EQ(line.summarize(), 0);  // only the written one
    EXPECT_FALSE(line.occur());
    EXPECT_FALSE(line.occur());
    EXPECT_EQ(line.summarize(), 2);
    EXPECT_TRUE(line.running());
    // The run goes on: the next occurrence is still left out, and counted from the summary on.
    EXPECT_FALSE(line.occur());
    EXPECT_EQ(line.end(), 1);
    EXPECT_TRUE(line.occur());
}

}  // namespace
