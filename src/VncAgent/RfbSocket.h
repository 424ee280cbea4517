// The TCP link of the service to the capture helper. Owned by one RfbMsg for one helper
// connection: connected once, then read and written in whole protocol items; a read gives up after
// about a second without data, so a silent helper never holds the main loop for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "VncAgent/PieceGathering.h"
#include "VncAgent/RfbHost.h"
#include "platform/win32.h"

class RfbSocket {
public:
    class ClientDisconnectedPushBack : public std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    class OperationExpiredError : public std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr int kNotConnected = 0;
    static constexpr int kConnected = 2;
    // Empty polls of 10 ms after which a read gives up.
    static constexpr int kMaxEmptyPolls = 102;

    // Empty polls after which a read of this process gives up: kMaxEmptyPolls unless changed. The
    // Linux helper, whose reads wait on x11vnc on a loaded desktop, waits longer than the service.
    static void setMaxEmptyPolls(int polls) { s_maxEmptyPolls = polls; }
    // How long a write may wait for room in the socket before the link is given up.
    static constexpr std::uint32_t kWriteTimeoutMs = 2000;
    // Bytes a receive may take ahead of what the current read needs. While the helper sends an
    // update far more than this waits in the socket's large buffer: the fewer receives a
    // megabyte takes, the less the service spends in system calls.
    static constexpr std::size_t kReadAhead = 256 << 10;
    // The socket's receive buffer: room for a large part of a full update, so that the helper
    // writes one without waiting for the service's reads to make room piece by piece.
    static constexpr int kReceiveBuffer = 4 << 20;

    // What a relay of the helper's messages passes on: every byte the reads took, in order, and
    // where each message that was read whole lies in them.
    struct ReadCopy {
        std::string bytes;
        std::vector<std::pair<std::size_t, std::size_t>> messages;  // [begin, end) in bytes
        std::size_t begin = 0;

        void clear() {
            bytes.clear();
            messages.clear();
            begin = 0;
        }
    };

    RfbSocket(RfbHost& host, std::string hostName, std::string port);
    virtual ~RfbSocket();
    RfbSocket(const RfbSocket&) = delete;
    RfbSocket& operator=(const RfbSocket&) = delete;

    bool connect();
    // Takes a socket already connected to the helper as this link's own (connect() ends with it).
    bool adopt(SOCKET connected);
    // Exactly n bytes, or false when the wait ran out or the helper closed its end.
    bool read(void* buffer, std::size_t n);
    // Up to n bytes (at least one) in place in the socket's own buffer, valid until the next read;
    // waits for them as read() does, and is empty when the wait ran out or the helper is gone.
    // Large runs of bytes reach their reader with no copy of their own.
    std::span<const char> readInPlace(std::size_t n);
    // All n bytes, or false after the link was given up; never true for a partial send.
    bool write(const void* buffer, std::size_t n);
    void disconnect();

    // From here on every read also appends what it took to copy (none: no copy); the reader marks
    // where each message begins and where one read whole ends.
    void copyReadsTo(ReadCopy* copy) { m_copy = copy; }
    void messageBegins() {
        if (m_copy) m_copy->begin = m_copy->bytes.size();
    }
    void messageEnds() {
        if (m_copy) m_copy->messages.emplace_back(m_copy->begin, m_copy->bytes.size());
    }

    bool connected() const { return m_state == kConnected; }
    int state() const { return m_state; }
    // Bytes waiting to be read: those received ahead, else those one receive brings now. Finding
    // that the helper closed its end or the link failed, it disconnects.
    std::size_t bytesWaiting();
    SOCKET socket() const { return m_socket; }
    // Bytes received from the socket ahead of the reads that will take them.
    std::size_t bytesBuffered() const { return m_aheadEnd - m_aheadStart; }
    // Those bytes in place, for a reader to find how many of them belong to its item before it
    // takes them; no receive is made.
    std::span<const char> ahead() const {
        return {m_readAhead.data() + m_aheadStart, bytesBuffered()};
    }

private:
    bool readSome(char* at, std::size_t want, std::size_t& got);
    void waitReadable(std::uint32_t ms);
    bool waitWritable(std::uint32_t ms);
    std::size_t receive(char* into, std::size_t n);
    bool receiveAhead();
    std::span<const char> takeAhead(std::size_t n);
    bool waitForMore(int& emptyPolls);
    // Runs a read: throws when not connected; a system error is counted, disconnects and is
    // thrown on.
    template <typename Read>
    auto guarded(Read read) -> decltype(read());

    RfbHost& m_host;
    std::string m_hostName;
    std::string m_port;
    SOCKET m_socket = INVALID_SOCKET;
    int m_state = kNotConnected;
    std::vector<char> m_readAhead = std::vector<char>(kReadAhead);
    std::size_t m_aheadStart = 0;
    std::size_t m_aheadEnd = 0;
    PieceGathering m_gathering;
    ReadCopy* m_copy = nullptr;
    static inline int s_maxEmptyPolls = kMaxEmptyPolls;
};
