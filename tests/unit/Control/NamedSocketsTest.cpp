#include <gtest/gtest.h>

#include "Control/NamedSockets.h"

namespace {

TEST(NamedSocketsTest, SetsHoldEachNamedSocketOnceAndAnswerTheHighest) {
    NamedSockets sockets;
    sockets.addNamedSocket("recread", 7, false);
    sockets.addNamedSocket("recwrite", 7, true);
    sockets.addNamedSocket("vnc", 9, false);
    sockets.addNamedSocket("alias", 9, false);  // the same socket under a second name
    fd_set readSet;
    fd_set writeSet;
    EXPECT_EQ(sockets.fillSets(readSet, writeSet), 9u);
    EXPECT_EQ(readSet.fd_count, 2u);
    EXPECT_EQ(writeSet.fd_count, 1u);
    EXPECT_TRUE(sockets.readReady("recread", readSet));
    EXPECT_TRUE(sockets.readReady("vnc", readSet));
    EXPECT_TRUE(sockets.writeReady("recwrite", writeSet));
    EXPECT_FALSE(sockets.writeReady("vnc", writeSet));  // not named for writing
}

TEST(NamedSocketsTest, NoNamedSocketGivesHighestZero) {
    NamedSockets sockets;
    fd_set readSet;
    fd_set writeSet;
    EXPECT_EQ(sockets.fillSets(readSet, writeSet), 0u);
    EXPECT_EQ(readSet.fd_count, 0u);
    EXPECT_FALSE(sockets.readReady("recread", readSet));
}

TEST(NamedSocketsTest, SetHoldsAtMostSixtyFourSockets) {
    NamedSockets sockets;
    for (SOCKET s = 10; s < 80; ++s) sockets.addNamedSocket("s" + std::to_string(s), s, false);
    fd_set readSet;
    fd_set writeSet;
    sockets.fillSets(readSet, writeSet);
    EXPECT_EQ(readSet.fd_count, static_cast<unsigned>(NamedSockets::kMaxPerSet));
}

TEST(NamedSocketsTest, RemoveForWriteLeavesTheReadEntry) {
    NamedSockets sockets;
    sockets.addNamedSocket("recread", 5, false);
    sockets.addNamedSocket("recwrite", 5, true);
    sockets.removeNamedSocket(true, "recwrite");
    EXPECT_FALSE(sockets.isWrite("recwrite"));
    EXPECT_FALSE(sockets.isKnown("recwrite"));
    EXPECT_TRUE(sockets.isRead("recread"));

    // A write removal of a name only read falls back to the read map.
    sockets.removeNamedSocket(true, "recread");
    EXPECT_FALSE(sockets.isRead("recread"));
    EXPECT_FALSE(sockets.isKnown("recread"));
}

TEST(NamedSocketsTest, ReAddingANameReplacesItsSocket) {
    NamedSockets sockets;
    sockets.addNamedSocket("vnc", 5, false);
    sockets.addNamedSocket("vnc", 6, false);
    fd_set readSet;
    fd_set writeSet;
    EXPECT_EQ(sockets.fillSets(readSet, writeSet), 6u);
    EXPECT_EQ(readSet.fd_count, 1u);
}

}  // namespace
