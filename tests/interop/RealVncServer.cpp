/*
 * Starts the external programs that make up a real VNC server for tests, and relays one client
 * connection while recording the server's side. The constructor makes a private temporary folder,
 * starts Xvfb and learns its display through a pipe, writes the password file, starts x11vnc on a
 * port the kernel chose and waits until that port accepts connections; the destructor undoes these
 * steps in reverse. The drawing thread and paintBusyScreen each open their own connection to that
 * display. RecordingProxy's relay thread accepts a single client, connects it to the server port
 * and copies bytes both ways until either side closes, keeping the server's bytes under a mutex
 * for serverBytes.
 */
#include "RealVncServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

// posix_spawnp needs the parent's environment explicitly, so children inherit variables such as
// PATH.
extern char** environ;

namespace interop {

namespace {

// Starts args[0], found through PATH, with stdin from /dev/null and stdout and stderr appended to
// logPath; returns the child's pid or throws when the spawn fails.
int spawn(const std::vector<std::string>& args, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // Runs after the open of descriptor 1, so stderr goes to the same log file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Asks the process to end with SIGTERM, polls for up to 100 × 20 ms = 2 s, then kills it; either
// way the child is reaped so it leaves no zombie.
void endProcess(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// True when something accepts a TCP connection on the loopback port; used to learn when x11vnc has
// started listening.
bool canConnect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back before the
// socket is closed again.
int freeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

RealVncServer::RealVncServer(const std::string& password, const std::string& geometry) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbex-vnc-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the string holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    const std::string log = m_dir + "/server.log";

    // Xvfb picks a free display itself and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The child closes its copy of the read end; the parent keeps the only one.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd,          "-screen",
                                      "0",    geometry,     "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Once the parent drops the write end, the read below sees end of file if Xvfb exits
        // without writing a display number.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start Xvfb");
        }
        m_xvfb = pid;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb gave no display");
    m_display = ":" + number;

    // The password goes to x11vnc in a file only its owner can read.
    const std::string passwordFile = m_dir + "/passwd";
    // O_EXCL makes the open fail if a file of that name is already in the fresh folder; mode 0600
    // limits reading to the owner.
    const int f = open(passwordFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (f < 0) throw std::runtime_error("cannot write the password file");
    const std::string line = password + "\n";
    if (write(f, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(f);
        throw std::runtime_error("cannot write the password file");
    }
    close(f);

    m_port = freeLoopbackPort();
    m_x11vnc = spawn({"x11vnc", "-display", m_display, "-rfbport", std::to_string(m_port),
                      "-localhost", "-passwdfile", passwordFile, "-forever", "-shared",
                      "-noxdamage", "-nowf", "-noxrecord", "-wait", "10", "-defer", "10", "-q"},
                     log);
    // Waits up to 500 × 20 ms = 10 s for x11vnc to accept connections, then checks once more so
    // the error names the log.
    for (int i = 0; i < 500 && !canConnect(m_port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!canConnect(m_port)) throw std::runtime_error("x11vnc does not listen; see " + log);
}

RealVncServer::~RealVncServer() {
    // The drawing thread, a client of the display, ends first; x11vnc, also a client of Xvfb, ends
    // before Xvfb does.
    stopDrawing();
    endProcess(m_x11vnc);
    endProcess(m_xvfb);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_dir, ec);
}

void RealVncServer::startDrawing() {
    // Must follow a stopDrawing before it is called again, because assigning to a joinable
    // std::thread terminates the program.
    m_drawing = true;
    m_drawer = std::thread([this] {
        // The thread opens a display connection of its own; when that fails it ends at once and
        // nothing is drawn.
        Display* d = XOpenDisplay(m_display.c_str());
        if (!d) return;
        const Window root = DefaultRootWindow(d);
        GC gc = XCreateGC(d, root, 0, nullptr);
        // A fixed seed makes every run draw the same sequence.
        std::mt19937 rng(42);
        while (m_drawing) {
            for (int i = 0; i < 8; ++i) {
                XSetForeground(d, gc, rng() & 0xFFFFFF);
                // Positions below 600 × 440 plus sizes up to 120 × 90 keep the rectangles within
                // the default 640 × 480 screen, e.g. x 599 + width 41 = 640.
                XFillRectangle(d, root, gc, static_cast<int>(rng() % 600),
                               static_cast<int>(rng() % 440), 1 + rng() % 120, 1 + rng() % 90);
            }
            // Copies the 200 × 150 top-left corner to a random spot no further than 400 + 200 =
            // 600 across and 300 + 150 = 450 down.
            XCopyArea(d, root, root, gc, 0, 0, 200, 150, static_cast<int>(rng() % 400),
                      static_cast<int>(rng() % 300));
            XFlush(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        XFreeGC(d, gc);
        XCloseDisplay(d);
    });
}

void RealVncServer::paintBusyScreen(int width, int height) {
    Display* d = XOpenDisplay(m_display.c_str());
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    std::mt19937 rng(7);
    const int band = 64;
    // Bands of 64 rows cycle flat, gradient and noise; for height 480 the last band starts at y
    // 448, is min(64, 32) = 32 rows tall and, as 448 / 64 = 7 and 7 % 3 = 1, is a gradient.
    for (int y = 0; y < height; y += band) {
        const int h = std::min(band, height - y);
        const int kind = (y / band) % 3;
        if (kind == 0) {
            XSetForeground(d, gc, rng() & 0xFFFFFF);
            XFillRectangle(d, root, gc, 0, y, width, h);
            continue;
        }
        // Reading the area back gives an image in the server's own pixel format, which XPutPixel
        // then fills.
        XImage* image = XGetImage(d, root, 0, y, width, h, AllPlanes, ZPixmap);
        if (!image) continue;
        for (int iy = 0; iy < h; ++iy) {
            for (int ix = 0; ix < width; ++ix) {
                const unsigned long pixel =
                    kind == 1 ? ((ix * 255 / width) << 16 | (iy * 4) << 8 | ((ix + iy) & 0xFF))
                              : (rng() & 0xFFFFFF);
                XPutPixel(image, ix, iy, pixel);
            }
        }
        XPutImage(d, root, gc, image, 0, 0, 0, y, width, h);
        XDestroyImage(image);
    }
    // XSync waits until the server has applied every request before the connection closes.
    XSync(d, False);
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

void RealVncServer::stopDrawing() {
    m_drawing = false;
    // Also returns at once when no drawing thread was started.
    if (m_drawer.joinable()) m_drawer.join();
}

RecordingProxy::RecordingProxy(int serverPort) : m_serverPort(serverPort) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // A backlog of one is enough, because relay accepts a single client.
    listen(m_listen, 1);
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { relay(); });
}

RecordingProxy::~RecordingProxy() {
    // relay checks the flag at least every 50 ms, so the join waits at most about that long.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_listen);
}

std::vector<std::uint8_t> RecordingProxy::serverBytes(int timeoutMs) {
    // Returns early once relay has finished, otherwise after timeoutMs in steps of 10 ms; the copy
    // is taken under the mutex relay writes under.
    for (int waited = 0; waited < timeoutMs && !m_finished; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fromServer;
}

void RecordingProxy::relay() {
    pollfd l{m_listen, POLLIN, 0};
    // Polling in 50 ms steps lets the destructor stop the wait before any client connects.
    while (!m_stop && poll(&l, 1, 50) <= 0) {
    }
    if (m_stop) return;
    const int client = accept(m_listen, nullptr, nullptr);
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_serverPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When the accept or the connection to the server fails, relay still marks itself finished so
    // serverBytes does not wait out its time-out.
    if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (client >= 0) close(client);
        close(server);
        m_finished = true;
        return;
    }
    std::vector<char> buffer(1 << 16);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!m_stop) {
        if (poll(fds, 2, 50) <= 0) continue;
        bool closed = false;
        // Index 0 is the client and 1 the server; only the server's bytes are recorded, before
        // they are forwarded.
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            // A close or an error on either side ends the whole relay.
            if (n <= 0) {
                closed = true;
                break;
            }
            if (i == 1) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_fromServer.insert(m_fromServer.end(), buffer.begin(), buffer.begin() + n);
            }
            const int to = fds[1 - i].fd;
            // Loops because send may take only part of the data; MSG_NOSIGNAL turns a write to a
            // closed peer into an error here instead of a SIGPIPE.
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = send(to, buffer.data() + at, n - at, MSG_NOSIGNAL);
                if (w <= 0) {
                    closed = true;
                    break;
                }
                at += w;
            }
        }
        if (closed) break;
    }
    close(client);
    close(server);
    m_finished = true;
}

}  // namespace interop
