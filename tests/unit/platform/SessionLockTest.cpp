// The console lock as the extended session information tells it, on every Windows version the
// service supports.
#include <gtest/gtest.h>

#include "platform/sessionlock.h"
#include "platform/win32.h"

namespace {

struct FlagCase {
    LONG flags;
    DWORD major;
    DWORD minor;
    bool locked;
};

TEST(SessionLock, LockFlagIsReadAsTheReportingVersionMeansIt) {
    const FlagCase cases[] = {
        {0, 6, 1, false},  // Windows 7, Server 2008 R2: 0 says unlocked
        {1, 6, 1, true},   // and 1 says locked
        {0, 6, 2, true},   // Windows 8, Server 2012 and later (as 6.2 without a manifest)
        {1, 6, 2, false},  {0, 6, 3, true},    {0, 10, 0, true},
        {1, 10, 0, false}, {-1, 10, 0, false},  // unknown
        {0, 6, 0, false},                       // Vista, Server 2008: no such flag
        {1, 6, 0, false},  {0, 5, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " on " << c.major << "." << c.minor);
        EXPECT_EQ(orbex::platform::sessionFlagsSayLocked(c.flags, c.major, c.minor), c.locked);
    }
}

}  // namespace
