/*
 * Opens the client side of a named pipe: the name is parsed, the live instances are listed in slot
 * order, each one's advertised access is checked against the requested rights, and the client
 * connects to the first instance whose socket accepts. The resulting channel is held for the end's
 * whole life and shut down in the destructor, so the server reads end of pipe once the client end
 * is destroyed.
 */
#include "PipeClientEnd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "PipeName.h"
#include "UnixAddress.h"

namespace orbex::platform {
namespace {

// Connects without waiting: a listening instance that already holds a client refuses at once.
PipeFd connectTo(const std::string& path) {
    // The socket is non-blocking only for connect, so a busy or absent listener fails at once
    // instead of waiting.
    PipeFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return {};
    const UnixAddress address(path);
    if (!address.valid() || connect(socket.get(), address.get(), address.size()) != 0) return {};
    // Blocking is restored because the channel chooses per call whether to wait, through
    // MSG_DONTWAIT.
    fcntl(socket.get(), F_SETFL, fcntl(socket.get(), F_GETFL) & ~O_NONBLOCK);
    return socket;
}

}  // namespace

std::shared_ptr<PipeClientEnd> PipeClientEnd::open(std::wstring_view path, DWORD desiredAccess,
                                                   DWORD* error) {
    const auto name = PipeName::parse(path, error);
    if (!name) return nullptr;
    const bool wantRead = (desiredAccess & GENERIC_READ) != 0;
    const bool wantWrite = (desiredAccess & GENERIC_WRITE) != 0;
    const auto live = name->liveInstances();
    if (live.empty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    for (const auto& instance : live) {
        // Instances still writing their properties are skipped, since they have not begun to
        // listen.
        if (!instance.properties) continue;
        const DWORD served = instance.properties->access;
        // The server's inbound is the client's outbound.
        if ((wantRead && !(served & PIPE_ACCESS_OUTBOUND)) ||
            (wantWrite && !(served & PIPE_ACCESS_INBOUND))) {
            *error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        // A failed connect (no socket, or a refusal) moves on to the next slot.
        if (PipeFd socket = connectTo(name->socketPath(instance.slot)); socket.valid()) {
            return std::make_shared<PipeClientEnd>(std::make_shared<PipeChannel>(std::move(socket)),
                                                   wantRead, wantWrite,
                                                   instance.properties->messageType);
        }
    }
    *error = ERROR_PIPE_BUSY;
    return nullptr;
}

PipeClientEnd::PipeClientEnd(std::shared_ptr<PipeChannel> channel, bool canRead, bool canWrite,
                             bool messageType)
    // A client handle starts in byte read mode and blocking, as on Windows.
    : PipeEnd(canRead, canWrite, messageType, false, false), m_channel(std::move(channel)) {}

// The channel may be shared with calls still in progress, so it is shut down here rather than left
// to close when the last holder releases it.
PipeClientEnd::~PipeClientEnd() { m_channel->shutdown(); }

// A client end always has its channel, so error is never set.
std::shared_ptr<PipeChannel> PipeClientEnd::channel(DWORD* /*error*/) { return m_channel; }

}  // namespace orbex::platform
