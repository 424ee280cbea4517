// Needs the POSIX platform's test hooks. It uses the session table and hides library exports.
#include <gtest/gtest.h>

#include "LoggedTest.h"
#include "WinApi/WindowsSession.h"
#include "platform/win32.h"

namespace {

namespace sessions = orbex::platform::sessions;
using corvisan::activeConsoleSessionId;
using corvisan::connectAndLockConsole;
using orbex::platform::loadedLibraryReferences;
using orbex::platform::setModuleHidden;

// Fixture that makes each test also check that every library loaded during the test was released.
class WindowsSessionTest : public orbex::test::LoggedTest {
protected:
    void TearDown() override {
        // This check runs before the logged-test teardown, so a library left loaded fails the test
        // that left it.
        EXPECT_EQ(loadedLibraryReferences(), 0u);
        LoggedTest::TearDown();
    }
};

TEST_F(WindowsSessionTest, ActiveConsoleSessionComesFromTheSessionTable) {
    // With an empty session table, no session holds the console and the id is 0xFFFFFFFF.
    EXPECT_EQ(activeConsoleSessionId(), 0xFFFFFFFFu);
    ASSERT_TRUE(sessions::logon(3, L"LAB", L"ann", {}));
    EXPECT_EQ(activeConsoleSessionId(), 3u);
}

TEST_F(WindowsSessionTest, ReconnectsSessionZeroToTheConsoleAndLocksIt) {
    // Session 1 holds the console first. Afterwards session 0 must hold it, locked, session 1 must
    // be disconnected, and one log line with no warning must be written.
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    connectAndLockConsole();
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0u);
    EXPECT_TRUE(sessions::find(0)->locked);
    EXPECT_EQ(sessions::find(1)->state, WTSDisconnected);
    EXPECT_EQ(logCount("Locking Console"), 1u);
    EXPECT_EQ(logCount("warning"), 0u);
}

TEST_F(WindowsSessionTest, WithoutTheLibraryOrExportOnlyTheLineAndAWarning) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    // An empty export name hides the whole library, giving error 126; naming an export hides only
    // that function, giving error 127.
    for (const char* hidden : {"", "WinStationConnectW"}) {
        setModuleHidden(L"winsta.dll", hidden, true);
        connectAndLockConsole();
        setModuleHidden(L"winsta.dll", hidden, false);
        // When the connect step fails, session 1 keeps the console unlocked, yet "Locking Console"
        // is still logged on each pass.
        EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
        EXPECT_FALSE(sessions::find(1)->locked);
    }
    EXPECT_EQ(logCount("Locking Console"), 2u);
    EXPECT_EQ(logCount("Console not locked: winsta.dll not loaded (err: 126)"), 1u);
    EXPECT_EQ(logCount("Console not locked: WinStationConnectW not found (err: 127)"), 1u);
}

TEST_F(WindowsSessionTest, WithNoSessionAtTheConsoleSessionZeroTakesItLocked) {
    // Even with no session at the console, session 0 takes it locked and no failure line is
    // written.
    connectAndLockConsole();
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0u);
    EXPECT_TRUE(sessions::find(0)->locked);
    EXPECT_EQ(logCount("Console not locked"), 0u);
}

}  // namespace
