/*
 * Checks the 16-character message id: its index-to-character table, random draws, the all-dash
 * null id, zero-filled short assignment, equality that ends at a zero byte, truncation to 16, and
 * the seeder's zero warning and repeatable draws.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "common/MsgId.h"
#include "common/RandomSeeder.h"

namespace {

using kw::MsgId;

// The checked indexes put digits at 0 to 9, capitals at 10 to 35 and lower case at 36 to 61.
TEST(MsgId, CharacterTable) {
    EXPECT_EQ(MsgId::characterFor(61), 'z');
    EXPECT_EQ(MsgId::characterFor(36), 'a');
    EXPECT_EQ(MsgId::characterFor(35), 'Z');
    EXPECT_EQ(MsgId::characterFor(10), 'A');
    EXPECT_EQ(MsgId::characterFor(9), '9');
    EXPECT_EQ(MsgId::characterFor(0), '0');
}

TEST(MsgId, DrawnIdsUseTheAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        MsgId id;
        id.randomize();
        const auto s = id.toString();
        ASSERT_EQ(s.size(), 16u);
        for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
        EXPECT_TRUE(id.isValid());
        seen.insert(s);
    }
    // Fifty draws must give over 45 distinct ids, so a few repeats pass but a generator stuck on
    // one value fails.
    EXPECT_GT(seen.size(), 45u);
}

TEST(MsgId, NullAndValidity) {
    MsgId id;
    EXPECT_EQ(id.toString(), "----------------");
    EXPECT_FALSE(id.isValid());
    id.assign("A---------------");
    EXPECT_TRUE(id.isValid());
}

TEST(MsgId, ShortTextIsZeroFilled) {
    MsgId id;
    id.assign("abc");
    const auto s = id.toString();
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s, std::string("abc") + std::string(13, '\0'));
    EXPECT_STREQ(id.toText().get(), "abc");
    EXPECT_TRUE(id == "abc");
    EXPECT_FALSE(id == "abd");
    // "abcd" differs because the id holds a zero byte where the text has 'd'.
    EXPECT_FALSE(id == "abcd");
}

TEST(MsgId, ComparisonStopsAtAZeroByteOnBothSides) {
    MsgId a;
    MsgId b;
    a.assign(std::string("ab\0xxxxxxxxxxxxx", 16));
    b.assign(std::string("ab\0yyyyyyyyyyyyy", 16));
    // Bytes after the first zero are ignored on both sides, so different tails compare equal.
    EXPECT_TRUE(a == b);
    b.assign("ab");
    EXPECT_TRUE(a == b);
    MsgId c;
    c.assign("0123456789ABCDEFGHIJ");  // only 16 kept
    EXPECT_TRUE(c == "0123456789ABCDEF");
    // With all 16 bytes set and no zero byte, comparison stops after 16 characters, so a longer
    // text with the same start is equal.
    EXPECT_TRUE(c == std::string("0123456789ABCDEFxyz"));
}

TEST(RandomSeeder, WarnsOnlyForASeedOfZero) {
    testing::internal::CaptureStderr();
    kw::RandomSeeder::seed(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Setting random seed of zero!! This is bad!");
    testing::internal::CaptureStderr();
    kw::RandomSeeder::seed(417);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Same seed, same ids.
    MsgId a;
    a.randomize();
    // Reseeding with 417 restarts the sequence, so b draws the same id as a.
    kw::RandomSeeder::seed(417);
    MsgId b;
    b.randomize();
    EXPECT_EQ(a.toString(), b.toString());
}

}  // namespace
