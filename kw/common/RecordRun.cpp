/*
 * Lays each record's header and payload as adjacent pieces of one gathered send, then maps a count
 * of sent bytes back onto whole records and the unsent rest of one.
 */
#include "common/RecordRun.h"

#include <algorithm>

namespace kw {

std::size_t RecordRun::lay(std::int32_t type, std::int32_t senderId,
                           std::span<const Piece> payloads) {
    // Payloads past kMaxRecords are left out of this run, and the returned count says how many
    // were laid.
    m_records = std::min(payloads.size(), kMaxRecords);
    for (std::size_t i = 0; i < m_records; ++i) {
        m_headers[i] =
            makeTransportHeader(type, senderId, static_cast<std::uint32_t>(payloads[i].size()));
        m_pieces[2 * i] = m_headers[i];
        m_pieces[2 * i + 1] = payloads[i];
    }
    return m_records;
}

RecordRun::Progress RecordRun::after(std::size_t taken) const {
    Progress progress;
    for (std::size_t i = 0; i < m_records; ++i) {
        const Piece header = m_pieces[2 * i];
        const Piece payload = m_pieces[2 * i + 1];
        if (taken < header.size() + payload.size()) {
            if (taken == 0) return progress;
            const std::size_t inHeader = std::min(taken, header.size());
            // Example: header 16, payload 10, taken 20 gives inHeader 16, an empty header tail and
            // the payload from its byte 4.
            progress.rest = {header.subspan(inHeader), payload.subspan(taken - inHeader)};
            return progress;
        }
        taken -= header.size() + payload.size();
        ++progress.wholeRecords;
    }
    return progress;
}

}  // namespace kw
