// A run of transport records of one type laid out as the pieces of one gathered send: each
// record's header (made and held here) followed by its payload (the caller's bytes, not copied).
// After a send has taken some of the bytes it tells how many records went whole and what is left
// of the record the socket stopped in. Lives on the stack of one send; the payloads must outlive
// it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/TransportRecord.h"

namespace kw {

class RecordRun {
public:
    using Piece = std::span<const std::uint8_t>;
    static constexpr std::size_t kMaxRecords = 64;

    // What a send of the run's pieces left: the records that went whole, and the unsent rest of
    // the next one (its header's tail, then its payload's), empty when the send stopped between
    // records.
    struct Progress {
        std::size_t wholeRecords = 0;
        std::array<Piece, 2> rest{};
        bool stoppedInRecord() const { return !rest[0].empty() || !rest[1].empty(); }
    };

    RecordRun() = default;
    RecordRun(const RecordRun&) = delete;  // the pieces point into the run's own headers
    RecordRun& operator=(const RecordRun&) = delete;

    // Lays out the first records of payloads, at most kMaxRecords; answers how many.
    std::size_t lay(std::int32_t type, std::int32_t senderId, std::span<const Piece> payloads);
    std::span<const Piece> pieces() const { return std::span(m_pieces).first(2 * m_records); }
    Progress after(std::size_t taken) const;

private:
    std::array<TransportHeaderBytes, kMaxRecords> m_headers;
    std::array<Piece, 2 * kMaxRecords> m_pieces;
    std::size_t m_records = 0;
};

}  // namespace kw
