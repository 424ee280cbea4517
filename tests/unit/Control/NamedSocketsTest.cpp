/*
 * Tests the named socket table that fills Winsock-style read, write and error sets for a select
 * call and reads readiness back by name. A name is registered for reading or writing, and the same
 * socket under two names enters a set once. fillSets returns the highest socket, and only
 * write-registered sockets are watched for errors. Errors can then be folded into the write set.
 * Each set is capped at kMaxPerSet.
 */
#include <gtest/gtest.h>

#include "Control/NamedSockets.h"

namespace {

TEST(NamedSocketsTest, SetsHoldEachNamedSocketOnceAndAnswerTheHighest) {
    NamedSockets sockets;
    // "recread" and "recwrite" share socket 7; the flag true registers the name for writing.
    sockets.addNamedSocket("recread", 7, false);
    sockets.addNamedSocket("recwrite", 7, true);
    sockets.addNamedSocket("vnc", 9, false);
    sockets.addNamedSocket("alias", 9, false);  // the same socket under a second name
    fd_set readSet;
    fd_set writeSet;
    fd_set errorSet;
    // The sets are left uninitialized, so fillSets must clear them itself. It returns the highest
    // socket, 9.
    EXPECT_EQ(sockets.fillSets(readSet, writeSet, errorSet), 9u);
    // Sockets 7 and 9; "alias" adds no second entry for 9.
    EXPECT_EQ(readSet.fd_count, 2u);
    EXPECT_EQ(writeSet.fd_count, 1u);
    EXPECT_TRUE(sockets.readReady("recread", readSet));
    EXPECT_TRUE(sockets.readReady("vnc", readSet));
    EXPECT_TRUE(sockets.writeReady("recwrite", writeSet));
    EXPECT_FALSE(sockets.writeReady("vnc", writeSet));  // not named for writing
    // Errors are watched on the write-watched socket only.
    EXPECT_EQ(errorSet.fd_count, 1u);
    EXPECT_TRUE(FD_ISSET(7, &errorSet));
}

TEST(NamedSocketsTest, AnErrorOnAWriteWatchedSocketCountsAsWritable) {
    NamedSockets sockets;
    sockets.addNamedSocket("recwrite", 7, true);
    sockets.addNamedSocket("vnc", 9, false);
    fd_set errorSet;
    FD_ZERO(&errorSet);
    FD_SET(7, &errorSet);
    FD_SET(9, &errorSet);
    fd_set writeSet;
    FD_ZERO(&writeSet);
    // Only sockets registered for writing move from errorSet into writeSet.
    sockets.markFailedWritable(errorSet, writeSet);
    EXPECT_TRUE(sockets.writeReady("recwrite", writeSet));
    EXPECT_EQ(writeSet.fd_count, 1u);  // the read-only socket stays out
}

TEST(NamedSocketsTest, NoNamedSocketGivesHighestZero) {
    NamedSockets sockets;
    fd_set readSet;
    fd_set writeSet;
    fd_set errorSet;
    // With no names, the result is 0 and the sets come back empty.
    EXPECT_EQ(sockets.fillSets(readSet, writeSet, errorSet), 0u);
    EXPECT_EQ(readSet.fd_count, 0u);
    EXPECT_FALSE(sockets.readReady("recread", readSet));
}

TEST(NamedSocketsTest, SetHoldsAtMostSixtyFourSockets) {
    NamedSockets sockets;
    // Adds 70 sockets, 10 to 79, more than one set can hold.
    for (SOCKET s = 10; s < 80; ++s) {
        std::string name = "s";
        sockets.addNamedSocket(name += std::to_string(s), s, false);
    }
    fd_set readSet;
    fd_set writeSet;
    fd_set errorSet;
    sockets.fillSets(readSet, writeSet, errorSet);
    EXPECT_EQ(readSet.fd_count, static_cast<unsigned>(NamedSockets::kMaxPerSet));
}

TEST(NamedSocketsTest, RemoveForWriteLeavesTheReadEntry) {
    NamedSockets sockets;
    sockets.addNamedSocket("recread", 5, false);
    sockets.addNamedSocket("recwrite", 5, true);
    // Removal with true drops only the write entry, although the read entry uses the same socket
    // 5.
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
    fd_set errorSet;
    // The second add replaced socket 5, so only socket 6 is in the set and it is the highest.
    EXPECT_EQ(sockets.fillSets(readSet, writeSet, errorSet), 6u);
    EXPECT_EQ(readSet.fd_count, 1u);
}

}  // namespace
