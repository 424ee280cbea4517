/*
 * Reads and writes the fixed 22-byte message header at its little-endian field offsets.
 * `MsgHeader::read` copies every field into a struct. `writeMsgHeader` lays a new header from
 * plain values, and the three single-field readers serve code that needs only class, type or
 * length.
 */
#include "common/MsgHeader.h"

#include "common/ByteOrder.h"

namespace kw {

MsgHeader MsgHeader::read(std::span<const std::uint8_t> msg) {
    MsgHeader h;
    // Nothing is read from a short span; the default-initialised fields are all zero, headerId
    // included, so such a header never carries MSG_HEADER_ID.
    if (msg.size() < MSG_HEADER_SIZE) return h;
    h.headerId = LittleEndian::get16(msg, kHdrHeaderId);
    h.msgLength = LittleEndian::get32(msg, kHdrMsgLength);
    h.seqNum = LittleEndian::get16(msg, kHdrSeqNum);
    h.srcId = LittleEndian::get16(msg, kHdrSrcId);
    h.classId = LittleEndian::get16(msg, kHdrClassId);
    h.typeId = LittleEndian::get16(msg, kHdrTypeId);
    h.timeSec = LittleEndian::get32(msg, kHdrTimeSec);
    h.srcIdCopy = LittleEndian::get16(msg, kHdrSrcIdCopy);
    h.reserved2 = LittleEndian::get16(msg, kHdrReserved2);
    return h;
}

bool writeMsgHeader(std::span<std::uint8_t> msg, std::uint32_t msgLength, std::uint16_t seqNum,
                    std::int16_t srcId, std::uint16_t classId, std::uint16_t typeId) {
    if (msg.size() < MSG_HEADER_SIZE) return false;
    // The signed source id goes out as its two's-complement 16 bits, so -1 is written as 0xFFFF in
    // both source id fields.
    const auto src = static_cast<std::uint16_t>(srcId);
    LittleEndian::put16(msg, kHdrHeaderId, MSG_HEADER_ID);
    LittleEndian::put32(msg, kHdrMsgLength, msgLength);
    LittleEndian::put16(msg, kHdrSeqNum, seqNum);
    LittleEndian::put16(msg, kHdrSrcId, src);
    LittleEndian::put16(msg, kHdrClassId, classId);
    LittleEndian::put16(msg, kHdrTypeId, typeId);
    // A fresh header always carries time 0; nothing here fills in a time.
    LittleEndian::put32(msg, kHdrTimeSec, 0);
    LittleEndian::put16(msg, kHdrSrcIdCopy, src);
    LittleEndian::put16(msg, kHdrReserved2, 0);
    return true;
}

std::uint16_t msgClassOf(std::span<const std::uint8_t> msg) {
    return LittleEndian::get16(msg, kHdrClassId);
}
std::uint16_t msgTypeOf(std::span<const std::uint8_t> msg) {
    return LittleEndian::get16(msg, kHdrTypeId);
}
std::uint32_t msgLengthOf(std::span<const std::uint8_t> msg) {
    return LittleEndian::get32(msg, kHdrMsgLength);
}

}  // namespace kw
