// Needs the POSIX platform's test hooks. It locks a session of the layer's session table.
#include <gtest/gtest.h>

#include "TempPlatformRoot.h"
#include "platform/sessionlock.h"
#include "platform/win32.h"

namespace {

TEST(SessionLock, LockedSessionOfTheTableIsSeenLocked) {
    orbex::platform::test::TempPlatformRoot root;
    namespace sessions = orbex::platform::sessions;
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    EXPECT_FALSE(orbex::platform::sessionLocked(1));
    ASSERT_TRUE(sessions::lock(1));
    EXPECT_TRUE(orbex::platform::sessionLocked(1));
    EXPECT_FALSE(orbex::platform::sessionLocked(7));  // no such session
}

}  // namespace
