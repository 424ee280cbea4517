// The send queue of one recorder connection: the bytes a non-blocking socket could not take at
// once, oldest first, up to a byte limit, with the connection's traffic statistics. Owned by the
// transport (one per client id); emptied by the socket wrapper at the start of the next send.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

namespace kw {

class MsgQueue {
public:
    struct QueuedPacket {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t offset = 0;
        std::size_t remaining = 0;
    };

    MsgQueue() = default;
    virtual ~MsgQueue();  // prints "~MsgQueue() d=<name> queued=<packets>"
    MsgQueue(const MsgQueue&) = delete;
    MsgQueue& operator=(const MsgQueue&) = delete;

    void configure(std::string name, int id, std::uint32_t byteLimit);
    // Takes a copy when the queued bytes plus length stay strictly below the limit.
    bool enqueue(std::span<const std::uint8_t> data);
    // The same for the bytes of pieces, joined into one packet, less the first skip of them.
    bool enqueue(std::span<const std::span<const std::uint8_t>> pieces, std::size_t skip);
    void reset();

    // The statistics line, and printing it as a diagnostic.
    std::string statisticsLine() const;
    void printStatistics() const;

    const std::string& name() const { return m_name; }
    int id() const { return m_id; }
    std::uint32_t byteLimit() const { return m_byteLimit; }
    std::uint32_t bytesQueued() const { return m_bytesQueued; }
    std::uint32_t maxBytesQueued() const { return m_maxBytesQueued; }
    std::size_t packetCount() const { return m_packets.size(); }
    std::uint32_t errorCount() const { return m_errorCount; }
    const std::string& lastError() const { return m_lastError; }
    double bytesSent() const { return m_bytesSent; }
    double bytesReceived() const { return m_bytesReceived; }

    // The oldest packet, for the flush; null when empty.
    QueuedPacket* front() { return m_packets.empty() ? nullptr : &m_packets.front(); }
    // Marks n bytes of the oldest packet sent; frees it when it is done.
    void consumeFront(std::size_t n);

    void recordError(std::string text);
    void addSent(std::size_t n) { m_bytesSent += static_cast<double>(n); }
    void addReceived(std::size_t n) { m_bytesReceived += static_cast<double>(n); }
    void addSendWait(std::uint32_t ms) { m_sendWaitMs += ms; }
    void addReadWait(std::uint32_t ms) { m_readWaitMs += ms; }
    void addFillWait(std::uint32_t ms) { m_fillWaitMs += ms; }

private:
    std::string m_name;
    int m_id = -1;
    std::uint32_t m_byteLimit = 0;
    std::uint32_t m_bytesQueued = 0;
    std::uint32_t m_errorCount = 0;
    std::string m_lastError;
    double m_bytesSent = 0;
    double m_bytesReceived = 0;
    std::uint32_t m_sendWaitMs = 0;
    std::uint32_t m_readWaitMs = 0;
    std::uint32_t m_fillWaitMs = 0;
    std::uint32_t m_maxBytesQueued = 0;
    std::deque<QueuedPacket> m_packets;
};

}  // namespace kw
