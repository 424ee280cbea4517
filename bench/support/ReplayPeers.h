// The two ends of the RFB read benchmark that need the host's own socket and VNC headers: a server
// that replays a recorded stream to one client, and libvncclient reading (and decoding) it.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace replay {

// Listens on a free loopback port; sends the stream to the one client that connects and drains
// whatever the client sends, until the client closes.
class ReplayServer {
public:
    explicit ReplayServer(const std::vector<std::uint8_t>& stream);
    ~ReplayServer();
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;
    int port() const { return m_port; }

private:
    const std::vector<std::uint8_t>& m_stream;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Connects libvncclient to port (VNC authentication answered with any password), lets it read and
// decode updates FramebufferUpdates; returns how many it finished.
int libvncclientRead(int port, int updates, const char* encoding);

}  // namespace replay
