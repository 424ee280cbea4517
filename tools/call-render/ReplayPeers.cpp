#include "ReplayPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CallStream.h"

namespace replay {

ReplayServer::ReplayServer(const std::vector<std::uint8_t>& stream) : m_stream(stream) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 1);
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
        const int client = accept(m_listen, nullptr, nullptr);
        if (client < 0) return;
        std::thread drain([client] {
            char buffer[4096];
            while (recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        });
        for (std::size_t at = 0; at < m_stream.size();) {
            const ssize_t n =
                send(client, m_stream.data() + at, m_stream.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        drain.join();
        close(client);
    });
}

ReplayServer::~ReplayServer() {
    if (m_thread.joinable()) m_thread.join();
    close(m_listen);
}

namespace {

// libvncclient reports through process-wide functions; the reader's state is per thread.
struct ReaderState {
    int finished = 0;
    std::string error;
    std::vector<std::uint8_t> frameBuffer;
    const std::function<void(int, const FrameBufferView&)>* onUpdate = nullptr;
};
thread_local ReaderState* t_state = nullptr;

// libvncclient reports decoding failures through both of its outputs; the last line tells why
// reading stopped.
void keepLine(const char* format, ...) {
    if (!t_state) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    t_state->error = text;
    while (!t_state->error.empty() && t_state->error.back() == '\n') t_state->error.pop_back();
}
char* password(rfbClient*) { return strdup("replay"); }

// Called once ServerInit is read, before SetPixelFormat goes out: the client takes the server's
// format, so the framebuffer holds the pixels exactly as recorded. Called again for a DesktopSize
// rectangle; a screen the service would not take is refused before it is allocated.
rfbBool allocate(rfbClient* client) {
    const std::string refused = CallStream::refusedScreen(client->width, client->height);
    if (!refused.empty()) {
        t_state->error = refused;
        return FALSE;
    }
    client->format = client->si.format;
    const std::size_t bytes = static_cast<std::size_t>(client->width) *
                              static_cast<std::size_t>(client->height) *
                              static_cast<std::size_t>(client->format.bitsPerPixel / 8);
    t_state->frameBuffer.assign(bytes, 0);
    client->frameBuffer = t_state->frameBuffer.data();
    return TRUE;
}

void finished(rfbClient* client) {
    if (t_state->onUpdate && *t_state->onUpdate) {
        const rfbPixelFormat& f = client->format;
        const FrameBufferView view{client->width, client->height,     f.bitsPerPixel, f.redMax,
                                   f.greenMax,    f.blueMax,          f.redShift,     f.greenShift,
                                   f.blueShift,   client->frameBuffer};
        (*t_state->onUpdate)(t_state->finished, view);
    }
    ++t_state->finished;
    t_state->error.clear();
}

}  // namespace

ReadResult libvncclientRead(int port, int updates, const char* encodings,
                            const std::function<void(int, const FrameBufferView&)>& onUpdate) {
    ReaderState state;
    state.onUpdate = &onUpdate;
    t_state = &state;
    rfbClientLog = keepLine;
    rfbClientErr = keepLine;
    rfbClient* client = rfbGetClient(8, 3, 4);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = port;
    client->GetPassword = password;
    client->MallocFrameBuffer = allocate;
    client->FinishedFrameBufferUpdate = finished;
    client->appData.encodingsString = encodings;
    ReadResult result;
    if (!rfbInitClient(client, nullptr, nullptr)) {  // frees the client on failure
        result.error = state.error.empty() ? "no connection" : state.error;
        t_state = nullptr;
        return result;
    }
    state.error.clear();
    while (state.finished < updates) {
        // libvncclient reads ahead: the next updates may wait in its buffer, not in the socket.
        if (client->buffered == 0 && WaitForMessage(client, 1000000) <= 0) {
            state.error = "the stream ended";
            break;
        }
        if (!HandleRFBServerMessage(client)) break;
    }
    result.updates = state.finished;
    if (result.updates < updates) {
        result.error = state.error.empty() ? "stopped without a reason" : state.error;
    }
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);
    t_state = nullptr;
    return result;
}

}  // namespace replay
