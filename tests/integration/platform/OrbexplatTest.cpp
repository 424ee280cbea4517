// orbexplat end to end: its reg, sc and device commands, their output and exit status, and that
// what it writes is what the calls of another process read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../Support.h"
#include "TempPlatformRoot.h"
#include "platform/win32.h"

namespace {

using orbex::test::contains;
using orbex::test::ToolRun;

ToolRun orbexplat(const std::string& arguments) {
    return orbex::test::runTool(ORBEXPLAT, arguments);
}

class Orbexplat : public ::testing::Test {
protected:
    orbex::platform::test::TempPlatformRoot m_root;
};

// Each step runs orbexplat as a separate process, so every check here crosses a process boundary
// through the shared state root.
TEST_F(Orbexplat, RegAddQueryDeleteAsRegExe) {
    // The hex input 0x1F90 is stored as the DWORD 8080, which the direct read below confirms. The
    // query prints it back in lower case as 0x1f90.
    ToolRun r = orbexplat(R"(reg add 'HKLM\Software\Corvisan' /v Port /t REG_DWORD /d 0x1F90)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "The operation completed successfully.\n");
    // With no /t the value becomes REG_SZ. The quotes keep "ab c" as one word, space included.
    EXPECT_EQ(orbexplat(R"(reg add 'HKLM\Software\Corvisan' /v id /d "ab c")").status, 0);
    // /ve targets the key's default value, listed as (Default). REG_BINARY data is given as hex
    // bytes, here 00 and FF.
    EXPECT_EQ(
        orbexplat(R"(reg add 'HKLM\Software\Corvisan\orbexd' /ve /t REG_BINARY /d 00FF)").status,
        0);

    r = orbexplat(R"(reg query 'HKLM\Software\Corvisan')");
    EXPECT_EQ(r.status, 0);
    // The query prints a blank line and the full root name, then one line per value with
    // four-space separators. After a blank line it lists each subkey by its full path.
    EXPECT_EQ(r.output,
              "\nHKEY_LOCAL_MACHINE\\Software\\Corvisan\n"
              "    Port    REG_DWORD    0x1f90\n"
              "    id    REG_SZ    ab c\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Corvisan\\orbexd\n");
    // The long root name HKEY_LOCAL_MACHINE is accepted as well as HKLM.
    r = orbexplat(R"(reg query 'HKEY_LOCAL_MACHINE\Software\Corvisan\orbexd' /ve)");
    EXPECT_TRUE(contains(r.output, "    (Default)    REG_BINARY    00FF\n")) << r.output;

    // What the tool wrote, this process reads at once, and the other way round.
    HKEY key = nullptr;
    // Full access is needed because the same handle writes the value Seven further on.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD port = 0, size = sizeof(port);
    // The value was written as "Port" but is read here as "port", so value names match without
    // regard to case.
    EXPECT_EQ(
        RegQueryValueExW(key, L"port", nullptr, nullptr, reinterpret_cast<BYTE*>(&port), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(port, 8080u);
    const DWORD seven = 7;
    ASSERT_EQ(RegSetValueExW(key, L"Seven", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven),
                             sizeof(seven)),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // "seven" finds the value this process stored as "Seven".
    r = orbexplat(R"(reg query 'HKLM\Software\Corvisan' /v seven)");
    EXPECT_TRUE(contains(r.output, "REG_DWORD    0x7")) << r.output;

    // An existing value is only replaced with /f.
    EXPECT_EQ(orbexplat(R"(reg add 'HKLM\Software\Corvisan' /v Port /t REG_DWORD /d 1)").status,
              ERROR_FILE_EXISTS);
    EXPECT_EQ(orbexplat(R"(reg add 'HKLM\Software\Corvisan' /v Port /t REG_DWORD /d 1 /f)").status,
              0);
    // 4294967296 is 2^32, one past the largest DWORD, so the tool rejects it rather than
    // truncating it.
    EXPECT_EQ(
        orbexplat(R"(reg add 'HKLM\Software\Corvisan' /v X /t REG_DWORD /d 4294967296)").status,
        ERROR_INVALID_PARAMETER);

    EXPECT_EQ(orbexplat(R"(reg delete 'HKLM\Software\Corvisan' /v Port /f)").status, 0);
    r = orbexplat(R"(reg query 'HKLM\Software\Corvisan' /v Port)");
    EXPECT_EQ(r.status, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(contains(r.output,
                         "ERROR: The system was unable to find the specified registry key or "
                         "value.\n"));
    // Deleting a key takes its subkeys with it.
    EXPECT_EQ(orbexplat(R"(reg delete 'HKLM\Software\Corvisan' /f)").status, 0);
    EXPECT_EQ(orbexplat(R"(reg query 'HKLM\Software\Corvisan\orbexd')").status,
              ERROR_FILE_NOT_FOUND);
    // An unknown root name such as HKXX is a parameter error, not a missing key.
    EXPECT_EQ(orbexplat(R"(reg query 'HKXX\Software')").status, ERROR_INVALID_PARAMETER);
}

TEST_F(Orbexplat, RootOfAnotherUserIsRefusedWithTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    // The root is handed to uid 54321, a user other than the one running the tool. The tool must
    // refuse the root and must not create registry.db in it.
    ASSERT_EQ(chown(m_root.path().c_str(), 54321, 54321), 0);
    const ToolRun r = orbexplat(R"(reg query 'HKLM\Software')");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(contains(r.output, "orbex platform: the state root " + m_root.path().string() +
                                       " belongs to user 54321"))
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(m_root.path() / "registry.db"));
}

TEST_F(Orbexplat, ScDrivesAServiceThroughItsLife) {
    const std::string name = "OrbexTestService";
    // sc syntax puts a space after "binPath=". The inner double quotes keep the program path as
    // one word, and the outer single quotes keep the whole value as one argument to orbexplat.
    ToolRun r =
        orbexplat("sc create " + name + " binPath= '\"" + ORBEX_TEST_SERVICE + "\"' start= demand");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "[SC] CreateService SUCCESS\n");
    r = orbexplat("sc query " + name);
    EXPECT_TRUE(contains(r.output, "        STATE              : 1  STOPPED\n")) << r.output;

    r = orbexplat("sc start " + name);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "SERVICE_NAME: " + name)) << r.output;
    bool running = false;
    // Polls for up to 500 × 10 ms = 5 s, because RUNNING is reported by the service process at its
    // own pace after the start returns.
    for (int i = 0; i < 500 && !running; ++i) {
        r = orbexplat("sc queryex " + name);
        running = contains(r.output, "        STATE              : 4  RUNNING\n");
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running) << r.output;
    // These flags match the controls the test service reports: stop and shutdown, with no pause.
    EXPECT_TRUE(contains(r.output, "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)")) << r.output;
    const auto pidAt = r.output.find("        PID                : ");
    ASSERT_NE(pidAt, std::string::npos) << r.output;
    // 29 is the length of the searched prefix: 8 spaces, "PID", 16 spaces and ": ". stoi then
    // reads the digits and stops at the newline.
    const pid_t pid = std::stoi(r.output.substr(pidAt + 29));

    r = orbexplat("sc start " + name);
    // The exit status keeps only 8 bits: 1056 & 0xFF = 32.
    EXPECT_EQ(r.status, ERROR_SERVICE_ALREADY_RUNNING & 0xFF);
    EXPECT_TRUE(contains(r.output,
                         "[SC] StartService FAILED 1056:\n\nAn instance of the service "
                         "is already running.\n"))
        << r.output;

    // 200 is a custom control code. The service answers 120, which fits an exit status unchanged.
    r = orbexplat("sc control " + name + " 200");
    EXPECT_EQ(r.status, ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_TRUE(contains(r.output, "[SC] ControlService FAILED 120:")) << r.output;

    // --wait 10000 makes the tool wait until the service has stopped, so its output already shows
    // STOPPED.
    r = orbexplat("sc stop " + name + " --wait 10000");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "        STATE              : 1  STOPPED\n")) << r.output;
    // The process ends by itself after its dispatcher returned; it must not outlive the root.
    bool ended = false;
    // A missing stat file means the process was reaped. A state of Z after the closing parenthesis
    // of the command name means it has ended as a zombie. The loop gives up after 1000 × 10 ms.
    for (int i = 0; i < 1000 && !ended; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        ended = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);

    EXPECT_EQ(orbexplat("sc config " + name + " start= disabled").output,
              "[SC] ChangeServiceConfig SUCCESS\n");
    r = orbexplat("sc start " + name);
    // 1058 & 0xFF = 34.
    EXPECT_EQ(r.status, ERROR_SERVICE_DISABLED & 0xFF);
    EXPECT_EQ(orbexplat("sc delete " + name).output, "[SC] DeleteService SUCCESS\n");
    r = orbexplat("sc query " + name);
    // 1060 does not fit an exit status: its low eight bits are what the shell sees.
    EXPECT_EQ(r.status, ERROR_SERVICE_DOES_NOT_EXIST & 0xFF);
    EXPECT_EQ(r.output,
              "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an "
              "installed service.\n\n");
}

TEST_F(Orbexplat, DeviceTableAsTheSetupApiCallsOfAnotherProcessSeeIt) {
    // The hardware IDs are given separated by ';'. /disabled makes the device start out disabled.
    EXPECT_EQ(orbexplat(R"(device add 'ROOT\DISPLAY\0000' /class Display /hwid 'dfmirage;mirror')"
                        " /desc 'Mirage Driver' /disabled")
                  .status,
              0);
    // The instance ID differs only in case from the existing one and still counts as a duplicate.
    EXPECT_EQ(orbexplat(R"(device add 'root\display\0000' /class Display /hwid x)").status,
              ERROR_ALREADY_EXISTS);
    ToolRun r = orbexplat("device list");
    EXPECT_EQ(r.status, 0);
    // The Class GUID is derived from the class name Display. The hardware IDs are listed separated
    // by spaces.
    EXPECT_EQ(r.output,
              "Instance ID:    ROOT\\DISPLAY\\0000\n"
              "Description:    Mirage Driver\n"
              "Class:          Display\n"
              "Class GUID:     {4d36e968-e325-11ce-bfc1-08002be10318}\n"
              "Hardware IDs:   dfmirage mirror\n"
              "Status:         Disabled\n\n");

    // A null class with DIGCF_ALLCLASSES enumerates every class. The device disabled above still
    // counts as present.
    HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    char ids[64] = {};
    DWORD type = 0, needed = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(
        set, &device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids), sizeof ids, &needed));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // needed is 17: "dfmirage" (8 bytes) and its NUL, "mirror" (6 bytes) and its NUL, plus the
    // final NUL that ends the REG_MULTI_SZ list.
    EXPECT_EQ(std::string(ids, needed), std::string("dfmirage\0mirror\0\0", 17));
    // Index 1 fails with ERROR_NO_MORE_ITEMS, so the table holds exactly one device.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    EXPECT_EQ(orbexplat(R"(device enable 'ROOT\DISPLAY\0000')").status, 0);
    EXPECT_TRUE(contains(orbexplat("device list").output, "Status:         Enabled")) << r.output;
    // An injected failure: from now on SetupDiGetClassDevs fails with error 5, which this process
    // reads as ERROR_ACCESS_DENIED. Passing 0 clears it again.
    EXPECT_EQ(orbexplat("device fail SetupDiGetClassDevs 5").status, 0);
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(orbexplat("device fail SetupDiGetClassDevs 0").status, 0);
    set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SetupDiDestroyDeviceInfoList(set);

    EXPECT_EQ(orbexplat(R"(device remove 'ROOT\DISPLAY\0000')").status, 0);
    // A second removal finds no device and fails with the low 8 bits of ERROR_NO_SUCH_DEVINST.
    EXPECT_EQ(orbexplat(R"(device remove 'ROOT\DISPLAY\0000')").status,
              static_cast<int>(ERROR_NO_SUCH_DEVINST & 0xFF));  // the exit status keeps 8 bits
    EXPECT_EQ(orbexplat("device list").output, "");
    // An unknown device subcommand is a parameter error.
    EXPECT_EQ(orbexplat("device frobnicate x").status, ERROR_INVALID_PARAMETER);
}

}  // namespace
