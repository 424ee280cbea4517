#include <gtest/gtest.h>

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
    void TearDown() override {
        SERVICE_STATUS status{};
        ControlService(m_service, SERVICE_CONTROL_STOP, &status);
        EXPECT_TRUE(waitForState(SERVICE_STOPPED));
        DeleteService(m_service);
        CloseServiceHandle(m_service);
        CloseServiceHandle(m_manager);
    }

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
    int orbexplat(const std::string& arguments) {
        return std::system((std::string(ORBEXPLAT) + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    bool eventSeen(const std::string& line) {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(m_root.path() / "test-service.events");
            for (std::string l; std::getline(in, l);) {
                if (l == line) return true;
            }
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
    ASSERT_EQ(orbexplat("session lock 1"), 0);
    EXPECT_TRUE(eventSeen("session 7 8 1"));
    ASSERT_EQ(orbexplat("session unlock 1"), 0);
    EXPECT_TRUE(eventSeen("session 8 8 1"));
    ASSERT_EQ(orbexplat("session disconnect 1"), 0);
    EXPECT_TRUE(eventSeen("session 2 8 1"));
    ASSERT_EQ(orbexplat("session connect 1"), 0);
    EXPECT_TRUE(eventSeen("session 1 8 1"));
    ASSERT_EQ(orbexplat("session logoff 1"), 0);
    EXPECT_TRUE(eventSeen("session 6 8 1"));
    EXPECT_NE(orbexplat("session lock 1"), 0);  // nobody there any more
    ASSERT_EQ(orbexplat("power suspend"), 0);
    EXPECT_TRUE(eventSeen("power 4 null"));
    ASSERT_EQ(orbexplat("power resume"), 0);
    EXPECT_TRUE(eventSeen("power 18 null"));
    ASSERT_EQ(orbexplat("power preshutdown"), 0);
    EXPECT_TRUE(eventSeen("preshutdown"));
}

}  // namespace
