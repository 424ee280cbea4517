#include "common/MsgQueue.h"

#include <cstring>
#include <new>
#include <sstream>

#include "common/LibraryOutput.h"

namespace kw {

MsgQueue::~MsgQueue() {
    LibraryOutput::diagnostic("~MsgQueue() d=%s queued=%llu", m_name.c_str(),
                              static_cast<unsigned long long>(m_packets.size()));
    reset();
}

void MsgQueue::configure(std::string name, int id, std::uint32_t byteLimit) {
    m_name = std::move(name);
    m_id = id;
    m_byteLimit = byteLimit;
}

bool MsgQueue::enqueue(std::span<const std::uint8_t> data) {
    LibraryOutput::diagnostic("enqueue: packet size=%llu count=%llu",
                              static_cast<unsigned long long>(data.size()),
                              static_cast<unsigned long long>(m_packets.size()));
    if (static_cast<std::uint64_t>(m_bytesQueued) + data.size() >= m_byteLimit) return false;
    QueuedPacket packet;
    packet.bytes.reset(new (std::nothrow) std::uint8_t[data.size() ? data.size() : 1]);
    if (!packet.bytes) return false;
    if (!data.empty()) std::memcpy(packet.bytes.get(), data.data(), data.size());
    packet.remaining = data.size();
    m_bytesQueued += static_cast<std::uint32_t>(data.size());
    if (m_bytesQueued > m_maxBytesQueued) m_maxBytesQueued = m_bytesQueued;
    m_packets.push_back(std::move(packet));
    return true;
}

void MsgQueue::consumeFront(std::size_t n) {
    if (m_packets.empty()) return;
    QueuedPacket& p = m_packets.front();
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
