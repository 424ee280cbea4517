/*
 * Carries typed records over Winsock TCP between clients and a recorder. Each record is a
 * transport header holding the type at 0 and the payload length at 8, followed by the payload.
 * Tables indexed by client id hold the socket, slot state, peer address, timeout class and send
 * queue; `m_fdToId` and `m_fds` map back from sockets, and `m_inbound` gathers each socket's
 * partial record. `nextEvent` picks one readable socket, accepts on the listener or gathers a
 * record, and handles id control records itself. Ids come either from this side as authority or,
 * over the main connection, from the peer through the pending ring. Every close goes through
 * `closeConnection` so all tables agree.
 */
#include "common/MsgTransport.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/LibraryOutput.h"
#include "common/RecordRun.h"
#include "common/VarMsg.h"

namespace kw {
namespace {

// The backlog is used by `openListener`. The three buffer sizes serve, in turn, the listening
// socket, each accepted connection and a connection made by the blocking `connect`.
constexpr int kListenBacklog = 128;
constexpr int kListenBufferBytes = 0x10001;
constexpr int kAcceptedBufferBytes = 8'192'000;
constexpr int kBlockingBufferBytes = 2'000'000;

// Both directions get the same size; a refused setting is ignored and the system default stays.
void setBuffers(SOCKET s, int bytes) {
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
}

bool setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

void shutAndClose(SOCKET s) {
    shutdown(s, SD_BOTH);
    closesocket(s);
}

// The recorder's port on the IPv4 address that host names; false when it names none.
bool recorderAddress(const char* host, sockaddr_in& address) {
    // An empty or null host is refused before any name lookup.
    if (!host || !*host) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    // Only the first IPv4 result is used, and its port is replaced by the recorder's.
    std::memcpy(&address, found->ai_addr, sizeof(address));
    freeaddrinfo(found);
    address.sin_port = htons(RECORDER_PORT);
    return true;
}

// The peer's IPv4 address in network order; false when it cannot be read or is not IPv4.
bool peerIpv4(SOCKET s, std::uint32_t* address) {
    sockaddr_storage peer{};
    int length = sizeof(peer);
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    if (peer.ss_family != AF_INET) return false;
    *address = reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr;
    return true;
}

bool isLoopback(std::uint32_t networkAddress) { return (ntohl(networkAddress) >> 24) == 127; }

unsigned long long socketNumber(SOCKET s) { return static_cast<unsigned long long>(s); }

}  // namespace

// Every transport starts Winsock and the destructor ends it, so each startup is paired with one
// cleanup. Each id's timeout class starts at the default, and its peer address at 0, meaning none.
MsgTransport::MsgTransport() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 1), &data);  // a failure shows in the socket calls that follow
    m_timeoutClass.fill(kDefaultTimeoutClass);
    m_peerAddress.fill(0);
    reset();
}

// The delegated constructor's reset sets the id to -1, so the given id is stored only after it.
MsgTransport::MsgTransport(int clientId) : MsgTransport() { m_clientId = clientId; }

MsgTransport::~MsgTransport() {
    // Whatever the owner left open is still this transport's: closed here, once.
    for (SOCKET s : m_fds) shutAndClose(s);
    // Accepted connections still waiting for an id are in no other table, so they are closed here
    // from the ring.
    for (const auto& p : m_pending) {
        if (p.used) shutAndClose(p.socket);
    }
    if (m_listenSocket != INVALID_SOCKET) closesocket(m_listenSocket);
    for (auto& q : m_queues) q.reset();
    WSACleanup();
}

// Forgets sockets without closing them, and the destructor closes only what `m_fds` still lists.
// The client id goes back to -1 and the select time-out to 10 with 0.
void MsgTransport::reset() {
    m_fds.clear();
    setSelectTimeout(10, 0);
    m_listenSocket = INVALID_SOCKET;
    m_ready.clear();
    m_clientId = -1;
    m_sockets.fill(INVALID_SOCKET);
    m_slots.fill(Slot::Free);
    m_fdToId.clear();
}

// --- Tables -----------------------------------------------------------------------------------

void MsgTransport::openConnectionQueue(int id, std::uint32_t limit, const std::string& name) {
    if (id < 0 || id >= MAX_CLIENTS) return;
    // Statistics of all queues, the one about to be replaced included, are printed before it goes.
    logQueueStatistics();
    m_queues[static_cast<std::size_t>(id)] = std::make_unique<MsgQueue>();
    m_queues[static_cast<std::size_t>(id)]->configure(name, id, limit);
}

void MsgTransport::closeQueue(int id) {
    if (id < 0 || id >= MAX_CLIENTS) return;
    logQueueStatistics();
    m_queues[static_cast<std::size_t>(id)].reset();
}

int MsgTransport::clientIdOf(SOCKET s) const {
    const auto it = m_fdToId.find(s);
    if (it == m_fdToId.end()) {
        LibraryOutput::diagnostic(" pid not found for fd=%llu", socketNumber(s));
        return -1;
    }
    return it->second;
}

MsgQueue* MsgTransport::queueOf(int id) const {
    if (id < 0 || id >= MAX_CLIENTS) return nullptr;
    return m_queues[static_cast<std::size_t>(id)].get();
}

// Only an Open slot yields its socket; a Reserved or Free slot gives INVALID_SOCKET, which the
// senders treat as not connected.
SOCKET MsgTransport::socketOf(int id) const {
    if (id < 0 || id >= MAX_CLIENTS) return INVALID_SOCKET;
    const auto i = static_cast<std::size_t>(id);
    return m_slots[i] == Slot::Open ? m_sockets[i] : INVALID_SOCKET;
}

std::string MsgTransport::peerAddressText(int id) const {
    if (id < 0 || id >= MAX_CLIENTS) return {};
    const std::uint32_t a = m_peerAddress[static_cast<std::size_t>(id)];
    if (a == 0) return {};
    in_addr address{};
    address.s_addr = a;
    // inet_ntoa returns a shared static buffer, which the returned string copies at once.
    return inet_ntoa(address);
}

int MsgTransport::connectionCount() const {
    // A connect still in progress is listed in m_fds but is not counted.
    return static_cast<int>(m_fds.size()) - (m_connectPending ? 1 : 0);
}

void MsgTransport::setTimeoutClass(int id, int timeoutClass) {
    if (id < 0 || id >= MAX_CLIENTS) return;
    m_timeoutClass[static_cast<std::size_t>(id)] = timeoutClass;
}

bool MsgTransport::owns(SOCKET s) const {
    return s != INVALID_SOCKET &&
           (std::find(m_fds.begin(), m_fds.end(), s) != m_fds.end() || m_fdToId.count(s) != 0);
}

// No range check: every caller passes 0, an id from `findFreeClientId`, or an id already checked
// against MAX_CLIENTS.
void MsgTransport::registerConnection(int id, SOCKET s, std::uint32_t peerAddress) {
    const auto i = static_cast<std::size_t>(id);
    m_sockets[i] = s;
    m_slots[i] = Slot::Open;
    m_fdToId[s] = id;
    m_fds.push_back(s);
    m_peerAddress[i] = peerAddress;
}

// --- Client side ------------------------------------------------------------------------------

int MsgTransport::connectNonBlocking(const char* host) {
    sockaddr_in address{};
    if (!recorderAddress(host, address)) return -1;

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    if (!setNonBlocking(s)) {
        shutAndClose(s);
        return -1;
    }
    // On a non-blocking socket, WSAEWOULDBLOCK means the connect is under way and finishes later.
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        shutAndClose(s);
        return -1;
    }
    // A main connection still registered is replaced, never leaked.
    if (m_slots[0] == Slot::Open) closeConnection(m_sockets[0]);
    // Set after the close above, because `closeConnection` clears this flag.
    m_connectPending = true;
    registerConnection(0, s, address.sin_addr.s_addr);
    m_mainSocket = s;
    // Returns 1 without a client id; none is requested on this path.
    return 1;
}

int MsgTransport::connect(const char* host) {
    sockaddr_in address{};
    if (!recorderAddress(host, address)) return -1;

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    // The socket is still blocking here, so the connect finishes or fails before the call returns.
    const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (rc != 0) {
        const int error = WSAGetLastError();
        KW_LOG_INFO("Low level connect failed, rc %d GLE %u [%s]", rc, static_cast<unsigned>(error),
                    errorText(error));
        closesocket(s);
        return -1;
    }
    setBuffers(s, kBlockingBufferBytes);
    setNonBlocking(s);
    if (m_slots[0] == Slot::Open) closeConnection(m_sockets[0]);
    registerConnection(0, s, address.sin_addr.s_addr);
    m_mainSocket = s;
    // The result of the whole call is that of the id exchange: 1 with m_clientId set, or -1 with
    // the connection closed.
    return requestClientId(0, s);
}

int MsgTransport::requestClientId(int id, SOCKET s) {
    if (sendFrame(s, queueOf(id), RT_HELLO, kDefaultTimeoutClass, 0, nullptr, 0) != 1) {
        closeConnection(s);
        return -1;
    }
    TransportEvent event;
    // A normal wait, so the reply must come whole within the select time-out.
    waitFrame(s, id, event, false);
    if (event.type != RT_CLIENT_ID || event.length != 4) {
        // A closed event means `waitFrame` has already closed the socket, so it is not closed
        // twice.
        if (event.type != EVENT_CLOSED) closeConnection(s);
        return -1;
    }
    std::array<std::uint8_t, 4> payload{};
    readPayload(event, payload.data(), payload.size());
    // `readPayload` turns the event into EVENT_CLOSED, after closing the socket, when the payload
    // cannot be read.
    if (event.type != RT_CLIENT_ID) return -1;
    m_clientId = LittleEndian::getS32(payload, 0);
    if (m_clientId < 0) {
        closeConnection(s);
        return -1;
    }
    m_mainSocket = s;
    return 1;
}

// --- Sending ----------------------------------------------------------------------------------

int MsgTransport::sendFrame(SOCKET s, MsgQueue* queue, std::int32_t type, int timeoutClass,
                            std::uint32_t dataLength, const std::uint8_t* data,
                            std::uint32_t frameLength) {
    if (s == INVALID_SOCKET) return -1;
    // A nonzero frameLength is announced in the header in place of dataLength, so the header can
    // announce more than this call sends.
    const auto header =
        makeTransportHeader(type, m_clientId, frameLength != 0 ? frameLength : dataLength);
    // Header and payload leave in one gathered send: one system call, and no header alone in a
    // segment of its own.
    const Piece record[] = {header, Piece(data, data ? dataLength : 0)};
    // A header alone goes out as one piece when there is no data or its length is 0.
    const int rc = sendPieces(s, std::span(record).first(data && dataLength != 0 ? 2 : 1),
                              timeoutClass, queue);
    if (rc == -1) {
        // Shut down now, closed once by closeConnection: the descriptor stays ours until then.
        shutdown(s, SD_BOTH);
        return -1;
    }
    // -2 from `sendPieces` is passed on to the caller; any other outcome that is not a failure
    // gives 1.
    return rc == -2 ? -2 : 1;
}

int MsgTransport::sendFrameTo(int id, std::int32_t type, std::uint32_t length,
                              const std::uint8_t* data, std::uint32_t frameLength) {
    if (id < 0 || id >= MAX_CLIENTS) return -1;
    return sendFrame(socketOf(id), queueOf(id), type, m_timeoutClass[static_cast<std::size_t>(id)],
                     length, data, frameLength);
}

int MsgTransport::sendFrameRun(int id, std::int32_t type,
                               std::span<const std::span<const std::uint8_t>> payloads,
                               std::size_t& accepted) {
    // accepted counts the payloads handed off, sent or queued, and is valid even on a failure
    // return.
    accepted = 0;
    if (id < 0 || id >= MAX_CLIENTS) return -1;
    const SOCKET s = socketOf(id);
    if (s == INVALID_SOCKET) return -1;
    MsgQueue* queue = queueOf(id);
    const int timeoutClass = m_timeoutClass[static_cast<std::size_t>(id)];
    // Each record takes two pieces, header and payload, so a run of the most records still fits in
    // one send.
    static_assert(2 * RecordRun::kMaxRecords <= kMaxSendBuffers, "one send takes a whole run");
    RecordRun run;
    std::size_t laid = 0;
    bool socketFull = false;
    while (accepted < payloads.size()) {
        // While no queued bytes must go first, the records leave in one gathered send.
        int taken = 0;
        // Queued bytes must leave first, so while the queue holds any, no gathered send may
        // overtake them.
        if (!socketFull && !(queue && queue->bytesQueued() != 0)) {
            // laid is how many of the remaining payloads this run holds, perhaps fewer than all of
            // them.
            laid = run.lay(type, m_clientId, payloads.subspan(accepted));
            // A single send attempt; a result of zero or less is handled below as no progress.
            taken = sendOnce(s, run.pieces(), 0);
        }
        if (taken <= 0) {
            // Queued bytes first, a full socket or a failure: the next record goes alone, as its
            // own send would (behind the queue, into the queue, or failing on the same error).
            const auto payload = payloads[accepted];
            const int rc = sendFrame(s, queue, type, timeoutClass,
                                     static_cast<std::uint32_t>(payload.size()), payload.data(), 0);
            if (rc == -1) return -1;
            ++accepted;
            if (rc == -2) return -2;
            continue;
        }
        // Bytes of the gathered send are counted as sent in the queue's statistics here.
        if (queue) queue->addSent(static_cast<std::size_t>(taken));
        const RecordRun::Progress progress = run.after(static_cast<std::size_t>(taken));
        accepted += progress.wholeRecords;
        if (!progress.stoppedInRecord()) {
            // Stopped between two records: the socket is full, and the next record goes alone.
            socketFull = progress.wholeRecords < laid;
            continue;
        }
        // The socket took part of a record: its rest goes on as its own send's rest would, most
        // likely into the queue, which ends the run.
        const int rc = sendPieces(s, progress.rest, timeoutClass, queue);
        if (rc == -1) {
            shutdown(s, SD_BOTH);
            return -1;
        }
        ++accepted;
        if (rc == -2) return -2;
    }
    return 1;
}

int MsgTransport::sendRaw(int id, const std::uint8_t* data, std::size_t length) {
    // `socketOf`'s range check also guards the index into m_timeoutClass below.
    const SOCKET s = socketOf(id);
    if (s == INVALID_SOCKET) return -1;
    const int rc =
        sendBytes(s, data, length, m_timeoutClass[static_cast<std::size_t>(id)], queueOf(id));
    if (rc == -1) {
        shutdown(s, SD_BOTH);
        return -1;
    }
    // Bytes that went into the queue also give 1; only a failure differs.
    return 1;
}

void MsgTransport::broadcastRecord(std::int32_t type) {
    // A copy, because `closeConnection` removes sockets from m_fds during the loop.
    const std::vector<SOCKET> open = m_fds;
    for (SOCKET s : open) {
        if (sendFrame(s, nullptr, type, kDefaultTimeoutClass, 0, nullptr, 0) == -1) {
            closeConnection(s);
        }
    }
}

int MsgTransport::sendClientId(SOCKET s, MsgQueue* queue, int id) {
    std::array<std::uint8_t, 4> payload{};
    // The id goes out as a signed 32-bit little-endian value, so -1 can be sent as a refusal.
    LittleEndian::putS32(payload, 0, id);
    return sendFrame(s, queue, RT_CLIENT_ID, kDefaultTimeoutClass, payload.size(), payload.data(),
                     0);
}

// --- Receiving --------------------------------------------------------------------------------

std::uint32_t MsgTransport::payloadMaximum(std::int32_t type) {
    // RT_HELLO and RT_ID_REQUEST carry no payload, id records carry exactly 4 bytes, and any type
    // not listed is held to MAX_UNKNOWN_RECORD.
    switch (type) {
        case RT_HELLO:
        case RT_ID_REQUEST:
            return 0;
        case RT_CLIENT_ID:
        case RT_ID_RELEASE:
            return 4;
        case RT_MSG:
            return MAX_MSG_RECORD;
        case RT_DATA:
            return MAX_DATA_RECORD;
        case RT_LARGE_DATA:
            return MAX_LARGE_DATA_RECORD;
        case RT_VARIABLE_MSG:
            return MAX_VARIABLE_RECORD;
        default:
            return MAX_UNKNOWN_RECORD;
    }
}

std::uint64_t MsgTransport::recordTimeoutMs(SOCKET s) const {
    // A negative read time-out is treated as 0, so a stalled record then ends at the next check.
    return static_cast<std::uint64_t>(std::max(0, readTimeoutMs(isMainSocket(s))));
}

MsgTransport::Gathered MsgTransport::gatherRecord(SOCKET s) {
    Inbound& in = m_inbound[s];
    // A whole record from the previous call is dropped, unread payload included. The owner must
    // read it before the next gather on this socket.
    if (in.whole) in = Inbound{};  // what the owner left of the last record goes with it
    const auto known = m_fdToId.find(s);
    MsgQueue* queue = known == m_fdToId.end() ? nullptr : queueOf(known->second);
    for (;;) {
        std::size_t need = TRANSPORT_HEADER_SIZE;
        if (in.bytes.size() >= TRANSPORT_HEADER_SIZE) {
            // The announced length is checked before the buffer grows, so an oversized length
            // never allocates. Once the header is in, need becomes the header size plus, for
            // example, 100 for a 100-byte payload.
            const std::uint32_t length = LittleEndian::get32(in.bytes, 8);
            // Nothing longer than its kind allows is taken in: the connection ends unread.
            if (length > payloadMaximum(LittleEndian::getS32(in.bytes, 0))) return Gathered::Closed;
            need += length;
        }
        const std::size_t have = in.bytes.size();
        if (have == need) {
            in.whole = true;
            return Gathered::Whole;
        }
        // The buffer grows to the full record and the receive fills its tail; it is cut back below
        // to what actually came.
        in.bytes.resize(need);
        const int rc = recv(s, reinterpret_cast<char*>(in.bytes.data() + have),
                            static_cast<int>(need - have), 0);
        if (rc > 0) {
            in.bytes.resize(have + static_cast<std::size_t>(rc));
            // The clock starts at the record's first byte, not at the start of the wait.
            if (have == 0) in.firstByteTick = GetTickCount64();
            if (queue) queue->addReceived(static_cast<std::size_t>(rc));
            continue;
        }
        in.bytes.resize(have);
        const int error = WSAGetLastError();
        // 0 is the peer's orderly close; any error other than would-block or in-progress ends the
        // connection.
        if (rc == 0 || (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS)) {
            KW_LOG_INFO("Socket error read %d wsa %d", rc, rc == 0 ? 0 : error);
            return Gathered::Closed;
        }
        // Would-block: nothing more has come for now, so the loop ends with what has been
        // gathered.
        break;
    }
    // Partial bytes held longer than the read time-out end the connection.
    if (!in.bytes.empty() && GetTickCount64() - in.firstByteTick > recordTimeoutMs(s)) {
        KW_LOG_INFO("Record not whole after %llu ms, closing fd %llu",
                    static_cast<unsigned long long>(recordTimeoutMs(s)), socketNumber(s));
        return Gathered::Closed;
    }
    return Gathered::Partial;
}

void MsgTransport::announce(SOCKET s, TransportEvent& event) {
    const Inbound& in = m_inbound[s];
    const std::int32_t type = LittleEndian::getS32(in.bytes, 0);
    // A type at or below EVENT_NEW_CONNECTION is reported as RT_UNKNOWN, keeping peer-chosen
    // values out of that range.
    event.type = type > EVENT_NEW_CONNECTION ? type : RT_UNKNOWN;
    event.length = LittleEndian::get32(in.bytes, 8);
    event.socket = s;
    event.clientId = clientIdOf(s);
}

void MsgTransport::closedEvent(SOCKET s, TransportEvent& event) {
    event.type = EVENT_CLOSED;
    // clientId is the freed slot, or -1 when the socket was not registered.
    event.clientId = closeConnection(s);
    event.socket = s;
}

void MsgTransport::waitFrame(SOCKET s, int id, TransportEvent& event, bool fast) {
    event = TransportEvent{};
    (void)id;  // the socket names the sender; the id on file is looked up from it
    if (s == INVALID_SOCKET) {
        event.type = EVENT_NOT_CONNECTED;
        return;
    }
    // The whole record within the wait, or nothing (what came of it is kept for the next wait).
    const int ms = fast ? readTimeoutMs(false) : selectTimeoutMs();
    const std::uint64_t start = GetTickCount64();
    for (;;) {
        const std::uint64_t spent = GetTickCount64() - start;
        // Once the time is spent, left is 0. For example, with 500 ms and 520 ms spent, one more
        // zero-length wait runs and then EVENT_NOTHING is returned.
        const int left =
            spent >= static_cast<std::uint64_t>(std::max(ms, 0)) ? 0 : ms - static_cast<int>(spent);
        const int ready = waitReadable(s, left, nullptr);
        if (ready < 0) {
            event.type = EVENT_CLOSED;
            event.clientId = closeConnection(s);
            return;
        }
        if (ready > 0) {
            const Gathered g = gatherRecord(s);
            if (g == Gathered::Whole) return announce(s, event);
            if (g == Gathered::Closed) return closedEvent(s, event);
        }
        if (left == 0) {
            event.type = EVENT_NOTHING;
            return;
        }
    }
}

void MsgTransport::buildReadSet() {
    FD_ZERO(&m_readSet);
    for (SOCKET s : m_fds) {
        // Winsock's fd_set is an array of at most FD_SETSIZE sockets, so further sockets are left
        // out, and the listener is added last only when there is room.
        if (m_readSet.fd_count >= FD_SETSIZE) break;
        FD_SET(s, &m_readSet);
    }
    if (m_listenSocket != INVALID_SOCKET && m_readSet.fd_count < FD_SETSIZE) {
        FD_SET(m_listenSocket, &m_readSet);
    }
}

// The same selection as `buildReadSet`, added to the caller's set, which is not cleared first.
void MsgTransport::addToReadSet(fd_set& set) const {
    for (SOCKET s : m_fds) {
        if (set.fd_count >= FD_SETSIZE) break;
        FD_SET(s, &set);
    }
    if (m_listenSocket != INVALID_SOCKET && set.fd_count < FD_SETSIZE) {
        FD_SET(m_listenSocket, &set);
    }
}

void MsgTransport::waitEvent(TransportEvent& event) {
    // One wait for the whole call: a record that comes in pieces is announced once it is whole
    // within the select time-out, however its bytes are spread over it.
    const std::uint64_t start = GetTickCount64();
    const auto total = static_cast<std::uint64_t>(std::max(selectTimeoutMs(), 0));
    for (;;) {
        const std::uint64_t spent = GetTickCount64() - start;
        const int left = spent >= total ? 0 : static_cast<int>(total - spent);
        // `nextEvent` returns true only for a partial record, so any event, EVENT_NOTHING or the
        // end of the time ends the wait.
        if (!nextEvent(event, left) || left == 0) return;
    }
}

bool MsgTransport::nextEvent(TransportEvent& event, int waitMs) {
    event = TransportEvent{};
    SOCKET chosen = INVALID_SOCKET;
    // Sockets found readable by an earlier select are served one per call, in order, before any
    // new select.
    if (!m_ready.empty()) {
        chosen = m_ready.front();
        m_ready.pop_front();
    } else if (waitMs == 0 && m_listenSocket == INVALID_SOCKET && m_fds.size() == 1 &&
               m_inbound.count(m_fds.front()) != 0) {
        // A look that must not wait, at the one connection, which records have already come on
        // (so its connect is done): its receive tells what has come, so no readiness query goes
        // before it.
        chosen = m_fds.front();
    } else {
        buildReadSet();
        if (m_readSet.fd_count == 0) {
            event.type = EVENT_NOTHING;
            event.clientId = 0;
            return false;
        }
        const int ms = waitMs;
        timeval tv{};
        // The wait is split into seconds and microseconds; 1500 ms gives 1 s and 500000 µs.
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        fd_set ready = m_readSet;
        const int n = select(0, &ready, nullptr, nullptr, &tv);
        if (n == 0) {
            event.type = EVENT_NOTHING;
            event.clientId = 0;
            return false;
        }
        if (n < 0) {
            // After a failed select, each connection is probed alone with a zero wait, and the
            // first whose probe fails is closed. The listener is not probed.
            for (SOCKET s : std::vector<SOCKET>(m_fds)) {
                fd_set one;
                FD_ZERO(&one);
                FD_SET(s, &one);
                timeval zero{};
                if (select(0, &one, nullptr, nullptr, &zero) < 0) {
                    KW_LOG_INFO("Bad fd %llu", socketNumber(s));
                    event.type = EVENT_CLOSED;
                    event.clientId = closeConnection(s);
                    return false;
                }
            }
            event.type = EVENT_NOTHING;
            event.clientId = 0;
            return false;
        }
        m_readSet = ready;
        // The listener is chosen first, and every other readable connection waits in m_ready for
        // later calls.
        if (m_listenSocket != INVALID_SOCKET && FD_ISSET(m_listenSocket, &ready)) {
            chosen = m_listenSocket;
        }
        for (SOCKET s : m_fds) {
            if (!FD_ISSET(s, &ready)) continue;
            if (chosen == INVALID_SOCKET) {
                chosen = s;
            } else {
                m_ready.push_back(s);
            }
        }
    }
    if (chosen == m_listenSocket && chosen != INVALID_SOCKET) {
        const int id = acceptConnection(m_listenSocket);
        event.type = id < 0 ? EVENT_NOTHING : EVENT_NEW_CONNECTION;
        // A refused or still-pending accept is reported as EVENT_NOTHING with clientId
        // MAX_CLIENTS.
        event.clientId = id < 0 ? MAX_CLIENTS : id;
        return false;
    }
    switch (gatherRecord(chosen)) {
        case Gathered::Whole:
            announce(chosen, event);
            break;
        case Gathered::Partial:
            event.type = EVENT_NOTHING;
            event.clientId = 0;
            return true;
        case Gathered::Closed:
            closedEvent(chosen, event);
            return false;
    }
    // Id control records are used up here, and the caller sees what they turn into.
    if (event.type == RT_CLIENT_ID || event.type == RT_ID_REQUEST || event.type == RT_ID_RELEASE) {
        handleControlRecord(event);
    }
    return false;
}

void MsgTransport::handleControlRecord(TransportEvent& event) {
    const SOCKET s = event.socket;
    if (event.type == RT_CLIENT_ID) {
        // Replies come back in request order, so each is paired with the oldest pending accepted
        // connection.
        PendingConnection& p = m_pending[static_cast<std::size_t>(m_pendingRead)];
        if (!p.used || p.socket == INVALID_SOCKET) {
            // No accepted connection waits for an id: the sender is confused.
            return closedEvent(s, event);
        }
        std::array<std::uint8_t, 4> payload{};
        // A payload of any length but 4 gets buffer size 0, which makes `readPayload` close the
        // sender unless the length is 0.
        readPayload(event, payload.data(), event.length == 4 ? payload.size() : 0);
        const bool senderClosed = event.type == EVENT_CLOSED;
        const int id = LittleEndian::getS32(payload, 0);
        // Any slot not Open, Reserved included, may take the id, as long as the connection table
        // still has room.
        if (event.type == RT_CLIENT_ID && event.length == 4 && id >= 0 && id < MAX_CLIENTS &&
            m_slots[static_cast<std::size_t>(id)] != Slot::Open &&
            m_fds.size() < static_cast<std::size_t>(MAX_CLIENTS)) {
            sendClientId(p.socket, nullptr, id);
            registerConnection(id, p.socket, p.peerAddress);
            event = TransportEvent{EVENT_NEW_CONNECTION, id, 0, p.socket};
        } else {
            // The pending connection is closed unregistered, and its ring entry is still used up
            // below.
            closeUnregistered(p.socket);
            // A close of the sender is reported as such; the refused id alone is nothing.
            if (!senderClosed)
                event = TransportEvent{EVENT_NOTHING, MAX_CLIENTS, 0, INVALID_SOCKET};
        }
        p = PendingConnection{};
        m_pendingRead = (m_pendingRead + 1) % PENDING_RING_SIZE;
        return;
    }
    if (event.type == RT_ID_REQUEST) {
        // The request carries nothing: one that announces a payload is not read on.
        if (event.length != 0) {
            event.clientId = closeConnection(s);
            event.type = EVENT_CLOSED;
            return;
        }
        // The requester's id only picks the queue for the reply. When no id is free, -1 is sent,
        // which the requester refuses.
        assignClientId(s, event.clientId);
        event = TransportEvent{EVENT_NOTHING, MAX_CLIENTS, 0, INVALID_SOCKET};
        return;
    }
    // RT_ID_RELEASE
    std::array<std::uint8_t, 4> payload{};
    readPayload(event, payload.data(), event.length == 4 ? payload.size() : 0);
    if (event.type == EVENT_CLOSED) return;  // a malformed release ends its connection
    const int id = LittleEndian::getS32(payload, 0);
    // Only a Reserved slot is freed; a release naming an Open or Free slot changes nothing.
    if (event.type == RT_ID_RELEASE && id >= 0 && id < MAX_CLIENTS &&
        m_slots[static_cast<std::size_t>(id)] == Slot::Reserved) {
        m_slots[static_cast<std::size_t>(id)] = Slot::Free;
    }
    event = TransportEvent{EVENT_NOTHING, MAX_CLIENTS, 0, INVALID_SOCKET};
}

void MsgTransport::readPayload(TransportEvent& event, std::uint8_t* buffer, std::size_t maximum) {
    // Nothing is read for an empty payload or a socket no longer known.
    if (event.length == 0 || event.socket == INVALID_SOCKET) return;
    const SOCKET s = event.socket;
    // A payload larger than the caller's buffer closes the connection, so a record is never read
    // in part.
    if (event.length > maximum || !buffer) return closedEvent(s, event);
    const auto gathered = m_inbound.find(s);
    if (gathered != m_inbound.end() && gathered->second.whole) {
        Inbound& in = gathered->second;
        // Reads go on from readOffset, so several calls can take a gathered payload piece by
        // piece.
        if (in.bytes.size() - in.readOffset < event.length) return closedEvent(s, event);
        std::memcpy(buffer, in.bytes.data() + in.readOffset, event.length);
        in.readOffset += event.length;
        return;
    }
    // A record whose header the owner read itself (the client id confirmation).
    MsgQueue* queue = queueOf(event.clientId);
    std::uint32_t waited = 0;
    const int ready = waitReadable(s, readTimeoutMs(isMainSocket(s)), &waited);
    if (queue) {
        queue->addReadWait(waited);
        queue->addFillWait(waited);
    }
    // The same wait is added to both the read-wait and fill-wait counters above; on failure, or
    // when nothing is readable in time, the connection is closed.
    if (ready <= 0 || recvBytes(s, buffer, event.length, isMainSocket(s), queue) != 1) {
        closedEvent(s, event);
    }
}

void MsgTransport::skipPayload(TransportEvent& event, std::uint32_t count) {
    std::array<std::uint8_t, 1000> piece;
    while (count > 0 && event.type != EVENT_CLOSED) {
        TransportEvent part = event;
        // The payload is read and thrown away in pieces of at most 1000 bytes; for example, 2500
        // becomes 1000, 1000 and 500, and a close stops early.
        part.length = std::min<std::uint32_t>(count, piece.size());
        readPayload(part, piece.data(), piece.size());
        event.type = part.type;
        event.clientId = part.clientId;
        count -= part.length;
    }
}

int MsgTransport::closeStalledConnections() {
    // Sockets are collected first, because `closeConnection` erases from m_inbound, which the loop
    // is walking.
    std::vector<SOCKET> stalled;
    const std::uint64_t now = GetTickCount64();
    for (const auto& [s, in] : m_inbound) {
        if (!in.whole && !in.bytes.empty() && now - in.firstByteTick > recordTimeoutMs(s)) {
            stalled.push_back(s);
        }
    }
    for (SOCKET s : stalled) {
        KW_LOG_INFO("Record not whole after %llu ms, closing fd %llu",
                    static_cast<unsigned long long>(recordTimeoutMs(s)), socketNumber(s));
        closeConnection(s);
    }
    return static_cast<int>(stalled.size());
}

std::int64_t MsgTransport::msUntilStalled() const {
    std::int64_t soonest = -1;
    const std::uint64_t now = GetTickCount64();
    for (const auto& [s, in] : m_inbound) {
        if (in.whole || in.bytes.empty()) continue;
        // The +1 makes the strict check in `closeStalledConnections` true at the returned time.
        // With the first byte at 1000, a 500 ms time-out and now at 1200, the result is 301, and
        // at 1501 the elapsed 501 exceeds 500.
        const std::uint64_t end = in.firstByteTick + recordTimeoutMs(s) + 1;
        const std::int64_t left = end > now ? static_cast<std::int64_t>(end - now) : 0;
        if (soonest < 0 || left < soonest) soonest = left;
    }
    return soonest;
}

// --- Closing ----------------------------------------------------------------------------------

int MsgTransport::closeConnection(SOCKET s) {
    // Cleared on every call, for an unknown socket too, so `connectNonBlocking` sets the flag only
    // after its own close.
    m_connectPending = false;
    if (s == INVALID_SOCKET || !owns(s)) return -1;
    shutAndClose(s);
    m_inbound.erase(s);
    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), s), m_fds.end());
    m_ready.erase(std::remove(m_ready.begin(), m_ready.end(), s), m_ready.end());
    FD_CLR(s, &m_readSet);
    int id = -1;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (m_slots[u] == Slot::Open && m_sockets[u] == s) {
            m_sockets[u] = INVALID_SOCKET;
            m_slots[u] = Slot::Free;
            m_peerAddress[u] = 0;
            id = i;
            break;
        }
    }
    m_fdToId.erase(s);
    const bool wasMain = isMainSocket(s);
    if (wasMain) m_mainSocket = INVALID_SOCKET;
    // Without id authority, closing a secondary connection while the main one is open sends its id
    // back to the peer so the peer can free the reservation.
    if (!m_idAuthority && !wasMain && m_slots[0] == Slot::Open) {
        // An unregistered socket returns here, before any queue handling.
        if (id == -1) return -1;
        std::array<std::uint8_t, 4> payload{};
        LittleEndian::putS32(payload, 0, id);
        sendFrame(m_sockets[0], queueOf(0), RT_ID_RELEASE, kDefaultTimeoutClass, payload.size(),
                  payload.data(), 0);
    }
    // The queue goes with its connection, after every queue's statistics are printed.
    if (id >= 0 && m_queues[static_cast<std::size_t>(id)]) {
        logQueueStatistics();
        m_queues[static_cast<std::size_t>(id)].reset();
    }
    return id;
}

// For sockets in no table, such as refused accepts and pending connections; they are closed
// without touching any state.
void MsgTransport::closeUnregistered(SOCKET s) {
    if (s != INVALID_SOCKET) shutAndClose(s);
}

// --- Listening side ---------------------------------------------------------------------------

int MsgTransport::bindSocket(SOCKET s, const char* address, std::uint16_t port) {
    BOOL reuse = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
    setBuffers(s, kListenBufferBytes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // With no address the socket binds to all interfaces; otherwise the text must be dotted IPv4,
    // and anything else fails.
    if (address && inet_pton(AF_INET, address, &a.sin_addr) != 1) return -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
    // Non-blocking, so a select that wrongly reports the listener ready does not block the accept.
    setNonBlocking(s);
    return 0;
}

int MsgTransport::openListener(const char* address, std::uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    if (bindSocket(s, address, port) != 0 || listen(s, kListenBacklog) != 0) {
        closesocket(s);
        return -1;
    }
    // An existing listener is replaced only after the new one binds and listens, so a failure
    // keeps the old one.
    if (m_listenSocket != INVALID_SOCKET) closesocket(m_listenSocket);
    m_listenSocket = s;
    return 1;
}

bool MsgTransport::waitForHello(SOCKET s) {
    // Blocks the accept path for up to the read time-out while waiting for one header.
    if (waitReadable(s, readTimeoutMs(false), nullptr) <= 0) return false;
    TransportHeaderBytes header{};
    if (recvBytes(s, header.data(), header.size(), false, nullptr) != 1) return false;
    // Only an RT_HELLO announcing no payload is accepted.
    return LittleEndian::getS32(header, 0) == RT_HELLO && LittleEndian::get32(header, 8) == 0;
}

int MsgTransport::acceptConnection(SOCKET listening) {
    sockaddr_storage peer{};
    int length = sizeof(peer);
    SOCKET s = accept(listening, reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == INVALID_SOCKET) return -1;
    std::uint32_t peerAddress = 0;
    const bool known = peerIpv4(s, &peerAddress);
    // The main listener takes only loopback IPv4 peers unless m_acceptClear is set; a peer whose
    // address cannot be read is refused too.
    if (listening == m_listenSocket && !m_acceptClear && (!known || !isLoopback(peerAddress))) {
        closeUnregistered(s);
        return -1;
    }
    setNonBlocking(s);
    setBuffers(s, kAcceptedBufferBytes);
    if (!waitForHello(s)) {
        closeUnregistered(s);
        return -1;
    }
    if (m_idAuthority) {
        const int id = findFreeClientId();
        if (id < 0 || m_fds.size() >= static_cast<std::size_t>(MAX_CLIENTS)) {
            closeUnregistered(s);
            return -1;
        }
        // Registered before the id is sent, so a failed send can undo every table through
        // `closeConnection`.
        registerConnection(id, s, peerAddress);
        if (sendClientId(s, nullptr, id) == -1) {
            closeConnection(s);
            return -1;
        }
        return id;
    }
    PendingConnection& p = m_pending[static_cast<std::size_t>(m_pendingWrite)];
    // The write slot still in use means the ring is full, and the new connection is refused.
    if (p.used) {
        closeUnregistered(s);
        return -1;
    }
    // The id request goes to the peer over the main connection; the connection is kept pending
    // even when no main connection is open.
    if (m_slots[0] == Slot::Open) {
        sendFrame(m_sockets[0], queueOf(0), RT_ID_REQUEST, kDefaultTimeoutClass, 0, nullptr, 0);
    }
    p = PendingConnection{true, s, peerAddress};
    m_pendingWrite = (m_pendingWrite + 1) % PENDING_RING_SIZE;
    // Returns -1 while pending: the new connection is reported only when its RT_CLIENT_ID reply
    // arrives.
    return -1;
}

int MsgTransport::findFreeClientId() const {
    // The search starts at 1 because id 0 is the main connection's slot.
    for (int id = 1; id < MAX_CLIENTS; ++id) {
        if (m_slots[static_cast<std::size_t>(id)] == Slot::Free) return id;
    }
    return -1;
}

int MsgTransport::reserveFreeClientId() {
    const int id = findFreeClientId();
    if (id >= 0) m_slots[static_cast<std::size_t>(id)] = Slot::Reserved;
    return id;
}

int MsgTransport::assignClientId(SOCKET s, int id) {
    const int assigned = reserveFreeClientId();
    return sendClientId(s, queueOf(id), assigned);
}

// Prints the statistics of every open queue, not only those of the one changing.
void MsgTransport::logQueueStatistics() const {
    for (const auto& q : m_queues) {
        if (q) q->printStatistics();
    }
}

}  // namespace kw
