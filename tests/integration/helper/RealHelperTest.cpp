#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Control/ChannelConfiguration.h"
#include "Control/PlaceholderMirrorDriver.h"
#include "Control/VncProcess.h"
#include "WinApi/LoggedTest.h"
#include "WinApi/WindowsProcess.h"
#include "WinApi/win_registry.h"
#include "platform/text.h"
#include "platform/win32.h"

extern char** environ;

namespace {

namespace sessions = orbex::platform::sessions;

// Xvfb on a display of its own for the case, ended by its process id.
class RealHelper : public orbex::test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_display = ":" + std::to_string(300 + getpid() % 400);
        std::string xvfb = "Xvfb";
        std::string display = m_display;
        std::string screen = "-screen";
        std::string zero = "0";
        std::string geometry = "320x200x24";
        std::string noTcp = "-nolisten";
        std::string tcp = "tcp";
        char* argv[] = {xvfb.data(),     display.data(), screen.data(), zero.data(),
                        geometry.data(), noTcp.data(),   tcp.data(),    nullptr};
        ASSERT_EQ(posix_spawnp(&m_xvfb, "Xvfb", nullptr, nullptr, argv, environ), 0);
        const std::string socket = "/tmp/.X11-unix/X" + m_display.substr(1);
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(socket));
        corvisan::RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexd")
            .value(L"HelperPassword")
            .setString("s3cret!x");
    }
    void TearDown() override {
        m_vnc.endVncProcess();
        if (m_xvfb > 0) {
            kill(m_xvfb, SIGTERM);
            waitpid(m_xvfb, nullptr, 0);
        }
        LoggedTest::TearDown();
    }

    std::string m_display;
    pid_t m_xvfb = 0;
    ChannelConfiguration m_channel;
    PlaceholderMirrorDriver m_mirror;
    VncProcess m_vnc{m_channel, m_mirror, nullptr};
};

std::string recvExactly(SOCKET s, std::size_t count) {
    std::string data;
    char buffer[64];
    while (data.size() < count) {
        const int n =
            recv(s, buffer,
                 static_cast<int>(std::min<std::size_t>(sizeof buffer, count - data.size())), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

TEST_F(RealHelper, StartsX11vncInTheConsoleSessionSeesItListenAndEndsIt) {
    ASSERT_TRUE(
        sessions::logon(1, L"LAB", L"ann", {L"DISPLAY=" + orbex::platform::fromUtf8(m_display)}));
    m_vnc.setExePath(orbex::platform::fromUtf8(ORBEXH));
    ASSERT_TRUE(m_vnc.start());
    ASSERT_EQ(logCount("VNC process is listening"), 1u);
    EXPECT_EQ(m_vnc.status(), 1);
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(m_vnc.pid(), &session));
    EXPECT_EQ(session, 1u);

    // It speaks RFB on the loopback address and asks for VNC authentication.
    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(VncProcess::kHelperPort);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(recvExactly(s, 12).substr(0, 4), "RFB ");
    ASSERT_EQ(send(s, "RFB 003.003\n", 12, 0), 12);
    EXPECT_EQ(recvExactly(s, 4), std::string("\0\0\0\2", 4));
    closesocket(s);
    WSACleanup();

    // The password is on no command line and in no log.
    std::ifstream cmdline("/proc/" + std::to_string(m_vnc.pid()) + "/cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments.find("s3cret"), std::string::npos);
    EXPECT_EQ(logText().find("s3cret"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(m_root.path() / "orbexh"));

    // A helper killed from outside is seen as not running; the end closes what is left.
    kill(static_cast<pid_t>(m_vnc.pid()), SIGKILL);
    for (int i = 0; i < 500 && m_vnc.status() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m_vnc.status(), 0);
    m_vnc.endVncProcess();
    EXPECT_EQ(m_vnc.process(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(corvisan::WindowsProcess::findProcessInSession("orbexh.exe"), INVALID_HANDLE_VALUE);
}

}  // namespace
