#include <algorithm>
#include <array>
#include <mutex>

#include "MsgStream/Frame.h"
#include "MsgStream/MsgStreamConnection.h"
#include "common/ByteOrder.h"
#include "common/KwMsgResult.h"
#include "common/MsgHeader.h"
#include "common/MsgTypes.h"

namespace {

using LE = kw::LittleEndian;

// The block travels as the first bytes of the catalogue's data message, whose declared length
// stays that of the whole message.
constexpr std::uint32_t kDataMessageLength = 2910;
constexpr std::size_t kReserved34 = 34;
constexpr std::size_t kReserved1062 = 1062;
constexpr std::size_t kMessageIdWidth = 16;

}  // namespace

int Frame::sendBlocks(std::uint32_t budget, std::uint32_t& sent, MsgStreamConnection& connection) {
    sent = 0;
    int result = kw::KWMSG_SUCCESS;
    std::array<std::span<std::uint8_t>, MsgStreamConnection::kMaxRun> run;
    while (!m_blocks.empty() && sent < budget) {
        const std::size_t n =
            std::min({m_blocks.size(), std::size_t{budget - sent}, MsgStreamConnection::kMaxRun});
        std::size_t written = 0;
        {
            std::lock_guard lock(connection.connectionLock());
            for (std::size_t i = 0; i < n; ++i) {
                DataBlock& block = m_blocks[i];
                completeHeader(connection, block);
                run[i] = block;
            }
            result = connection.writeDataBlocks(std::span(run).first(n), written);
            // Every block tried took a message number, the refused one too; blocks the write
            // never reached give theirs back, so the numbers run on as if each went alone.
            const bool refused = result != kw::KWMSG_SUCCESS && result != kw::KWMSG_WOULD_BLOCK;
            connection.messageModel().returnSeqNums(
                static_cast<std::uint16_t>(n - written - (refused ? 1 : 0)));
        }
        for (std::size_t i = 0; i < written; ++i) m_blocks.popFront();
        sent += static_cast<std::uint32_t>(written);
        if (result != kw::KWMSG_SUCCESS) break;
    }
    return result;
}

void Frame::completeHeader(MsgStreamConnection& connection, DataBlock& block) {
    kw::KwMsg& model = connection.messageModel();
    const auto ownId = static_cast<std::uint16_t>(model.ownId());
    LE::put16(block, kw::kHdrHeaderId, kw::MSG_HEADER_ID);
    LE::put32(block, kw::kHdrMsgLength, kDataMessageLength);
    LE::put16(block, kw::kHdrSeqNum, model.nextSeqNum());
    LE::put16(block, kw::kHdrSrcId, ownId);
    LE::put16(block, kw::kHdrClassId, kw::MSG_CLASS_SAMPLEREADER);
    LE::put16(block, kw::kHdrTypeId, kw::SAMPLEREADER_MSG_TYPE_DATA);
    LE::put32(block, kw::kHdrTimeSec, LE::get32(block, FrameBlockLayout::kSeconds));
    LE::put16(block, kw::kHdrSrcIdCopy, ownId);
    LE::put16(block, kw::kHdrReserved2, 0);
    LE::put16(block, kReserved34, 0);
    std::fill_n(block.begin() + FrameBlockLayout::kMessageId, kMessageIdWidth, std::uint8_t{'-'});
    LE::put32(block, kReserved1062, 0);
}
