/*
 * Installs a demand-start Windows service whose image is the ORBEX_TEST_SERVICE binary, starts it
 * and waits until it runs; each test then runs orbexplat with session and power subcommands and
 * polls the service's events file under the temporary platform root for the expected line. Session
 * lines are also checked in their exact order, so the test sees both that each change arrives and
 * that no extra event comes with it. Teardown stops the service, waits for it to stop, then
 * deletes it and closes both handles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/TempPlatformRoot.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

using orbex::platform::fromUtf8;

// A running test service that records every control it gets, and orbexplat run against it.
class SessionDelivery : public ::testing::Test {
protected:
    // The image path is quoted so a path with spaces is taken as a single executable; each step
    // asserts, because without a running service no event would ever be recorded and every later
    // wait would only time out.
    void SetUp() override {
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr);
        const std::wstring image = L"\"" + fromUtf8(ORBEX_TEST_SERVICE) + L"\"";
        m_service =
            CreateServiceW(m_manager, L"OrbexSessionTest", L"Session test", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_service, nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceW(m_service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(waitForState(SERVICE_RUNNING));
    }
    // The stop result is not checked, but the wait for SERVICE_STOPPED is, so a service that
    // ignores the stop fails the case before it is marked for deletion.
    void TearDown() override {
        SERVICE_STATUS status{};
        ControlService(m_service, SERVICE_CONTROL_STOP, &status);
        EXPECT_TRUE(waitForState(SERVICE_STOPPED));
        DeleteService(m_service);
        CloseServiceHandle(m_service);
        CloseServiceHandle(m_manager);
    }

    // Polls up to 1000 times at 10 ms, about ten seconds; a failed query counts as not yet in the
    // state instead of ending the wait.
    bool waitForState(DWORD state) {
        for (int i = 0; i < 1000; ++i) {
            SERVICE_STATUS_PROCESS status{};
            DWORD needed = 0;
            if (QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<LPBYTE>(&status), sizeof status, &needed) &&
                status.dwCurrentState == state) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Output is thrown away; the result is std::system's status, so only zero means the tool
    // exited with 0.
    int orbexplat(const std::string& arguments) {
        return std::system((std::string(ORBEXPLAT) + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    // A missing file gives an empty list, so polling before the service has written anything
    // simply sees no lines yet.
    std::vector<std::string> events() {
        std::vector<std::string> lines;
        std::ifstream in(m_root.path() / "test-service.events");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::vector<std::string> sessionEvents() {
        std::vector<std::string> lines = events();
        // Drops every line not starting with "session ", such as the power and preshutdown lines,
        // so the order checks compare session changes only.
        std::erase_if(lines, [](const std::string& l) { return l.rfind("session ", 0) != 0; });
        return lines;
    }
    // The line has arrived at least `times` times.
    bool eventSeen(const std::string& line, std::ptrdiff_t times = 1) {
        // About five seconds of polling; counting occurrences lets a repeated line be awaited
        // again, as with the second connect event.
        for (int i = 0; i < 500; ++i) {
            const std::vector<std::string> lines = events();
            if (std::count(lines.begin(), lines.end(), line) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    orbex::platform::test::TempPlatformRoot m_root;
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

TEST_F(SessionDelivery, SessionChangesAndPowerEventsReachTheServicesHandler) {
    ASSERT_EQ(orbexplat("session logon 1 LAB ann DISPLAY=:9"), 0);
    EXPECT_TRUE(eventSeen("session 5 8 1"));  // WTS_SESSION_LOGON, the notification's size, id
    // Before it, as on Windows, the session was connected to the console (WTS_CONSOLE_CONNECT).
    EXPECT_EQ(sessionEvents(), (std::vector<std::string>{"session 1 8 1", "session 5 8 1"}));
    ASSERT_EQ(orbexplat("session lock 1"), 0);
    EXPECT_TRUE(eventSeen("session 7 8 1"));
    ASSERT_EQ(orbexplat("session unlock 1"), 0);
    EXPECT_TRUE(eventSeen("session 8 8 1"));
    ASSERT_EQ(orbexplat("session disconnect 1"), 0);
    EXPECT_TRUE(eventSeen("session 2 8 1"));
    ASSERT_EQ(orbexplat("session connect 1"), 0);
    // The connect event delivered at logon is already in the file, so waiting for one occurrence
    // would pass at once.
    EXPECT_TRUE(eventSeen("session 1 8 1", 2));
    ASSERT_EQ(orbexplat("session logoff 1"), 0);
    EXPECT_TRUE(eventSeen("session 6 8 1"));
    // Lock, unlock, disconnect, connect and logoff each deliver their own event alone.
    EXPECT_EQ(sessionEvents(),
              (std::vector<std::string>{"session 1 8 1", "session 5 8 1", "session 7 8 1",
                                        "session 8 8 1", "session 2 8 1", "session 1 8 1",
                                        "session 6 8 1"}));
    EXPECT_NE(orbexplat("session lock 1"), 0);  // nobody there any more
    // Power lines are not session lines, so they are checked only by arrival and not in the
    // ordered list.
    ASSERT_EQ(orbexplat("power suspend"), 0);
    EXPECT_TRUE(eventSeen("power 4 null"));
    ASSERT_EQ(orbexplat("power resume"), 0);
    EXPECT_TRUE(eventSeen("power 18 null"));
    ASSERT_EQ(orbexplat("power preshutdown"), 0);
    EXPECT_TRUE(eventSeen("preshutdown"));
}

}  // namespace
