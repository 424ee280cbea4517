/*
 * Checks how major versions are reported and how the event log source is held for the process. A
 * table tests the pure windowsMajorVersionOf mapping, and windowsMajorVersion is then compared
 * with what GetVersionExW reports on this system. The event log tests read openHandleCount before
 * and after each call. They show that eventLogSource opens at most one handle and returns the same
 * stored object on every call. They also show that a registered source is released only by
 * DeregisterEventSource. Tests whose Win32 behaviour differs under Wine are skipped there.
 */
#include <gtest/gtest.h>

#include "../platform/WineDifference.h"
#include "WinApi/names.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using corvisan::eventLogSource;
using corvisan::windowsMajorVersion;
using corvisan::windowsMajorVersionOf;

// Only 5 to 8 pass through unchanged, and every other value becomes 9: 0 and 4 below the range, 10
// and 11 above it, and 9 itself.
TEST(WindowsMajorVersion, ReportedVersionsFiveToEightStayAndOthersCountAsNine) {
    const struct {
        std::uint32_t reported;
        std::uint32_t told;
    } cases[] = {{0, 9}, {4, 9}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 9}, {11, 9}};
    // The streamed reported value names the failing row in the test output.
    for (const auto& c : cases) EXPECT_EQ(windowsMajorVersionOf(c.reported), c.told) << c.reported;
}

TEST(WindowsMajorVersion, ThisSystemReportsTenAndIsToldAsNine) {
    OSVERSIONINFOW info{};
    // The size field has to be filled in before the call; the next test shows the call failing
    // when it is left at zero.
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    // The reported 10 goes through the same mapping as the table above and comes out as 9.
    EXPECT_EQ(windowsMajorVersion(), 9u);
}

TEST(WindowsMajorVersion, VersionCallRefusesAnUnsetSizeField) {
    SKIP_WHERE_WINE_DIFFERS("GetVersionExW refuses an unset size without setting the error code");
    OSVERSIONINFOW info{};
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A refused call leaves the zeroed structure untouched.
    EXPECT_EQ(info.dwMajorVersion, 0u);
}

TEST(EventLogSource, NoLogOpensSoTheSourceIsRegisteredOnceForTheProcess) {
    SKIP_WHERE_WINE_DIFFERS("its event log hands out one dummy handle for every call");
    // No log exists under the source name, so opening it for reading fails with file not found and
    // eventLogSource has to register the source itself.
    EXPECT_EQ(OpenEventLogW(nullptr, corvisan::kEventLogSourceName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    const std::size_t before = orbex::platform::openHandleCount();
    const HANDLE& first = eventLogSource();
    EXPECT_NE(first, nullptr);
    const std::size_t opened = orbex::platform::openHandleCount();
    // At most one new handle, because an earlier test in the same process may already have
    // registered the source.
    EXPECT_LE(opened, before + 1);
    // The same address shows that eventLogSource returns a reference to one stored handle rather
    // than a new handle each time.
    EXPECT_EQ(&eventLogSource(), &first);
    EXPECT_EQ(eventLogSource(), first);
    EXPECT_EQ(orbex::platform::openHandleCount(), opened);
}

TEST(EventLogSource, RegisteredSourceIsClosedByDeregisteringOnly) {
    SKIP_WHERE_WINE_DIFFERS("its event log hands out one dummy handle for every call");
    const std::size_t before = orbex::platform::openHandleCount();
    HANDLE source = RegisterEventSourceW(nullptr, L"Test Source");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(orbex::platform::openHandleCount(), before + 1);
    // CloseEventLog rejects a source handle and leaves it open, so the handle count is unchanged
    // until the deregistration below.
    EXPECT_FALSE(CloseEventLog(source));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_EQ(orbex::platform::openHandleCount(), before);
    // The handle was already released, so a second deregistration is rejected.
    EXPECT_FALSE(DeregisterEventSource(source));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(EventLogSource, RemoteServerOrMissingNameIsRefused) {
    SKIP_WHERE_WINE_DIFFERS("its event log hands out one dummy handle for every call");
    EXPECT_EQ(RegisterEventSourceW(L"\\\\elsewhere", L"Test Source"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
