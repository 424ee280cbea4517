// Needs the POSIX platform's test hooks. It delivers the service manager's own controls.
// The Service Control Manager's registration and its refusals, without service processes (those
// are the integration tests').
#include <gtest/gtest.h>

#include <string>

#include "TempPlatformRoot.h"
#include "platform/scm.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using orbex::platform::openHandleCount;

// Goes into the dispatch table only so that the dispatcher can reject it. If it ever runs, the
// dispatcher connected although this process was not started as a service, so it records a test
// failure.
void serviceMainNeverRun(DWORD, LPWSTR*) { ADD_FAILURE() << "ServiceMain ran"; }
// Passed to RegisterServiceCtrlHandlerExW, which is expected to return null before it could ever
// call this handler.
DWORD handlerNeverRun(DWORD, DWORD, LPVOID, LPVOID) { return ERROR_CALL_NOT_IMPLEMENTED; }

// Outside a service process each service-side entry point fails with its own code: the dispatcher
// with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, handler registration with
// ERROR_SERVICE_NOT_IN_EXE, and status reporting with ERROR_INVALID_HANDLE.
TEST(ServiceDispatcher, ProcessNotStartedAsServiceGets1063) {
    wchar_t name[] = L"orbexd";
    // The dispatcher finds the end of the table by its null entry. The name is a mutable array
    // because the entry's name field is a non-const LPWSTR.
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMainNeverRun}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    EXPECT_EQ(RegisterServiceCtrlHandlerExW(name, handlerNeverRun, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_IN_EXE));
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    // 0x10 is a made-up handle that no RegisterServiceCtrlHandlerExW call returned.
    EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x10), &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Each case runs under its own TempPlatformRoot with one SCM handle. TearDown closes that handle,
// then checks that the open-handle count is back to what it was before SetUp, so a case that
// leaves any service handle open fails.
class ServiceConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before OpenSCManagerW, so the manager handle is one of the handles TearDown
        // expects to be closed.
        m_handles = openHandleCount();
        m_manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
        // If this ASSERT fails, gtest skips the test body but still runs TearDown.
        ASSERT_NE(m_manager, nullptr);
    }
    void TearDown() override {
        EXPECT_TRUE(CloseServiceHandle(m_manager));
        EXPECT_EQ(openHandleCount(), m_handles) << "service handle leak";
    }

    // Every service in these cases is made here with the same own-process type, normal error
    // control and a quoted program path with one argument. Only the name, start type and access
    // differ. No program exists at that path, so a start attempt gets as far as looking for it.
    SC_HANDLE create(const wchar_t* name, DWORD start = SERVICE_DEMAND_START,
                     DWORD access = SERVICE_ALL_ACCESS) {
        return CreateServiceW(m_manager, name, nullptr, access, SERVICE_WIN32_OWN_PROCESS, start,
                              SERVICE_ERROR_NORMAL, L"\"/opt/orbex/bin/orbexd\" -x", nullptr,
                              nullptr, nullptr, nullptr, nullptr);
    }

    // Returns 0xFFFFFFFF when the key cannot be opened, and OpenDeleteAndAccessRights uses that to
    // detect a deleted service key. The query's own result is ignored, and value starts out as
    // 0xFFFFFFFF.
    static DWORD dword(const wchar_t* key, const wchar_t* name) {
        DWORD value = 0xFFFFFFFF, size = sizeof(value);
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return value;
        RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(k);
        return value;
    }

    // Members are destroyed after TearDown, so this root outlives the CloseServiceHandle call
    // there.
    orbex::platform::test::TempPlatformRoot m_root;
    std::size_t m_handles = 0;
    SC_HANDLE m_manager = nullptr;
};

// The key under HKLM where the service named orbexd keeps its configuration. The cases read Start,
// Type, ImagePath and DisplayName from it.
constexpr const wchar_t* kKey = L"SYSTEM\\CurrentControlSet\\Services\\orbexd";

// Since no display name is passed, DisplayName is expected to equal the service name. ImagePath
// must come back as REG_EXPAND_SZ, quotes and argument included.
TEST_F(ServiceConfig, CreateRegistersTheServiceInTheRegistry) {
    SC_HANDLE service = create(L"orbexd", SERVICE_AUTO_START);
    ASSERT_NE(service, nullptr) << GetLastError();
    EXPECT_EQ(dword(kKey, L"Start"), SERVICE_AUTO_START);
    EXPECT_EQ(dword(kKey, L"Type"), SERVICE_WIN32_OWN_PROCESS);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    // The stored path is 26 characters, so with its terminator it needs 27 of the 128 wide
    // characters; size is counted in bytes.
    wchar_t text[128] = {};
    DWORD type = 0, size = sizeof(text);
    ASSERT_EQ(
        RegQueryValueExW(key, L"ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_STREQ(text, L"\"/opt/orbex/bin/orbexd\" -x");
    // RegQueryValueExW replaced size with the byte length of ImagePath, so it is reset to the
    // whole buffer before DisplayName is read.
    size = sizeof(text);
    ASSERT_EQ(
        RegQueryValueExW(key, L"DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(text, L"orbexd");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Service names are compared without regard to case, so ORBEXD clashes with orbexd and is
    // refused with ERROR_SERVICE_EXISTS.
    EXPECT_EQ(create(L"ORBEXD"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_TRUE(CloseServiceHandle(service));
}

// A service that was created but never started reports SERVICE_STOPPED with process id 0. A stop
// is refused because the service is not active, while control 20 and SERVICE_CONTROL_SHUTDOWN are
// refused as invalid parameters.
TEST_F(ServiceConfig, StoppedServiceAnswersAsTheScmDoes) {
    SC_HANDLE service = create(L"orbexd");
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // A buffer one byte too small must fail and report through needed the full size of
    // SERVICE_STATUS_PROCESS, so the caller can retry with that size.
    EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<LPBYTE>(&status), sizeof(status) - 1,
                                      &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
    ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwProcessId, 0u);
    EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);

    SERVICE_STATUS plain{};
    EXPECT_TRUE(QueryServiceStatus(service, &plain));
    EXPECT_EQ(plain.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_FALSE(ControlService(service, 20, &plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_SHUTDOWN, &plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The program does not exist.
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // No control handler is registered in this process, and delivering a session-change control is
    // expected to return 0.
    EXPECT_EQ(orbex::platform::deliverServiceControl(SERVICE_CONTROL_SESSIONCHANGE, 5, nullptr, 0),
              0);
    EXPECT_TRUE(CloseServiceHandle(service));
}

// With SERVICE_NO_CHANGE for type and error control, only Start is rewritten. A start type of 9 is
// refused, and setting demand start writes that value back.
TEST_F(ServiceConfig, StartTypeChangesAndDisabledServiceDoesNotStart) {
    SC_HANDLE service = create(L"orbexd");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    EXPECT_EQ(dword(kKey, L"Start"), SERVICE_DISABLED);
    EXPECT_EQ(dword(kKey, L"Type"), SERVICE_WIN32_OWN_PROCESS);  // unchanged
    // The disabled check comes before the program is looked for, so this fails with
    // ERROR_SERVICE_DISABLED and not the ERROR_FILE_NOT_FOUND seen for a stopped demand-start
    // service.
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, 9, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    EXPECT_EQ(dword(kKey, L"Start"), SERVICE_DEMAND_START);
    EXPECT_TRUE(CloseServiceHandle(service));
}

// OpenServiceW looks names up without regard to case. A handle opened with only
// SERVICE_QUERY_STATUS can query, but start, stop and delete all get ERROR_ACCESS_DENIED.
TEST_F(ServiceConfig, OpenDeleteAndAccessRights) {
    SC_HANDLE none = OpenServiceW(m_manager, L"orbexd", SERVICE_ALL_ACCESS);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // A backslash is not allowed in a service name.
    EXPECT_EQ(create(L"bad\\name"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    SC_HANDLE created = create(L"orbexd");
    ASSERT_NE(created, nullptr);
    SC_HANDLE reader = OpenServiceW(m_manager, L"OrbexD", SERVICE_QUERY_STATUS);
    ASSERT_NE(reader, nullptr);
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(reader, &status));
    EXPECT_FALSE(StartServiceW(reader, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ControlService(reader, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // The first delete removes the registry key at once, even though reader and created are still
    // open. A second delete on the same handle gives ERROR_SERVICE_MARKED_FOR_DELETE, and the name
    // can no longer be opened.
    EXPECT_TRUE(DeleteService(created));
    EXPECT_FALSE(DeleteService(created));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(dword(kKey, L"Start"), 0xFFFFFFFFu);  // the key is gone
    EXPECT_EQ(OpenServiceW(m_manager, L"orbexd", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    EXPECT_TRUE(CloseServiceHandle(reader));
    EXPECT_TRUE(CloseServiceHandle(created));
    // Closing the same handle a second time fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseServiceHandle(created));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A database name other than SERVICES_ACTIVE_DATABASEW is refused with
    // ERROR_DATABASE_DOES_NOT_EXIST.
    EXPECT_EQ(OpenSCManagerW(nullptr, L"OtherDatabase", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST));
}

}  // namespace
