// The 22-byte little-endian header that begins every recorder message. Writing it needs only the
// values, not a message object, so that code which numbers its own messages (data blocks) uses
// the same writer as the builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kw {

constexpr std::uint16_t MSG_HEADER_ID = 0xC0DE;
constexpr std::size_t MSG_HEADER_SIZE = 22;

// Field offsets.
constexpr std::size_t kHdrHeaderId = 0;
constexpr std::size_t kHdrMsgLength = 2;
constexpr std::size_t kHdrSeqNum = 6;
constexpr std::size_t kHdrSrcId = 8;
constexpr std::size_t kHdrClassId = 10;
constexpr std::size_t kHdrTypeId = 12;
constexpr std::size_t kHdrTimeSec = 14;
constexpr std::size_t kHdrSrcIdCopy = 18;
constexpr std::size_t kHdrReserved2 = 20;

struct MsgHeader {
    std::uint16_t headerId = 0;
    std::uint32_t msgLength = 0;
    std::uint16_t seqNum = 0;
    std::uint16_t srcId = 0;
    std::uint16_t classId = 0;
    std::uint16_t typeId = 0;
    std::uint32_t timeSec = 0;
    std::uint16_t srcIdCopy = 0;
    std::uint16_t reserved2 = 0;

    // Reads the header at the start of msg; a span shorter than the header gives all zeros.
    static MsgHeader read(std::span<const std::uint8_t> msg);
};

// Writes a fresh header: magic, length, seqNum, srcId (and its copy) with class and type, and 0
// for timeSec and reserved2. False (nothing written) when msg is shorter than the header.
bool writeMsgHeader(std::span<std::uint8_t> msg, std::uint32_t msgLength, std::uint16_t seqNum,
                    std::int16_t srcId, std::uint16_t classId, std::uint16_t typeId);

// Single fields of a received message, read where the header puts them (0 beyond the span).
std::uint16_t msgClassOf(std::span<const std::uint8_t> msg);
std::uint16_t msgTypeOf(std::span<const std::uint8_t> msg);
std::uint32_t msgLengthOf(std::span<const std::uint8_t> msg);

}  // namespace kw
