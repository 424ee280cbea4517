/*
 * Decodes received messages into plain structs, each field read at a fixed absolute offset; 22,
 * the first byte after the message header, is where most payloads begin. Text fields go through
 * `TextField::read` with their field width, numbers through the little-endian helpers. Byte blocks
 * whose length the peer sends go through `bytesAt`, which caps that length. No reader keeps any
 * state between calls.
 */
#include "common/MsgReader.h"

#include <algorithm>

#include "common/ByteOrder.h"
#include "common/TextField.h"

namespace kw {
namespace {

using LE = LittleEndian;

// Returns at most max bytes, fewer when the message ends first, and nothing for a negative length
// or an offset at or past the end. With offset 50, length 1500, max 1000 and a 1040-byte message,
// n is 1000 and 990 bytes are returned.
std::vector<std::uint8_t> bytesAt(MsgReader::In msg, std::size_t offset, std::int64_t length,
                                  std::int64_t max) {
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, max));
    if (offset >= msg.size()) return {};
    const std::size_t avail = std::min(n, msg.size() - offset);
    return std::vector<std::uint8_t>(msg.begin() + static_cast<std::ptrdiff_t>(offset),
                                     msg.begin() + static_cast<std::ptrdiff_t>(offset + avail));
}

}  // namespace

LoginRequest MsgReader::loginRequest(In msg) {
    LoginRequest r;
    r.userName = TextField::read(msg, 22, 32);
    r.password = TextField::read(msg, 54, 32);
    r.protocolVersion = TextField::read(msg, 86, 32);
    r.clientName = TextField::read(msg, 118, 32);
    r.flag = LE::get8(msg, 150);
    r.channelIdentity = TextField::read(msg, 155, 32);
    r.clientType = LE::get32(msg, 191);
    r.clientVersion = TextField::read(msg, 199, 16);
    return r;
}

LoginResponse MsgReader::loginResponse(In msg) {
    LoginResponse r;
    r.protocolVersion = TextField::read(msg, 22, 31);
    r.responderName = TextField::read(msg, 54, 31);
    r.result = LE::getS32(msg, 86);
    r.count = LE::getS32(msg, 90);
    // A count above 256 is replaced by 1; a negative count is passed on as sent.
    if (r.count > 256) r.count = 1;
    r.reason = TextField::read(msg, 94, 31);
    return r;
}

ClaimRequest MsgReader::claimRequest(In msg) {
    return ClaimRequest{TextField::read(msg, 22, 33), LE::get32(msg, 55), LE::get32(msg, 59),
                        LE::get32(msg, 63)};
}

ReclaimRequest MsgReader::reclaimRequest(In msg) {
    return ReclaimRequest{LE::getS32(msg, 22), TextField::read(msg, 26, 64)};
}

ClaimResponse MsgReader::claimResponse(In msg) {
    return ClaimResponse{LE::get8(msg, 22) != 0, TextField::read(msg, 23, 16),
                         TextField::read(msg, 39, 128)};
}

FilePart MsgReader::filePart(In msg) {
    FilePart p;
    // The length is kept as sent for the caller; only the copied data is capped.
    p.length = LE::getS32(msg, 38);
    p.index = LE::get32(msg, 42);
    p.count = LE::get32(msg, 46);
    // File data starts at 50, right after the length, index and count at 38, 42 and 46.
    p.data = bytesAt(msg, 50, p.length, 1000);
    return p;
}

ConfigChangeNotice MsgReader::configChangeNotice(In msg) {
    return ConfigChangeNotice{LE::get16(msg, 22), TextField::read(msg, 24, 16),
                              TextField::read(msg, 40, 64), LE::get32(msg, 104)};
}

// The fields keep the message's own short names; each sits at its fixed offset, and bytes 45 to 48
// are not read.
RecorderConfig MsgReader::config(In msg) {
    RecorderConfig c;
    c.value22 = LE::get16(msg, 22);
    c.det = LE::get16(msg, 24);
    c.mxd = LE::get32(msg, 26);
    c.ito = LE::get16(msg, 30);
    c.value32 = LE::get8(msg, 32);
    c.bpp = LE::get32(msg, 33);
    c.fps = LE::get32(msg, 37);
    c.spk = LE::get32(msg, 41);
    c.rwa = LE::get8(msg, 49);
    c.enc = LE::get32(msg, 50);
    c.ntp = LE::get8(msg, 54);
    c.bwl = LE::get32(msg, 55);
    return c;
}

SessionEvent MsgReader::sessionEvent(In msg) {
    return SessionEvent{LE::get16(msg, 22), LE::get32(msg, 24), TextField::read(msg, 28, 256)};
}

CallStart MsgReader::callStart(In msg) { return CallStart{LE::get32(msg, 25), LE::get32(msg, 29)}; }

std::uint32_t MsgReader::callStopBlocks(In msg) { return LE::get32(msg, 24); }
std::int16_t MsgReader::tokens(In msg) { return LE::getS16(msg, 24); }
std::uint32_t MsgReader::pingTime(In msg) { return LE::get32(msg, 22); }
std::uint32_t MsgReader::pingResponseTime(In msg) { return LE::get32(msg, 27); }

LogText MsgReader::log(In msg) {
    return LogText{TextField::read(msg, 22, 12), TextField::read(msg, 34, 1000)};
}

std::string MsgReader::metrics(In msg) { return TextField::read(msg, 23, 1000); }

Notice MsgReader::notice(In msg) {
    Notice n;
    n.code = LE::get16(msg, 22);
    n.channelId = TextField::read(msg, 24, 17);
    n.clientName = TextField::read(msg, 41, 64);
    n.userName = TextField::read(msg, 105, 64);
    // Four slots of 66 bytes each follow the user name: a 2-byte tag, then a 64-byte text. Slot 0
    // starts at 169 with its text at 171, and slot 3 starts at 367 with its text at 369.
    for (std::size_t i = 0; i < 4; ++i) {
        n.tags[i] = LE::get16(msg, 169 + 66 * i);
        n.texts[i] = TextField::read(msg, 171 + 66 * i, 64);
    }
    return n;
}

std::vector<std::uint8_t> MsgReader::callMetadata(In msg) {
    // The length comes from offset 38 and the data from 46, and at most 1024 bytes are taken.
    return bytesAt(msg, 46, LE::get32(msg, 38), 1024);
}

std::pair<bool, std::string> MsgReader::user(In msg) {
    return {LE::get8(msg, 22) != 0, TextField::read(msg, 23, 256)};
}

}  // namespace kw
