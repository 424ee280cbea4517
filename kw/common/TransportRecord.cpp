/*
 * Builds a transport header as four little-endian 32-bit words at offsets 0, 4, 8 and 12, the last
 * being the all-ones marker.
 */
#include "common/TransportRecord.h"

#include "common/ByteOrder.h"

namespace kw {

TransportHeaderBytes makeTransportHeader(std::int32_t type, std::int32_t senderId,
                                         std::uint32_t length) {
    TransportHeaderBytes h{};
    LittleEndian::putS32(h, 0, type);
    LittleEndian::putS32(h, 4, senderId);
    LittleEndian::put32(h, 8, length);
    LittleEndian::put32(h, 12, TRANSPORT_MARKER);
    return h;
}

}  // namespace kw
