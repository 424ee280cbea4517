// orbexh.exe -start: the capture helper on Linux. The service starts it in the session and it
// serves that session's display:
// - it listens itself on 127.0.0.1 port 5995 (IPv4 loopback only), so the service's checks by
//   process id find the very process it started;
// - it runs x11vnc as its child on a unix socket in an owner-only folder (X11vncChild) and reads
//   the screen through it; x11vnc ends with the helper;
// - it serves one connection at a time, and only from the process that started it (the owner of
//   the connecting end in the TCP table): any other is closed before a byte is read, and a new
//   connection never displaces the one being served;
// - it speaks RFB 3.3 with VNC authentication under the helper password of the service's
//   settings, turned into its key by the same rule as the service's (HelperPassword::toKey), and
//   relays the connection to x11vnc with the helper's key frames and idle answer (HelperRelay).
// For test rigs only, ORBEXH_PORT in the environment names another port (1 to 65535), so that a
// relay can hold port 5995 in front of the helper; the service never sets it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HelperRelay.h"
#include "IdleClock.h"
#include "ServiceLink.h"
#include "VncAgent/HelperPassword.h"
#include "VncAgent/RfbSocket.h"
#include "WinApi/TcpOwner.h"
#include "X11vncChild.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

constexpr u_short kPort = 5995;
// Empty polls of 10 ms a read of x11vnc waits for the rest of a message.
constexpr int kX11vncPatiencePolls = 1000;

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;

int fail(const char* what) {
    std::fprintf(stderr, "orbexh: %s\n", what);
    return 1;
}

void onSignal(int signal) {
    if (signal != SIGCHLD) g_stop = 1;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
}

// 5995, or the port of ORBEXH_PORT; 0 when that is not a port number.
u_short listenPort() {
    const char* text = std::getenv("ORBEXH_PORT");
    if (!text || !*text) return kPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(*text)) || port < 1 ||
        port > 65535) {
        return 0;
    }
    return static_cast<u_short>(port);
}

// The VNC key of the helper password; false, after saying why, when there is none to use.
bool helperKey(std::uint8_t (&key)[HelperPassword::kKeyLength]) {
    std::wstring password = HelperPassword::read();
    std::string why;
    const bool usable = HelperPassword::toKey(password, key, why);
    const bool empty = password.empty();
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!usable) {
        fail(why.c_str());
        return false;
    }
    if (empty) {
        fail("no helper password is set");
        return false;
    }
    return true;
}

SOCKET listenOnLoopback(u_short port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s, 4) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

void closeUnread(SOCKET s) {
    shutdown(s, SD_BOTH);
    closesocket(s);
}

class Helper {
public:
    Helper(X11vncChild& x11vnc, IdleClock& idle, const std::uint8_t (&key)[8], DWORD starter)
        : m_x11vnc(x11vnc), m_idle(idle), m_starter(starter) {
        std::memcpy(m_key, key, sizeof m_key);
    }
    ~Helper() { SecureZeroMemory(m_key, sizeof m_key); }

    // Serves until a signal ends the helper or x11vnc ends; the exit code.
    int run(SOCKET listener);

private:
    void accept(SOCKET listener);
    void serve(SOCKET connection);
    void endService() {
        m_relay.reset();
        m_service.reset();
    }

    X11vncChild& m_x11vnc;
    IdleClock& m_idle;
    std::uint8_t m_key[HelperPassword::kKeyLength];
    DWORD m_starter;
    std::unique_ptr<ServiceLink> m_service;
    std::unique_ptr<HelperRelay> m_relay;
};

int Helper::run(SOCKET listener) {
    std::vector<std::uint8_t> message;
    for (;;) {
        int status = 0;
        if (g_stop) return 0;
        if (m_x11vnc.ended(status)) {
            fail("x11vnc ended");
            return 1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        FD_SET(static_cast<SOCKET>(g_wake[0]), &readable);
        if (m_service) {
            FD_SET(m_service->socket(), &readable);
            FD_SET(m_relay->x11vncSocket(), &readable);
        }
        if (select(0, &readable, nullptr, nullptr, nullptr) < 0) continue;
        if (FD_ISSET(static_cast<SOCKET>(g_wake[0]), &readable)) {
            char drained[16];
            while (read(g_wake[0], drained, sizeof drained) > 0) {
            }
        }
        if (m_service && FD_ISSET(m_relay->x11vncSocket(), &readable) && !m_relay->fromX11vnc()) {
            endService();
        }
        if (m_service && FD_ISSET(m_service->socket(), &readable) &&
            (!m_service->readMessage(message) || !m_relay->fromService(message))) {
            endService();
        }
        if (FD_ISSET(listener, &readable)) accept(listener);
    }
}

void Helper::accept(SOCKET listener) {
    const SOCKET connection = ::accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) return;
    DWORD owner = 0;
    const char* why = "";
    if (!TcpOwner::ofPeer(connection, owner, why)) {
        std::fprintf(stderr, "orbexh: a connection refused: %s\n", why);
        closeUnread(connection);
        return;
    }
    if (owner != m_starter) {
        std::fprintf(stderr,
                     "orbexh: a connection of process %u refused: only process %u gets in\n",
                     static_cast<unsigned>(owner), static_cast<unsigned>(m_starter));
        closeUnread(connection);
        return;
    }
    if (m_service && !m_service->closedByService()) {
        std::fprintf(stderr, "orbexh: a second connection refused while one is served\n");
        closeUnread(connection);
        return;
    }
    endService();
    serve(connection);
}

void Helper::serve(SOCKET connection) {
    m_service = std::make_unique<ServiceLink>(connection);
    m_relay = std::make_unique<HelperRelay>(
        *m_service,
        [this] {
            const int fd = m_x11vnc.connect();
            return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
        },
        [this] { return m_idle.seconds().value_or(0); });
    if (!m_relay->open()) {
        fail("x11vnc cannot be reached");
        endService();
        return;
    }
    if (!m_service->handshake(m_key, m_relay->serverInit(), m_relay->desktopName())) endService();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "-start") != 0) return fail("usage: orbexh.exe -start");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return fail("no DISPLAY in the session's environment");
    const u_short port = listenPort();
    if (port == 0) return fail("ORBEXH_PORT is not a port number");
    std::uint8_t key[HelperPassword::kKeyLength];
    if (!helperKey(key)) return 1;
    const DWORD starter = static_cast<DWORD>(getppid());

    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot make the wake pipe");
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaction(signal, &action, nullptr);

    WSADATA data{};
    if (WSAStartup(0x0202, &data) != 0) return fail("cannot start Winsock");
    // x11vnc on a loaded desktop may pause for seconds in the middle of an update; giving up
    // after the service's second would end the service's connection and its key frames with it.
    RfbSocket::setMaxEmptyPolls(kX11vncPatiencePolls);
    std::string why;
    std::unique_ptr<X11vncChild> x11vnc =
        X11vncChild::start(display, (orbex::platform::stateRoot() / "orbexh").string(), why);
    if (!x11vnc) return fail(why.c_str());
    IdleClock idle(display);
    if (!idle.seconds()) fail("the display tells no idle time: the idle probe is answered with 0");
    const SOCKET listener = listenOnLoopback(port);
    if (listener == INVALID_SOCKET) return fail("cannot listen on the helper port");
    Helper helper(*x11vnc, idle, key, starter);
    SecureZeroMemory(key, sizeof key);
    const int code = helper.run(listener);
    closesocket(listener);
    return code;
}
