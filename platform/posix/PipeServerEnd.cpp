#include "PipeServerEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "SynchronousIo.h"
#include "UnixAddress.h"

namespace orbex::platform {

std::shared_ptr<PipeServerEnd> PipeServerEnd::create(std::wstring_view path, const Modes& modes,
                                                     DWORD* error) {
    const auto name = PipeName::parse(path, error);
    if (!name) return nullptr;
    if (!name->createFolder()) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Creators of the same pipe, in any process, count and claim slots one at a time.
    PipeFd folderLock(open(name->folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderLock.valid() || flock(folderLock.get(), LOCK_EX) != 0) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const auto live = name->liveInstances();
    for (const auto& instance : live) {
        if (instance.properties && instance.properties->access != modes.access) {
            *error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
    }
    // The first instance's creator wants to be sure no one else has created the pipe before it.
    if (modes.firstInstance && !live.empty()) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (modes.maxInstances != PIPE_UNLIMITED_INSTANCES && live.size() >= modes.maxInstances) {
        *error = ERROR_PIPE_BUSY;
        return nullptr;
    }
    PipeFd slotLock;
    unsigned slot = 0;
    for (;; ++slot) {
        slotLock = PipeFd(open(name->lockPath(slot).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!slotLock.valid()) {
            *error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (flock(slotLock.get(), LOCK_EX | LOCK_NB) == 0) break;
    }
    const std::string properties =
        PipeProperties{modes.access, modes.messageType, modes.defaultTimeout}.toText();
    if (ftruncate(slotLock.get(), 0) != 0 ||
        pwrite(slotLock.get(), properties.data(), properties.size(), 0) !=
            static_cast<ssize_t>(properties.size())) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    auto end = std::make_shared<PipeServerEnd>(*name, slot, std::move(slotLock), modes);
    std::lock_guard lock(end->m_mutex);
    if (!end->listen()) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    return end;
}

PipeServerEnd::PipeServerEnd(const PipeName& name, unsigned slot, PipeFd slotLock,
                             const Modes& modes)
    : PipeEnd((modes.access & PIPE_ACCESS_INBOUND) != 0, (modes.access & PIPE_ACCESS_OUTBOUND) != 0,
              modes.messageType, modes.messageRead, modes.noWait),
      m_socketPath(name.socketPath(slot)),
      m_slotLock(std::move(slotLock)) {}

PipeServerEnd::~PipeServerEnd() {
    std::lock_guard lock(m_mutex);
    if (m_channel) m_channel->shutdown();
    // The socket goes before the slot lock is released, so a new owner's socket is never hit.
    stopListening();
}

bool PipeServerEnd::listen() {
    PipeFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return false;
    const UnixAddress address(m_socketPath);
    unlink(m_socketPath.c_str());  // left by an owner of this slot that died
    // A backlog of 0 holds exactly one waiting client; the next one is refused: busy.
    if (!address.valid() || bind(listener.get(), address.get(), address.size()) != 0 ||
        ::listen(listener.get(), 0) != 0) {
        return false;
    }
    m_listener = std::move(listener);
    m_state = State::Listening;
    return true;
}

bool PipeServerEnd::adoptWaitingClient() {
    if (!m_listener.valid()) return false;
    pollfd p{m_listener.get(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    // Unlinking first lets no further client in between the accept and the close.
    unlink(m_socketPath.c_str());
    PipeFd client(accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    m_listener.reset();
    if (!client.valid()) {
        m_state = State::Disconnected;
        return false;
    }
    m_channel = std::make_shared<PipeChannel>(std::move(client));
    m_state = State::Connected;
    return true;
}

void PipeServerEnd::stopListening() {
    if (!m_listener.valid()) return;
    unlink(m_socketPath.c_str());
    m_listener.reset();
}

DWORD PipeServerEnd::connect() {
    SynchronousIo call;
    // A client that connects after this call began is this call's success; one that was already
    // there when it began gets the "already connected" answers.
    for (bool clientIsNew = false;; clientIsNew = true) {
        int listener;
        {
            std::lock_guard lock(m_mutex);
            if (m_state == State::Connected && !clientIsNew) {
                return m_channel->peerClosed() ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED;
            }
            if (m_state == State::Connected) return ERROR_SUCCESS;
            if (m_state == State::Disconnected) {
                // A disconnected instance listens again only from here on.
                if (!listen()) return ERROR_BAD_PIPE;
                clientIsNew = true;
            }
            if (adoptWaitingClient()) {
                if (clientIsNew) return ERROR_SUCCESS;
                return m_channel->peerClosed() ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED;
            }
            if (noWait()) return ERROR_PIPE_LISTENING;
            listener = m_listener.get();
        }
        if (!call.wait(listener, POLLIN)) return ERROR_OPERATION_ABORTED;
    }
}

void PipeServerEnd::disconnect() {
    std::lock_guard lock(m_mutex);
    if (m_channel) m_channel->shutdown();
    m_channel.reset();
    stopListening();
    m_state = State::Disconnected;
}

std::shared_ptr<PipeChannel> PipeServerEnd::channel(DWORD* error) {
    std::lock_guard lock(m_mutex);
    if (m_state == State::Listening) adoptWaitingClient();
    switch (m_state) {
        case State::Connected:
            return m_channel;
        case State::Listening:
            *error = ERROR_PIPE_LISTENING;
            return nullptr;
        case State::Disconnected:
            break;
    }
    *error = ERROR_PIPE_NOT_CONNECTED;
    return nullptr;
}

}  // namespace orbex::platform
