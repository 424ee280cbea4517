#include <gtest/gtest.h>

#include <vector>

#include "common/RecordRun.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kw::RecordRun;

Bytes joined(std::span<const RecordRun::Piece> pieces) {
    Bytes all;
    for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(RecordRun, PiecesAreEachHeaderThenItsPayloadUncopied) {
    const Bytes a{0xA1, 0xA2, 0xA3}, b;
    const RecordRun::Piece payloads[] = {a, b};
    RecordRun run;
    ASSERT_EQ(run.lay(kw::RT_DATA, 7, payloads), 2u);
    ASSERT_EQ(run.pieces().size(), 4u);
    EXPECT_EQ(run.pieces()[1].data(), a.data());
    EXPECT_EQ(joined(run.pieces()),
              (Bytes{51,   0,  0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xA1, 0xA2,
                     0xA3, 51, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,    0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(RecordRun, TakesAtMostSixtyFourRecords) {
    const Bytes payload(3, 1);
    const std::vector<RecordRun::Piece> payloads(70, payload);
    RecordRun run;
    EXPECT_EQ(run.lay(kw::RT_DATA, 1, payloads), RecordRun::kMaxRecords);
    EXPECT_EQ(run.pieces().size(), 2 * RecordRun::kMaxRecords);
    EXPECT_EQ(run.after(64 * 19).wholeRecords, 64u);
}

// For every number of bytes a send may take: the records counted whole are exactly those whose
// last byte went, and the rest is exactly the untaken bytes of the record the send stopped in
// (from inside its header or its payload), nothing when it stopped between records.
TEST(RecordRun, EveryStoppingPointLeavesExactlyTheRestOfItsRecord) {
    const Bytes a(20, 0x11), b(3, 0x22), c, d(30, 0x44);
    const RecordRun::Piece payloads[] = {a, b, c, d};
    RecordRun run;
    ASSERT_EQ(run.lay(kw::RT_DATA, 2, payloads), 4u);
    const Bytes stream = joined(run.pieces());
    std::vector<std::size_t> ends;
    std::size_t end = 0;
    for (const auto& p : payloads) ends.push_back(end += kw::TRANSPORT_HEADER_SIZE + p.size());
    ASSERT_EQ(stream.size(), end);

    for (std::size_t taken = 0; taken <= stream.size(); ++taken) {
        SCOPED_TRACE(taken);
        const RecordRun::Progress progress = run.after(taken);
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= taken) ++whole;
        EXPECT_EQ(progress.wholeRecords, whole);
        const std::size_t start = whole == 0 ? 0 : ends[whole - 1];
        const Bytes expected = taken == start
                                   ? Bytes{}
                                   : Bytes(stream.begin() + static_cast<long>(taken),
                                           stream.begin() + static_cast<long>(ends[whole]));
        EXPECT_EQ(joined(progress.rest), expected);
        EXPECT_EQ(progress.stoppedInRecord(), !expected.empty());
    }
}

}  // namespace
