/*
 * Holds the bytes one connection could not send yet, as a deque of owned packets, oldest first,
 * together with that connection's counters. Each `enqueue` copies the data into a new packet only
 * while the total stays below the byte limit. The flush reads `front()` and reports what went out
 * through `consumeFront`, which counts those bytes as sent and drops the packet once nothing of it
 * remains. `reset` clears the counters as well as the packets.
 */
#include "common/MsgQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>

#include "common/LibraryOutput.h"

namespace kw {

MsgQueue::~MsgQueue() {
    LibraryOutput::diagnostic("~MsgQueue() d=%s queued=%llu", m_name.c_str(),
                              static_cast<unsigned long long>(m_packets.size()));
    // Printed before reset, so the line still carries the name and the count of packets dropped
    // unsent.
    reset();
}

void MsgQueue::configure(std::string name, int id, std::uint32_t byteLimit) {
    m_name = std::move(name);
    m_id = id;
    m_byteLimit = byteLimit;
}

bool MsgQueue::enqueue(std::span<const std::uint8_t> data) {
    const std::span<const std::uint8_t> one[] = {data};
    return enqueue(one, 0);
}

bool MsgQueue::enqueue(std::span<const std::span<const std::uint8_t>> pieces, std::size_t skip) {
    std::size_t length = 0;
    for (const auto& piece : pieces) length += piece.size();
    // The skip is clamped to the total, so skipping more than there is gives an empty packet
    // rather than an underflow.
    length -= std::min(skip, length);
    LibraryOutput::diagnostic("enqueue: packet size=%llu count=%llu",
                              static_cast<unsigned long long>(length),
                              static_cast<unsigned long long>(m_packets.size()));
    // The sum is taken in 64 bits, and reaching the limit is refused. With limit 1000 and 600
    // bytes queued, 399 bytes fit but 400 do not; a limit of 0 refuses everything.
    if (static_cast<std::uint64_t>(m_bytesQueued) + length >= m_byteLimit) return false;
    QueuedPacket packet;
    // At least one byte is allocated so an empty packet still owns a buffer; a failed allocation
    // refuses the packet like a full queue.
    packet.bytes.reset(new (std::nothrow) std::uint8_t[length ? length : 1]);
    if (!packet.bytes) return false;
    std::uint8_t* to = packet.bytes.get();
    for (auto piece : pieces) {
        // The skip is spent across the pieces in order. With pieces of 12 and 30 bytes and skip
        // 20, the first is dropped whole, 8 bytes come off the second, and 22 bytes are copied.
        const std::size_t skipped = std::min(skip, piece.size());
        skip -= skipped;
        piece = piece.subspan(skipped);
        if (!piece.empty()) std::memcpy(to, piece.data(), piece.size());
        to += piece.size();
    }
    packet.remaining = length;
    // The limit check above keeps this sum below the 32-bit limit, so the cast does not truncate.
    m_bytesQueued += static_cast<std::uint32_t>(length);
    if (m_bytesQueued > m_maxBytesQueued) m_maxBytesQueued = m_bytesQueued;
    m_packets.push_back(std::move(packet));
    return true;
}

void MsgQueue::consumeFront(std::size_t n) {
    if (m_packets.empty()) return;
    QueuedPacket& p = m_packets.front();
    // n is clamped to what remains, so an oversized report cannot drive remaining or bytesQueued
    // below zero.
    if (n > p.remaining) n = p.remaining;
    p.offset += n;
    p.remaining -= n;
    m_bytesQueued -= static_cast<std::uint32_t>(n);
    addSent(n);
    if (p.remaining == 0) m_packets.pop_front();
}

void MsgQueue::reset() {
    m_id = -1;
    m_name.clear();
    m_byteLimit = 0;
    m_lastError.clear();
    // Clears the name and id too, leaving the queue as if never configured.
    m_bytesQueued = m_errorCount = m_sendWaitMs = m_readWaitMs = m_fillWaitMs = 0;
    m_maxBytesQueued = 0;
    m_bytesSent = m_bytesReceived = 0;
    m_packets.clear();
}

void MsgQueue::recordError(std::string text) {
    m_lastError = std::move(text);
    ++m_errorCount;
}

std::string MsgQueue::statisticsLine() const {
    std::ostringstream out;
    out << m_name << " p=" << m_id << " Swait=" << m_sendWaitMs << " RFillwait=" << m_fillWaitMs
        << " Rwait=" << m_readWaitMs << " sent=" << m_bytesSent << " rcved=" << m_bytesReceived
        << " queued=" << m_packets.size() << "," << m_bytesQueued << "-" << m_maxBytesQueued
        << " error=" << m_lastError;
    return out.str();
}

void MsgQueue::printStatistics() const {
    LibraryOutput::diagnostic("%s", statisticsLine().c_str());
}

}  // namespace kw
