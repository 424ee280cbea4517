#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Control/ChannelConfiguration.h"
#include "Control/ConfigurationFile.h"
#include "Control/RateWindowCounter.h"
#include "Control/VncHelperLink.h"
#include "Control/VncProcess.h"
#include "MirageSwitcher.h"
#include "VncAgent/FrameSink.h"
#include "VncAgent/HelperPassword.h"
#include "VncAgent/HelperPasswordCases.h"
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
    MirageSwitcher m_mirror{ConfigurationFile::kMachineKeyPath};
    VncProcess m_vnc{m_channel, m_mirror, nullptr};
};

// The process and every process descended from it, read from /proc.
std::set<std::string> processTree(DWORD root) {
    std::set<std::string> tree{std::to_string(root)};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            std::string state, parent;
            rest >> state >> parent;
            if (tree.count(parent) && tree.insert(entry.path().filename().string()).second) {
                grew = true;
            }
        }
    }
    return tree;
}

// Socket inodes held by the processes.
std::set<std::string> socketInodes(const std::set<std::string>& pids) {
    std::set<std::string> inodes;
    for (const auto& pid : pids) {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (target.rfind("socket:[", 0) == 0)
                inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// "address:port" of each listening row of a /proc/net table whose socket is one of the inodes;
// the address as the kernel prints it (hexadecimal, as stored).
std::vector<std::string> listeners(const char* table, const std::set<std::string>& inodes) {
    std::vector<std::string> out;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state == "0A" && inodes.count(inode)) out.push_back(local);
    }
    return out;
}

// The paths of the listening unix sockets among the inodes.
std::vector<std::string> unixListeners(const std::set<std::string>& inodes) {
    std::vector<std::string> out;
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, path;
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
        if (flags == "00010000" && inodes.count(inode)) out.push_back(path);
    }
    return out;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the process still runs: it exists and is no zombie waiting for whoever adopted it.
bool running(pid_t pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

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

    // Its only TCP listener, IPv4 and IPv6, in its whole process tree: 127.0.0.1:5995, held by
    // the helper process itself. Its x11vnc listens on nothing but a unix socket in a folder that
    // only the user may enter.
    const pid_t helper = static_cast<pid_t>(m_vnc.pid());
    std::set<std::string> tree = processTree(m_vnc.pid());
    const std::set<std::string> inodes = socketInodes(tree);
    EXPECT_EQ(listeners("/proc/net/tcp", socketInodes({std::to_string(helper)})),
              std::vector<std::string>{"0100007F:176B"});
    EXPECT_EQ(listeners("/proc/net/tcp", inodes), std::vector<std::string>{"0100007F:176B"});
    EXPECT_EQ(listeners("/proc/net/tcp6", inodes), std::vector<std::string>{});
    tree.erase(std::to_string(helper));
    ASSERT_EQ(tree.size(), 1u);
    const pid_t x11vnc = std::stoi(*tree.begin());
    const std::vector<std::string> endpoints = unixListeners(socketInodes(tree));
    ASSERT_EQ(endpoints.size(), 1u);
    struct stat folder {};
    ASSERT_EQ(stat(std::filesystem::path(endpoints[0]).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << endpoints[0];
    EXPECT_EQ(folder.st_uid, getuid());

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
    const std::string arguments = fileText("/proc/" + std::to_string(helper) + "/cmdline");
    EXPECT_EQ(arguments.find("s3cret"), std::string::npos);
    EXPECT_EQ(logText().find("s3cret"), std::string::npos);
    const std::string x11vncArguments = fileText("/proc/" + std::to_string(x11vnc) + "/cmdline");
    EXPECT_EQ(x11vncArguments.find("s3cret"), std::string::npos);

    // A helper killed from outside is seen as not running, and its x11vnc goes with it; the end
    // closes what is left.
    kill(helper, SIGKILL);
    for (int i = 0; i < 500 && m_vnc.status() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m_vnc.status(), 0);
    for (int i = 0; i < 500 && running(x11vnc); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running(x11vnc));
    m_vnc.endVncProcess();
    EXPECT_EQ(m_vnc.process(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(corvisan::WindowsProcess::findProcessInSession("orbexh.exe"), INVALID_HANDLE_VALUE);
}

// Every password the service can make a key of gets the service in: the helper makes the same
// key of it.
class RealHelperPassword : public RealHelper,
                           public ::testing::WithParamInterface<helperpassword::Case> {};

TEST_P(RealHelperPassword, AuthenticatesTheService) {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    corvisan::RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexd")
        .value(HelperPassword::kValueName)
        .setWString(GetParam().value);
    ASSERT_TRUE(
        sessions::logon(1, L"LAB", L"ann", {L"DISPLAY=" + orbex::platform::fromUtf8(m_display)}));
    ConfigurationFile configuration;
    RateWindowCounter rates;
    VncHelperLink link(configuration, m_mirror, rates, nullptr, &HelperPassword::read);
    link.setExecutablePath(orbex::platform::fromUtf8(ORBEXH));
    link.reconnect(true);
    EXPECT_TRUE(link.vncConnected()) << logText();
    EXPECT_EQ(logCount("VNC authentication failure"), 0u);
    link.end();
    WSACleanup();
}

std::vector<helperpassword::Case> keyCases() {
    std::vector<helperpassword::Case> out;
    for (const auto& c : helperpassword::cases()) {
        if (*c.key) out.push_back(c);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, RealHelperPassword, ::testing::ValuesIn(keyCases()),
                         [](const auto& info) { return info.param.name; });

// Frames the helper link delivers, counted.
class CountingSink : public FrameSink {
public:
    void push(std::shared_ptr<Frame>) override { ++frames; }
    bool hasActiveCall() const override { return true; }
    int frames = 0;
};

// A process of the user's that took 127.0.0.1:5995 before the helper: it plays an RFB server that
// asks for VNC authentication and keeps whatever the client sends it.
class Squatter {
public:
    Squatter() {
        m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // As any server: connections of earlier cases may still linger on the port.
        const BOOL reuse = TRUE;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                   sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(VncProcess::kHelperPort);
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        m_listening = bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      listen(m_listen, 4) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~Squatter() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        closesocket(m_listen);
    }
    bool listening() const { return m_listening; }
    // Waits until the client has gone (or a time-out); what it sent.
    std::string received() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }
    int connections() const { return m_connections; }

private:
    static bool readable(SOCKET s, int ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval timeout{0, ms * 1000};
        return select(0, &set, nullptr, nullptr, &timeout) > 0;
    }
    void serve() {
        if (!m_listening) return;
        while (!m_stop || readable(m_listen, 0)) {
            if (!readable(m_listen, 50)) continue;
            SOCKET client = accept(m_listen, nullptr, nullptr);
            if (client == INVALID_SOCKET) break;
            ++m_connections;
            // Version, security type 2 and a challenge: what a VNC server says before the response.
            const char hello[] = "RFB 003.008\n\0\0\0\2abcdefghijklmnop";
            send(client, hello, sizeof hello - 1, 0);
            for (char buffer[256];;) {
                if (!readable(client, 900)) break;
                const int n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                m_received.append(buffer, static_cast<std::size_t>(n));
            }
            closesocket(client);
        }
    }

    SOCKET m_listen = INVALID_SOCKET;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::string m_received;
    std::thread m_thread;
};

TEST_F(RealHelper, SquatterOnTheHelperPortGetsNothingAndGivesNothing) {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    // The squatter closes its port before Winsock is cleaned up, or its socket would outlive the
    // case.
    auto squatterOwner = std::make_unique<Squatter>();
    Squatter& squatter = *squatterOwner;
    ASSERT_TRUE(squatter.listening());
    ASSERT_TRUE(
        sessions::logon(1, L"LAB", L"ann", {L"DISPLAY=" + orbex::platform::fromUtf8(m_display)}));
    ConfigurationFile configuration;
    RateWindowCounter rates;
    auto frames = std::make_shared<CountingSink>();
    VncHelperLink link(configuration, m_mirror, rates, nullptr, &HelperPassword::read);
    link.setFrameSink(frames);
    link.setExecutablePath(orbex::platform::fromUtf8(ORBEXH));
    link.reconnect(true);
    const DWORD helper = link.process().pid();
    EXPECT_FALSE(link.vncConnected());
    EXPECT_FALSE(link.socketConnected());
    link.pump(true);
    link.end();

    EXPECT_EQ(squatter.connections(), 1);
    EXPECT_EQ(squatter.received(), "") << "not even the protocol version";
    EXPECT_EQ(frames->frames, 0);
    EXPECT_EQ(logCount("orbexh (PID " + std::to_string(helper) + ") ended before it listened"), 1u);
    EXPECT_EQ(logCount("orbexh connection refused: 127.0.0.1:5995 is held by process " +
                       std::to_string(getpid()) + ", not by the helper started (PID " +
                       std::to_string(helper) + ")"),
              1u)
        << logText();
    squatterOwner.reset();
    WSACleanup();
}

// The helper link of a service, connected to the real helper on the case's display.
class ServedHelper : public RealHelper {
protected:
    void SetUp() override {
        RealHelper::SetUp();
        ASSERT_EQ(WSAStartup(0x0202, &m_wsa), 0);
        ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann",
                                    {L"DISPLAY=" + orbex::platform::fromUtf8(m_display)}));
        m_link.setFrameSink(m_frames);
        m_link.setIdleSecondsTarget([this](std::uint32_t seconds) { m_idle = seconds; });
        m_link.setExecutablePath(orbex::platform::fromUtf8(ORBEXH));
        m_link.reconnect(true);
        ASSERT_TRUE(m_link.vncConnected()) << logText();
    }
    void TearDown() override {
        m_link.end();
        WSACleanup();
        RealHelper::TearDown();
    }

    using Clock = std::chrono::steady_clock;
    // How long the helper may take for an answer on a busy machine.
    static constexpr auto kAnswerLimit = std::chrono::seconds(30);

    // Pumps the link until done() or the limit.
    template <typename Done>
    bool pumpUntil(bool recording, Done done) {
        const auto end = Clock::now() + kAnswerLimit;
        for (;;) {
            m_link.pump(recording);
            if (done()) return true;
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The helper's answer to one idle probe, and when the probe went and the answer came.
    struct IdleAnswer {
        std::optional<std::uint32_t> seconds;
        Clock::time_point asked, answered;
    };
    IdleAnswer probe() {
        m_idle.reset();
        IdleAnswer a;
        a.asked = Clock::now();
        m_link.requestIdleTime();
        pumpUntil(false, [&] { return m_idle.has_value(); });
        a.answered = Clock::now();
        a.seconds = m_idle;
        return a;
    }

    // The pointer moved; the X server saw it between the two times.
    struct Input {
        Clock::time_point began, ended;
    };
    Input movePointer(int x, int y) {
        Input i;
        i.began = Clock::now();
        EXPECT_EQ(run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)), 0);
        i.ended = Clock::now();
        return i;
    }

    // The whole seconds without input at some moment between the probe and its answer: no fewer
    // than from the end of the input to the probe, no more than from its start to the answer.
    static void expectIdleSince(const Input& input, const IdleAnswer& a) {
        ASSERT_TRUE(a.seconds);
        const auto seconds = [](Clock::duration d) {
            return std::chrono::duration<double>(d).count();
        };
        EXPECT_GE(*a.seconds, std::floor(seconds(a.asked - input.ended)));
        EXPECT_LE(*a.seconds, seconds(a.answered - input.began));
    }

    // A frame arrives for a request, within the bound.
    bool updateArrives(bool full) {
        const int before = m_frames->frames;
        m_link.requestUpdate(full);
        return pumpUntil(true, [&] { return m_frames->frames > before; });
    }

    int run(const std::string& command) {
        return std::system(("DISPLAY=" + m_display + " " + command).c_str());
    }

    WSADATA m_wsa{};
    ConfigurationFile m_configuration;
    RateWindowCounter m_rates;
    std::shared_ptr<CountingSink> m_frames = std::make_shared<CountingSink>();
    VncHelperLink m_link{m_configuration, m_mirror, m_rates, nullptr, &HelperPassword::read};
    std::optional<std::uint32_t> m_idle;
};

TEST_F(ServedHelper, IdleProbeTellsTheSecondsWithoutInput) {
    const Input moved = movePointer(10, 10);
    expectIdleSince(moved, probe());

    // No input: the idle time grows with the time since the pointer moved.
    IdleAnswer idle;
    for (int i = 0; i < 100 && (!idle.seconds || *idle.seconds < 3); ++i) {
        idle = probe();
        if (!idle.seconds || *idle.seconds < 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(idle.seconds);
    EXPECT_GE(*idle.seconds, 3u);
    expectIdleSince(moved, idle);

    // Input again: the count starts afresh.
    const Input again = movePointer(40, 30);
    expectIdleSince(again, probe());
    // The probe is never an update request for the screen: no frame came of it.
    EXPECT_EQ(m_frames->frames, 0);
}

TEST_F(ServedHelper, ASecondViewerIsRefusedAndTheServiceGoesOn) {
    ASSERT_TRUE(updateArrives(true));

    // Another program of the user's gets not even the protocol version.
    FILE* viewer = popen(
        "python3 -c 'import socket; s = socket.create_connection((\"127.0.0.1\", 5995)); "
        "s.settimeout(10); print(len(s.recv(64)))' 2>&1",
        "r");
    ASSERT_NE(viewer, nullptr);
    char line[256] = {};
    const bool answered = std::fgets(line, sizeof line, viewer) != nullptr;
    EXPECT_EQ(pclose(viewer), 0) << line;
    ASSERT_TRUE(answered);
    EXPECT_EQ(std::string(line), "0\n");

    // Nor does a second connection of the process that started the helper while one is served.
    const SOCKET second = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(VncProcess::kHelperPort);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(recvExactly(second, 12), "");
    closesocket(second);

    // The served connection goes on: full and incremental updates still come.
    EXPECT_TRUE(m_link.socketConnected());
    EXPECT_TRUE(updateArrives(true));
    ASSERT_EQ(run("xdotool mousemove 50 50"), 0);
    EXPECT_TRUE(updateArrives(false));
}

}  // namespace
