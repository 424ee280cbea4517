// A real VNC server for interop tests: Xvfb on a display it picks itself, x11vnc on a free loopback
// port with a VNC password read from an owner-only file, a drawing client that keeps the screen
// changing, and a recording proxy that keeps every byte the server sends. POSIX only; kept apart
// from the platform's Winsock declarations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace interop {

class RealVncServer {
public:
    // Starts Xvfb with a screen of geometry ("WxHxDEPTH") and x11vnc; throws std::runtime_error
    // when either does not come up.
    explicit RealVncServer(const std::string& password, const std::string& geometry = "640x480x24");
    ~RealVncServer();
    RealVncServer(const RealVncServer&) = delete;
    RealVncServer& operator=(const RealVncServer&) = delete;

    int port() const { return m_port; }
    const std::string& display() const { return m_display; }

    // Draws rectangles and copies areas on the root window until stopDrawing.
    void startDrawing();
    void stopDrawing();
    // Fills the whole screen once with bands of flat colour, gradients and noise.
    void paintBusyScreen(int width, int height);

private:
    std::string m_dir;
    std::string m_display;
    int m_port = 0;
    int m_xvfb = -1;
    int m_x11vnc = -1;
    std::atomic<bool> m_drawing{false};
    std::thread m_drawer;
};

// Relays one client connection to the server and records what the server sends.
class RecordingProxy {
public:
    explicit RecordingProxy(int serverPort);
    ~RecordingProxy();
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    int port() const { return m_port; }
    // Waits until both sides have closed (or the time-out passed) and gives the server's bytes.
    std::vector<std::uint8_t> serverBytes(int timeoutMs = 5000);

private:
    void relay();

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_fromServer;
    std::thread m_thread;
};

// A loopback port that nothing listens on at the moment of the call.
int freeLoopbackPort();

}  // namespace interop
