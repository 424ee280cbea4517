// The TCP transport of the recorder protocol: transport records over non-blocking sockets, a
// table of up to 512 connections by client id (connection 0 is the main one: for a client, the
// recorder), their send queues, and a listening side that accepts peers and assigns client ids.
// It owns every socket in its tables and closes each exactly once, in closeConnection; a failed
// send only shuts its socket down, so no descriptor number is reused while the tables name it.
// Sockets still open when it is destroyed are closed then. Records come in whole: the bytes of a
// record are gathered as they arrive, a receive never waits for the rest of one, and a record
// that does not arrive whole within the read time-out closes its connection. One thread at a
// time; the owner serialises use from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/MsgQueue.h"
#include "common/SockWrap.h"
#include "common/TransportRecord.h"

namespace kw {

class MsgTransport : public SockWrap {
public:
    static constexpr int kDefaultTimeoutClass = 10;

    MsgTransport();
    explicit MsgTransport(int clientId);
    ~MsgTransport() override;
    MsgTransport(const MsgTransport&) = delete;
    MsgTransport& operator=(const MsgTransport&) = delete;

    void reset();

    // Queues and lookups.
    void openConnectionQueue(int id, std::uint32_t limit, const std::string& name);
    void closeQueue(int id);
    int clientIdOf(SOCKET s) const;  // -1 (with a printed line) when the socket is unknown
    MsgQueue* queueOf(int id) const;
    SOCKET socketOf(int id) const;
    std::string peerAddressText(int id) const;
    int connectionCount() const;
    void setTimeoutClass(int id, int timeoutClass);
    void setAcceptSsl(bool on) { m_acceptSsl = on; }
    void setAcceptClear(bool on) { m_acceptClear = on; }
    void setIdAuthority(bool on) { m_idAuthority = on; }
    bool idAuthority() const { return m_idAuthority; }
    int clientId() const { return m_clientId; }
    void setClientId(int id) { m_clientId = id; }
    SOCKET mainSocket() const { return m_mainSocket; }
    SOCKET listenSocket() const { return m_listenSocket; }
    bool connectPending() const { return m_connectPending; }
    // The port the client side connects to: the recorder's 2023.
    std::uint16_t port() const { return RECORDER_PORT; }

    // Client side. 1: the connect is under way and the socket is the main connection; -1: the
    // host does not resolve or the connect failed at once.
    int connectNonBlocking(const char* host);
    // Blocking connect, then hello and client id.
    int connect(const char* host);
    int requestClientId(int id, SOCKET s);

    // Sending. 1: handed to the socket; -2: (partly) queued; -1: failed, and the socket is shut
    // down (closeConnection closes it).
    int sendFrame(SOCKET s, MsgQueue* queue, std::int32_t type, int timeoutClass,
                  std::uint32_t dataLength, const std::uint8_t* data, std::uint32_t frameLength);
    int sendFrameTo(int id, std::int32_t type, std::uint32_t length, const std::uint8_t* data,
                    std::uint32_t frameLength);
    // Records of one type, each behind its header, in as few system calls as the socket allows:
    // gathered sends straight from the payloads while the connection's queue is empty. They leave
    // in order, each as sendFrame would send it, and the first that the socket cannot take whole
    // is queued (its rest, from the byte where the socket stopped) and ends the run.
    // accepted counts the records that left or were queued. 1: all handed to the socket; -2: the
    // last accepted one was (partly) queued; -1: failed as sendFrame fails.
    int sendFrameRun(int id, std::int32_t type,
                     std::span<const std::span<const std::uint8_t>> payloads,
                     std::size_t& accepted);
    int sendRaw(int id, const std::uint8_t* data, std::size_t length);
    void broadcastRecord(std::int32_t type);

    // Receiving. An event of a record type announces a record that is in whole; its payload is
    // then taken with readPayload and skipPayload, which wait only for a record read otherwise.
    void waitFrame(SOCKET s, int id, TransportEvent& event, bool fast);
    void waitEvent(TransportEvent& event);
    void readPayload(TransportEvent& event, std::uint8_t* buffer, std::size_t maximum);
    // Reads count bytes of the payload past; a failed read closes the connection (event -2).
    void skipPayload(TransportEvent& event, std::uint32_t count);
    // Closes every connection on which a record began to arrive longer than its read time-out
    // ago and is still not whole; answers how many were closed.
    int closeStalledConnections();
    // Milliseconds until the oldest record still arriving runs out of time (0: it has); -1 when
    // no record is arriving.
    std::int64_t msUntilStalled() const;
    // The largest payload a record of this type may announce; a longer one closes the connection.
    static std::uint32_t payloadMaximum(std::int32_t type);

    // Closes a socket of the tables; gives its client id, or -1. A socket that is in no table
    // is left alone (it may be another owner's by now).
    int closeConnection(SOCKET s);

    // Listening side. address: a dotted IPv4 address, or null for any.
    int bindSocket(SOCKET s, const char* address, std::uint16_t port);
    int openListener(const char* address, std::uint16_t port);
    int acceptConnection(SOCKET listening);
    int assignClientId(SOCKET s, int id);
    int findFreeClientId() const;
    int reserveFreeClientId();
    void addToReadSet(fd_set& set) const;

    void logQueueStatistics() const;

private:
    enum class Slot { Free, Reserved, Open };

    // A record on its way in on one socket: its bytes as far as they came, and when the first came.
    struct Inbound {
        std::vector<std::uint8_t> bytes;
        std::uint64_t firstByteTick = 0;
        std::size_t readOffset = TRANSPORT_HEADER_SIZE;  // the payload handed out so far
        bool whole = false;                              // announced; the next gather starts anew
    };
    enum class Gathered { Whole, Partial, Closed };

    struct PendingConnection {
        bool used = false;
        SOCKET socket = INVALID_SOCKET;
        std::uint32_t peerAddress = 0;
    };

    bool isMainSocket(SOCKET s) const { return s != INVALID_SOCKET && s == m_mainSocket; }
    bool owns(SOCKET s) const;
    void registerConnection(int id, SOCKET s, std::uint32_t peerAddress);
    void buildReadSet();
    int sendClientId(SOCKET s, MsgQueue* queue, int id);
    // One select of waitEvent (waitMs long) and the event it gives; true when it met a record
    // that is not yet whole, for which the caller may wait on.
    bool nextEvent(TransportEvent& event, int waitMs);
    // Takes what the socket has of its current record without waiting.
    Gathered gatherRecord(SOCKET s);
    // The event of the whole record gathered on s.
    void announce(SOCKET s, TransportEvent& event);
    void closedEvent(SOCKET s, TransportEvent& event);
    std::uint64_t recordTimeoutMs(SOCKET s) const;
    void handleControlRecord(TransportEvent& event);
    void closeUnregistered(SOCKET s);
    bool waitForHello(SOCKET s);

    bool m_idAuthority = false;
    SOCKET m_mainSocket = INVALID_SOCKET;
    fd_set m_readSet{};
    std::vector<SOCKET> m_fds;  // every open socket, in the order of opening
    SOCKET m_listenSocket = INVALID_SOCKET;
    std::array<SOCKET, MAX_CLIENTS> m_sockets{};
    std::array<Slot, MAX_CLIENTS> m_slots{};
    std::array<int, MAX_CLIENTS> m_timeoutClass{};
    std::array<std::uint32_t, MAX_CLIENTS> m_peerAddress{};
    std::array<std::unique_ptr<MsgQueue>, MAX_CLIENTS> m_queues;
    int m_clientId = -1;
    std::deque<SOCKET> m_ready;
    std::array<PendingConnection, PENDING_RING_SIZE> m_pending{};
    int m_pendingRead = 0;
    int m_pendingWrite = 0;
    bool m_connectPending = false;
    bool m_acceptSsl = false;
    bool m_acceptClear = true;
    std::map<SOCKET, int> m_fdToId;
    std::map<SOCKET, Inbound> m_inbound;
};

}  // namespace kw
