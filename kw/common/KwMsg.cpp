/*
 * Builds recorder messages in caller-supplied buffers and dispatches incoming ones. Each
 * fixed-layout builder writes a header through begin or beginZeroed, which stamp the next sequence
 * number and this object's id and clear the payload up to the message length, then puts its fields
 * at fixed little-endian offsets. The login builder stores the client and user names that the
 * notice builders later reuse. dispatchMessage checks a per-class bitset of typed cases built from
 * kClassRoutes, then a table of named handlers, then falls back to handleMessage. Data, large-data
 * and variable messages have their own dispatchers, and every default handler ends in a hook that
 * does nothing.
 */
#include "common/KwMsg.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/LibraryOutput.h"
#include "common/MsgCatalogue.h"
#include "common/MsgHeader.h"
#include "common/TextField.h"

namespace kw {
namespace {

using LE = LittleEndian;
// Payload start: beginZeroed clears from here, as do the large-data and variable-header builders.
constexpr std::size_t kPayload = MSG_HEADER_SIZE;
constexpr std::uint32_t kMarkerD00D = 0xD00D;
constexpr char kDefaultProtocolVersion[] = "2.0.0";
constexpr char kUnknownName[] = "Unknown";
// Caps on caller-given lengths: token bytes, call metadata, file part and distributed data.
constexpr std::size_t kMaxSecurityToken = 128;
constexpr std::int32_t kMaxMetadata = 1024;
constexpr std::int32_t kMaxFilePart = 1000;
constexpr std::int32_t kMaxDistributedData = 1024;

// Message lengths of the builders with a layout of their own.
constexpr std::uint32_t kLoginReqLength = 215;
// Each length is where the builder's last field ends, for example 126 + 4 = 130 for the login
// response.
constexpr std::uint32_t kLoginRspLength = 130;
constexpr std::uint32_t kGeneric12Length = 58;
constexpr std::uint32_t kSecurityTokenLength = 158;
constexpr std::uint32_t kNoticeLength = 433;
constexpr std::uint32_t kNoticeClearLength = 177;
constexpr std::uint32_t kCallMetadataLength = 1070;
constexpr std::uint32_t kConfigChangeNoticeLength = 108;
constexpr std::uint32_t kCallStartLength = 35;
constexpr std::uint32_t kCallStopLength = 28;
constexpr std::uint32_t kFilePartLength = 1050;
constexpr std::uint32_t kTokensLength = 26;
constexpr std::uint32_t kPingLength = 26;
constexpr std::uint32_t kPingRspLength = 31;
constexpr std::uint32_t kCallStartReqLength = 28;
constexpr std::uint32_t kCallStopReqLength = 26;
constexpr std::uint32_t kLogLength = 1034;
constexpr std::uint32_t kMetricsLength = 1023;
constexpr std::uint32_t kConfigLength = 59;
constexpr std::uint32_t kClaimReqLength = 67;
constexpr std::uint32_t kReclaimReqLength = 90;
constexpr std::uint32_t kClaimRspLength = 167;
constexpr std::uint32_t kSessionEventLength = 284;
constexpr std::uint32_t kUserLength = 279;
constexpr std::uint32_t kDistributed7Length = 62;

// Bounds a length to 0..max and then to the bytes actually supplied: length 2000 with max 1024 and
// 300 bytes gives 300, and length -5 gives 0.
std::int32_t clampLength(std::int32_t length, std::int32_t max, std::size_t available) {
    const std::int32_t n = std::clamp<std::int32_t>(length, 0, max);
    return static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), available));
}

// --- Dispatch tables --------------------------------------------------------------------------

// How a class dispatcher treats a type without a case.
enum class Unknown { Silent, PrintAfter, PrintBefore, Drop };

// Per-class dispatch rule: which type numbers have a case, and what routeType does with the
// others.
struct ClassRoute {
    std::uint16_t classId;
    const char* cases;  // type numbers and ranges that have a case, e.g. "0-13,15-17"
    Unknown unknown;
    // printf format taking the type number; null only for the Silent and Drop entries.
    const char* unknownText;
};

// Each classId must be below kMsgClassCount, because classTable indexes its array with it, and
// each case string may name only types below 256. Example: BOARD type 5 has no case, so it goes to
// handleUnknownType and then prints with 5. CONFIG_CHANGE type 44 is dropped with neither.
constexpr ClassRoute kClassRoutes[] = {
    {MSG_CLASS_GENERIC, "0-13,15-17", Unknown::Silent, nullptr},
    {MSG_CLASS_BOARD, "0-4,6,7,9-18", Unknown::PrintAfter, "Unknown Board Msg!! type_id=%i"},
    {MSG_CLASS_CHANNEL, "0-6,8,129-135,150-152,176,192-197", Unknown::PrintAfter,
     "Unknown Channel Msg!! type_id=%i"},
    {MSG_CLASS_SYSLOG, "1-5", Unknown::PrintBefore, "Unknown syslog Msg!! type_id=%i"},
    {MSG_CLASS_DATABASE, "0-13", Unknown::Silent, nullptr},
    {MSG_CLASS_SCRUTINIZER, "0-8", Unknown::PrintAfter, "Unknown Scrutinizer Msg!! type_id=%i"},
    {MSG_CLASS_SAMPLEREADER, "0,1,3-8,10-16,20-25,27-40,42,43,45-68", Unknown::Silent, nullptr},
    {MSG_CLASS_ADMIN, "0-5", Unknown::Silent, nullptr},
    {MSG_CLASS_ARCHIVE, "0-16,18-24,26-48", Unknown::Silent, nullptr},
    {MSG_CLASS_CONFIG_CHANGE, "0-43", Unknown::Drop, nullptr},
    {MSG_CLASS_REMOTE_GATEWAY, "0-19", Unknown::Silent, nullptr},
    {MSG_CLASS_DISTRIBUTED, "1-5,7-9,12-31", Unknown::Silent, nullptr},
    {MSG_CLASS_IOEVENT, "0-3", Unknown::Silent, nullptr},
    {MSG_CLASS_CLIENT_NOTICE, "0,1", Unknown::Silent, nullptr},
};

using Cases = std::bitset<256>;

// Reads comma-separated numbers and a-b ranges with strtol: "0-4,6" sets 0 to 4 and 6. It expects
// the well-formed strings of kClassRoutes.
Cases parseCases(const char* text) {
    Cases cases;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        long last = first;
        p = end;
        if (*p == '-') last = std::strtol(p + 1, &end, 10), p = end;
        for (long t = first; t <= last; ++t) cases.set(static_cast<std::size_t>(t));
        if (*p == ',') ++p;
    }
    return cases;
}

struct ClassTable {
    // A null route marks a class with no dispatch rule; cases is its parsed bitset.
    const ClassRoute* route = nullptr;
    Cases cases;
};

const ClassTable& classTable(std::uint16_t classId) {
    // Built once, on first use, as a function-local static. Classes absent from kClassRoutes keep
    // a null route and an empty bitset, and ids past the array get the same through none.
    static const auto tables = [] {
        std::array<ClassTable, kMsgClassCount> t{};
        for (const auto& r : kClassRoutes) t[r.classId] = ClassTable{&r, parseCases(r.cases)};
        return t;
    }();
    static const ClassTable none{};
    return classId < kMsgClassCount ? tables[classId] : none;
}

using NamedHandler = void (KwMsg::*)(KwMsg::In);

struct NamedRoute {
    std::uint16_t classId;
    std::uint16_t typeId;
    NamedHandler handler;
};

constexpr NamedRoute kNamedRoutes[] = {
    {MSG_CLASS_GENERIC, GENERIC_MSG_TYPE_LOGIN_REQ, &KwMsg::handleLoginRequest},
    {MSG_CLASS_GENERIC, GENERIC_MSG_TYPE_LOGIN_RSP, &KwMsg::handleLoginResponse},
    {MSG_CLASS_GENERIC, GENERIC_MSG_TYPE_12, &KwMsg::handleGeneric12},
    {MSG_CLASS_GENERIC, GENERIC_MSG_TYPE_SESSION_ENDED, &KwMsg::handleSessionEnded},
    {MSG_CLASS_SYSLOG, SYSLOG_MSG_TYPE_NOTICE, &KwMsg::handleNotice},
    {MSG_CLASS_SYSLOG, SYSLOG_MSG_TYPE_NOTICE_CLEAR, &KwMsg::handleNoticeClear},
    {MSG_CLASS_CHANNEL, CHANNEL_MSG_TYPE_CALL_METADATA, &KwMsg::handleCallMetadata},
    {MSG_CLASS_SAMPLEREADER, SAMPLEREADER_MSG_TYPE_INDEX_BY_TIME, &KwMsg::handleIndexByTime},
    {MSG_CLASS_SAMPLEREADER, 16, &KwMsg::handleSampleReader16},
    {MSG_CLASS_CONFIG_CHANGE, CONFIG_CHANGE_MSG_TYPE_NOTICE, &KwMsg::handleConfigChangeNotice},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_CALL_START, &KwMsg::handleCallStart},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_CALL_STOP, &KwMsg::handleCallStop},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_FILE_PART, &KwMsg::handleFilePart},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_TOKENS, &KwMsg::handleTokens},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_PING, &KwMsg::handlePing},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_PING_RSP, &KwMsg::handlePingResponse},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_CALL_START_REQ,
     &KwMsg::handleCallStartRequest},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_CALL_STOP_REQ,
     &KwMsg::handleCallStopRequest},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_LOG, &KwMsg::handleLog},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_METRICS, &KwMsg::handleMetrics},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_CONFIG, &KwMsg::handleConfig},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_CLAIM_REQ, &KwMsg::handleClaimRequest},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_RECLAIM_REQ, &KwMsg::handleReclaimRequest},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_CLAIM_RSP, &KwMsg::handleClaimResponse},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT, &KwMsg::handleSessionEvent},
    {MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_USER, &KwMsg::handleUser},
};

// Linear search of kNamedRoutes; the first matching pair wins, and null sends routeType to
// handleMessage.
NamedHandler namedHandler(std::uint16_t classId, std::uint16_t typeId) {
    for (const auto& r : kNamedRoutes) {
        if (r.classId == classId && r.typeId == typeId) return r.handler;
    }
    return nullptr;
}

}  // namespace

// --- Identity ---------------------------------------------------------------------------------

KwMsg::KwMsg() {
    // A new object gets a random message id, protocol version "2.0.0", and "Unknown" as both
    // client name and name.
    m_msgId.randomize();
    resetProtocolVersion();
    setText(m_clientName, kUnknownName);
    resetName();
}

KwMsg::KwMsg(std::int16_t ownId) : KwMsg() { setOwnId(ownId); }

KwMsg::~KwMsg() = default;

void KwMsg::setOwnId(std::int16_t id) {
    // A negative id is reported but still stored and written into every later header.
    if (id < 0) LibraryOutput::diagnostic("bad id id=%i", id);
    m_ownId = id;
}

void KwMsg::setText(std::array<char, 32>& field, std::string_view text) {
    field.fill(0);
    // Stops at the first zero byte or at 31 characters, after the field was zero-filled, so the
    // text always ends in a zero: a 40-character name keeps 31.
    const auto t = text.substr(0, std::min(text.find('\0'), field.size() - 1));
    std::memcpy(field.data(), t.data(), t.size());
}

std::string KwMsg::protocolVersion() const { return m_protocolVersion.data(); }
std::string KwMsg::clientName() const { return m_clientName.data(); }
std::string KwMsg::userName() const { return m_userName.data(); }
// Uses the stored length rather than a zero byte.
std::string KwMsg::name() const { return std::string(m_name.data(), m_nameLength); }

void KwMsg::resetProtocolVersion() { setText(m_protocolVersion, kDefaultProtocolVersion); }

void KwMsg::resetName() {
    m_name.fill(0);
    std::memcpy(m_name.data(), kUnknownName, sizeof(kUnknownName) - 1);
    m_nameLength = sizeof(kUnknownName) - 1;
}

// --- Headers ----------------------------------------------------------------------------------

bool KwMsg::begin(Msg msg, std::uint32_t msgLength, std::uint16_t classId, std::uint16_t typeId) {
    // The buffer must hold the header and the declared length, capped at MAX_MSG_SIZE. Once these
    // checks pass, the sequence number advances even if writeMsgHeader then fails.
    if (msg.size() < std::min<std::size_t>(msgLength, MAX_MSG_SIZE) ||
        msg.size() < MSG_HEADER_SIZE) {
        return false;
    }
    return writeMsgHeader(msg, msgLength, m_seqNum++, m_ownId, classId, typeId);
}

bool KwMsg::beginZeroed(Msg msg, std::uint32_t msgLength, std::uint16_t classId,
                        std::uint16_t typeId) {
    if (!begin(msg, msgLength, classId, typeId)) return false;
    const std::size_t end = std::min<std::size_t>(msgLength, msg.size());
    // Clears from the payload start to the declared length, or to the buffer end, so unset fields
    // go out as zero and not as bytes of an earlier message in the buffer.
    if (end > kPayload) std::memset(msg.data() + kPayload, 0, end - kPayload);
    return true;
}

bool KwMsg::buildHeader(Msg msg, std::uint32_t msgLength) {
    if (msg.size() < MSG_HEADER_SIZE) return false;
    // Class and type 0; the payload is left as it is.
    return writeMsgHeader(msg, msgLength, m_seqNum++, m_ownId, 0, 0);
}

bool KwMsg::buildConfigChangeHeader(Msg msg, std::uint16_t typeId, std::uint32_t payloadLength) {
    if (msg.size() < MSG_HEADER_SIZE) return false;
    // The total length is header plus payloadLength, but only the header is written; the caller
    // fills the payload after it.
    return writeMsgHeader(msg, static_cast<std::uint32_t>(MSG_HEADER_SIZE) + payloadLength,
                          m_seqNum++, m_ownId, MSG_CLASS_CONFIG_CHANGE, typeId);
}

bool KwMsg::buildCatalogued(Msg msg, std::uint16_t classId, std::uint16_t typeId) {
    const CatalogueEntry* e = MsgCatalogue::find(classId, typeId);
    if (!e) return false;
    // LARGE_DATA is built by buildLargeData with all fields 0 rather than from its catalogue
    // length. Every other catalogued type becomes a zeroed message of its catalogue length, and an
    // uncatalogued type gives false.
    if (classId == MSG_CLASS_SAMPLEREADER && typeId == SAMPLEREADER_MSG_TYPE_LARGE_DATA) {
        return buildLargeData(msg, 0, {}, 0, 0, 0, 0);
    }
    return beginZeroed(msg, e->msgLength, classId, typeId);
}

// --- GENERIC ----------------------------------------------------------------------------------

bool KwMsg::buildLoginRequest(Msg msg, std::string_view protocolVersion, std::uint8_t flag,
                              std::string_view clientName, std::string_view userName,
                              std::string_view password, std::string_view channelIdentity,
                              std::uint32_t clientType, std::string_view clientVersion) {
    if (!beginZeroed(msg, kLoginReqLength, MSG_CLASS_GENERIC, GENERIC_MSG_TYPE_LOGIN_REQ)) {
        return false;
    }
    // Layout: user name 22-53, password 54-85, protocol version 86-117, client name 118-149, flag
    // 150. Channel identity 155-186 and client type 191 each follow a marker, a third marker sits
    // at 195, and client version is 199-214. Each forceZero lands on the last byte of a field, as
    // in 53 = 22 + 32 - 1.
    TextField::copyBounded(msg, 22, userName, 32);
    TextField::forceZero(msg, 53);
    TextField::copyBounded(msg, 54, password, 32);
    TextField::copyBounded(msg, 86, protocolVersion, 32);
    TextField::forceZero(msg, 117);
    TextField::copyBounded(msg, 118, clientName, 32);
    TextField::forceZero(msg, 149);
    LE::put8(msg, 150, flag);
    LE::put32(msg, 151, kMarkerD00D);
    TextField::copyBounded(msg, 155, channelIdentity, 32);
    TextField::forceZero(msg, 186);
    LE::put32(msg, 187, kMarkerD00D);
    LE::put32(msg, 191, clientType);
    LE::put32(msg, 195, kMarkerD00D);
    TextField::copyBounded(msg, 199, clientVersion, 16);
    TextField::forceZero(msg, 214);
    // The names are kept for later notice and notice-clear messages; an empty client name is
    // stored as "Unknown".
    setText(m_clientName, clientName.empty() ? std::string_view(kUnknownName) : clientName);
    setText(m_userName, userName);
    return true;
}

bool KwMsg::buildLoginResponse(Msg msg, std::int32_t result, std::string_view protocolVersion,
                               std::string_view responderName) {
    if (!beginZeroed(msg, kLoginRspLength, MSG_CLASS_GENERIC, GENERIC_MSG_TYPE_LOGIN_RSP)) {
        return false;
    }
    TextField::copyBounded(msg, 22, protocolVersion, 32);
    TextField::forceZero(msg, 53);
    TextField::copyBounded(msg, 54, responderName, 32);
    TextField::forceZero(msg, 85);
    LE::putS32(msg, 86, result);
    LE::putS32(msg, 90, 1);
    // The last field, at 126, ends at the message length 130.
    LE::put32(msg, 126, 0);
    return true;
}

bool KwMsg::buildGeneric12(Msg msg, std::uint32_t value, std::string_view text) {
    if (!beginZeroed(msg, kGeneric12Length, MSG_CLASS_GENERIC, GENERIC_MSG_TYPE_12)) return false;
    LE::put32(msg, 22, value);
    // A 32-bit value at 22, then text filling 26-57, the rest of the 58 bytes.
    TextField::copyWhole(msg, 26, text, 32);
    return true;
}

bool KwMsg::buildSecurityToken(Msg msg, std::uint32_t value, std::span<const std::uint8_t> token) {
    if (!beginZeroed(msg, kSecurityTokenLength, MSG_CLASS_GENERIC,
                     GENERIC_MSG_TYPE_SECURITY_TOKEN)) {
        return false;
    }
    // A 200-byte token is cut to 128 with a diagnostic. With the count at 26 and data from 30,
    // that fills the message to 158.
    if (token.size() > kMaxSecurityToken) {
        LibraryOutput::diagnostic(
            "Warning... truncating security token because it exceeds the max size");
        token = token.first(kMaxSecurityToken);
    }
    LE::put32(msg, 22, value);
    LE::put32(msg, 26, static_cast<std::uint32_t>(token.size()));
    LE::putBytes(msg, 30, token);
    return true;
}

// --- SYSLOG -----------------------------------------------------------------------------------

bool KwMsg::buildNotice(Msg msg, std::uint16_t code, const NoticeTexts& texts) {
    if (!beginZeroed(msg, kNoticeLength, MSG_CLASS_SYSLOG, SYSLOG_MSG_TYPE_NOTICE)) return false;
    // Text slots start at 169 and take 66 bytes each: a 2-byte tag 110 + i, then up to 63 text
    // bytes with a zero forced at slot + 64. Four slots reach exactly the message length, 169 + 4
    // * 66 = 433. A missing text leaves its slot zero.
    constexpr std::size_t kFirstTag = 169;
    constexpr std::size_t kStride = 66;
    LE::put16(msg, 22, code);
    // Bytes 24-40 are cleared here; the overload with a channel id fills them afterwards.
    LE::fill(msg, 24, 17, 0);
    // The names come from the last buildLoginRequest, or from what the constructor set before one.
    TextField::copyBounded(msg, 41, m_clientName.data(), 32);
    TextField::copyBounded(msg, 105, m_userName.data(), 32);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t tag = kFirstTag + i * kStride;
        if (texts[i]) {
            LE::put16(msg, tag, static_cast<std::uint16_t>(110 + i));
            TextField::copyBounded(msg, tag + 2, *texts[i], 63);
            TextField::forceZero(msg, tag + 2 + 62);
        }
    }
    return true;
}

bool KwMsg::buildNotice(Msg msg, std::uint16_t code, std::string_view channelId,
                        const NoticeTexts& texts) {
    // Builds the plain notice first, then writes the channel id over the cleared bytes at 24.
    if (!buildNotice(msg, code, texts)) return false;
    TextField::copyBounded(msg, 24, channelId, 16);
    return true;
}

bool KwMsg::buildNoticeClear(Msg msg, std::uint8_t first, std::uint8_t second) {
    if (!beginZeroed(msg, kNoticeClearLength, MSG_CLASS_SYSLOG, SYSLOG_MSG_TYPE_NOTICE_CLEAR)) {
        return false;
    }
    // Defaults are 0 and 0xFFFFFFFF; the selector overload rewrites them as 0xFFFFFFFF and its
    // selector. User name 49-112 and client name 113-176 each end in a forced zero, the last of
    // which is the final byte of the 177-byte message.
    LE::put32(msg, 22, 0);
    LE::put32(msg, 26, 0xFFFFFFFFu);
    LE::put8(msg, 47, first);
    LE::put8(msg, 48, second);
    TextField::copyBounded(msg, 49, m_userName.data(), 64);
    TextField::forceZero(msg, 112);
    TextField::copyBounded(msg, 113, m_clientName.data(), 64);
    TextField::forceZero(msg, 176);
    return true;
}

bool KwMsg::buildNoticeClear(Msg msg, std::uint32_t selector, std::uint8_t first,
                             std::uint8_t second) {
    if (!buildNoticeClear(msg, first, second)) return false;
    LE::put32(msg, 22, 0xFFFFFFFFu);
    LE::put32(msg, 26, selector);
    return true;
}

bool KwMsg::buildNoticeClear(Msg msg, std::span<const std::uint8_t, 16> channelId) {
    // Selector 0xFFFFFFFF with bytes 0 and 1, then the 16-byte channel id at 30-45.
    if (!buildNoticeClear(msg, 0xFFFFFFFFu, 0, 1)) return false;
    LE::putBytes(msg, 30, channelId);
    return true;
}

// --- CHANNEL ----------------------------------------------------------------------------------

bool KwMsg::buildCallMetadata(Msg msg, std::span<const std::uint8_t> data, std::int32_t length) {
    if (!beginZeroed(msg, kCallMetadataLength, MSG_CLASS_CHANNEL, CHANNEL_MSG_TYPE_CALL_METADATA)) {
        return false;
    }
    // The length field tells how many data bytes follow: those given, never more.
    const std::int32_t n = clampLength(length, kMaxMetadata, data.size());
    LE::put32(msg, 38, static_cast<std::uint32_t>(n));
    LE::put32(msg, 42, 0);
    // 46 + 1024 is the message length 1070, so the largest allowed block exactly fills it.
    LE::putBytes(msg, 46, data.first(static_cast<std::size_t>(n)));
    return true;
}

// --- SAMPLEREADER -----------------------------------------------------------------------------

bool KwMsg::buildSampleData(Msg msg, const MsgId& id, std::uint32_t value) {
    // Only the header is written through writeMsgHeader, with length MAX_MSG_SIZE. Nothing between
    // the header and 1046 is cleared, so whatever the caller placed there goes out.
    if (msg.size() < MSG_DATA_SIZE) return false;
    if (!writeMsgHeader(msg, MAX_MSG_SIZE, m_seqNum++, m_ownId, MSG_CLASS_SAMPLEREADER,
                        SAMPLEREADER_MSG_TYPE_DATA)) {
        return false;
    }
    LE::put32(msg, kHdrTimeSec, LE::get32(msg, 26));  // the block's own seconds
    LE::putBytes(msg, 1046, id.bytes());
    LE::put32(msg, 1062, value);
    LE::fill(msg, 1066, MSG_DATA_SIZE - 1066, 0);
    return true;
}

bool KwMsg::buildLargeData(Msg msg, std::uint16_t value22, std::string_view text,
                           std::uint32_t value10328, std::uint32_t value10332,
                           std::uint32_t value10336, std::uint16_t value10340) {
    if (msg.size() < MSG_LARGE_DATA_SIZE) return false;
    if (!writeMsgHeader(msg, MAX_MSG_SIZE, m_seqNum++, m_ownId, MSG_CLASS_SAMPLEREADER,
                        SAMPLEREADER_MSG_TYPE_LARGE_DATA)) {
        return false;
    }
    // The whole large-data area is cleared first, then the fields are written, the last ending at
    // 10342.
    LE::fill(msg, kPayload, MSG_LARGE_DATA_SIZE - kPayload, 0);
    LE::put16(msg, 22, value22);
    TextField::copyWhole(msg, 10264, text, 64);
    LE::put32(msg, 10328, value10328);
    LE::put32(msg, 10332, value10332);
    LE::put32(msg, 10336, value10336);
    LE::put16(msg, 10340, value10340);
    return true;
}

// --- CONFIG_CHANGE ----------------------------------------------------------------------------

bool KwMsg::buildConfigChangeNotice(Msg msg) {
    // Every byte behind the header starts at 0, the code and id included: nothing of an earlier
    // message in the buffer goes out with this one.
    return beginZeroed(msg, kConfigChangeNoticeLength, MSG_CLASS_CONFIG_CHANGE,
                       CONFIG_CHANGE_MSG_TYPE_NOTICE);
}

bool KwMsg::buildConfigChangeNotice(Msg msg, std::uint16_t code, const MsgId& id,
                                    std::string_view text, std::uint32_t value) {
    if (!buildConfigChangeNotice(msg)) return false;
    // Fills the zeroed notice: code at 22, id from 24, text up to 63 bytes from 40, and value at
    // 104, which ends the 108-byte message.
    LE::put16(msg, 22, code);
    LE::putBytes(msg, 24, id.bytes());
    TextField::copyBounded(msg, 40, text, 63);
    LE::put32(msg, 104, value);
    return true;
}

bool KwMsg::buildConfigChangeNotice(Msg msg, std::uint16_t code, std::uint32_t value) {
    // Writes only code, a default-constructed id and value over the zeroed notice; the text stays
    // empty.
    return buildConfigChangeNotice(msg, code, MsgId(), {}, value);
}

// --- REMOTE_GATEWAY ---------------------------------------------------------------------------

bool KwMsg::buildCallStart(Msg msg, std::uint32_t seconds, std::uint32_t milliseconds) {
    if (!beginZeroed(msg, kCallStartLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_CALL_START)) {
        return false;
    }
    // Fields at 22 (16 bits), 24 (8 bits), 25 and 29 (32 bits each) and 33 (16 bits) end at the
    // length 35.
    LE::put16(msg, 22, 0);
    LE::put8(msg, 24, 32);
    LE::put32(msg, 25, seconds);
    LE::put32(msg, 29, milliseconds);
    LE::put16(msg, 33, 80);
    return true;
}

bool KwMsg::buildCallStop(Msg msg, std::uint32_t blocks) {
    if (!beginZeroed(msg, kCallStopLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_CALL_STOP)) {
        return false;
    }
    // Only the count at 24 is set; every other payload byte keeps beginZeroed's zeros.
    LE::put32(msg, 24, blocks);
    return true;
}

bool KwMsg::buildFilePart(Msg msg, const MsgId& fileId, std::span<const std::uint8_t> data,
                          std::int32_t length, std::uint32_t index, std::uint32_t count) {
    if (!beginZeroed(msg, kFilePartLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_FILE_PART)) {
        return false;
    }
    // Clamped to 1000 and to the supplied bytes. The count is written signed, and 50 + 1000 is the
    // length 1050.
    const std::int32_t n = clampLength(length, kMaxFilePart, data.size());
    LE::putBytes(msg, 22, fileId.bytes());
    LE::putS32(msg, 38, n);
    LE::put32(msg, 42, index);
    LE::put32(msg, 46, count);
    LE::putBytes(msg, 50, data.first(static_cast<std::size_t>(n)));
    return true;
}

bool KwMsg::buildTokens(Msg msg, std::uint16_t value, std::int16_t tokens) {
    if (!beginZeroed(msg, kTokensLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_TOKENS)) {
        return false;
    }
    // A 16-bit value, then signed 16-bit tokens, ending at 26.
    LE::put16(msg, 22, value);
    LE::putS16(msg, 24, tokens);
    return true;
}

bool KwMsg::buildPing(Msg msg, std::uint32_t recorderTime) {
    if (!beginZeroed(msg, kPingLength, MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_PING)) {
        return false;
    }
    // A single 32-bit time at 22, ending the 26 bytes.
    LE::put32(msg, 22, recorderTime);
    return true;
}

bool KwMsg::buildPingResponse(Msg msg, std::uint32_t pingTime, std::uint32_t time) {
    if (!beginZeroed(msg, kPingRspLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_PING_RSP)) {
        return false;
    }
    LE::put32(msg, 22, pingTime);
    // A fixed byte between the two times; 27 + 4 ends at 31.
    LE::put8(msg, 26, 0x74);
    LE::put32(msg, 27, time);
    return true;
}

bool KwMsg::buildCallStartRequest(Msg msg, std::uint32_t value, std::uint8_t b26,
                                  std::uint8_t b27) {
    if (!beginZeroed(msg, kCallStartReqLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_CALL_START_REQ)) {
        return false;
    }
    // A value at 22 and single bytes at 26 and 27, 28 bytes in all.
    LE::put32(msg, 22, value);
    LE::put8(msg, 26, b26);
    LE::put8(msg, 27, b27);
    return true;
}

bool KwMsg::buildCallStopRequest(Msg msg, std::uint32_t value) {
    if (!beginZeroed(msg, kCallStopReqLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_CALL_STOP_REQ)) {
        return false;
    }
    LE::put32(msg, 22, value);
    return true;
}

bool KwMsg::buildLogText(Msg msg, std::string_view level, std::string_view text) {
    if (!beginZeroed(msg, kLogLength, MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_LOG)) {
        return false;
    }
    // Level 22-33 and text 34-1033 fill the 1034 bytes; copyWhole is given the full width of each
    // field.
    TextField::copyWhole(msg, 22, level, 12);
    TextField::copyWhole(msg, 34, text, 1000);
    return true;
}

bool KwMsg::buildMetricsText(Msg msg, std::string_view text) {
    if (!beginZeroed(msg, kMetricsLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_METRICS)) {
        return false;
    }
    LE::put8(msg, 22, 0);
    // A zero byte at 22, then text 23-1022, ending at 1023.
    TextField::copyWhole(msg, 23, text, 1000);
    return true;
}

bool KwMsg::buildConfig(Msg msg, const RecorderConfig& c) {
    if (!beginZeroed(msg, kConfigLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_CONFIG)) {
        return false;
    }
    // Bytes 45-48 are not written and keep their zeros; the last field, at 55, ends at 59.
    LE::put16(msg, 22, c.value22);
    LE::put16(msg, 24, c.det);
    LE::put32(msg, 26, c.mxd);
    LE::put16(msg, 30, c.ito);
    LE::put8(msg, 32, c.value32);
    LE::put32(msg, 33, c.bpp);
    LE::put32(msg, 37, c.fps);
    LE::put32(msg, 41, c.spk);
    LE::put8(msg, 49, c.rwa);
    LE::put32(msg, 50, c.enc);
    LE::put8(msg, 54, c.ntp);
    LE::put32(msg, 55, c.bwl);
    return true;
}

bool KwMsg::buildClaimRequest(Msg msg, std::string_view channelName, std::uint32_t detectType,
                              std::uint32_t maxCallDuration, std::uint32_t inactivityTimeout) {
    if (!beginZeroed(msg, kClaimReqLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_CLAIM_REQ)) {
        return false;
    }
    // The channel name may use 33 bytes, 22-54, with the last forced to zero.
    TextField::copyBounded(msg, 22, channelName, 33);
    TextField::forceZero(msg, 54);
    LE::put32(msg, 55, detectType);
    LE::put32(msg, 59, maxCallDuration);
    LE::put32(msg, 63, inactivityTimeout);
    return true;
}

bool KwMsg::buildReclaimRequest(Msg msg, std::int32_t channel, std::string_view legacySerial) {
    if (!beginZeroed(msg, kReclaimReqLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_RECLAIM_REQ)) {
        return false;
    }
    LE::putS32(msg, 22, channel);
    // Serial at 26-88, zero at 89, the last byte of 90.
    TextField::copyBounded(msg, 26, legacySerial, 63);
    TextField::forceZero(msg, 89);
    return true;
}

bool KwMsg::buildClaimResponse(Msg msg, bool success, std::string_view claimId,
                               std::string_view text) {
    if (!beginZeroed(msg, kClaimRspLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_CLAIM_RSP)) {
        return false;
    }
    LE::put8(msg, 22, success ? 1 : 0);
    // Claim id 23-38 and text 39-166 end at 167.
    TextField::copyWhole(msg, 23, claimId, 16);
    TextField::copyWhole(msg, 39, text, 128);
    return true;
}

bool KwMsg::buildSessionEvent(Msg msg, std::uint16_t code, std::uint32_t time,
                              std::string_view text) {
    if (!beginZeroed(msg, kSessionEventLength, MSG_CLASS_REMOTE_GATEWAY,
                     REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT)) {
        return false;
    }
    LE::put16(msg, 22, code);
    LE::put32(msg, 24, time);
    // Text 28-283 fills the 284-byte message.
    TextField::copyWhole(msg, 28, text, 256);
    return true;
}

bool KwMsg::buildUserNotice(Msg msg, bool announced, std::string_view userName) {
    if (!beginZeroed(msg, kUserLength, MSG_CLASS_REMOTE_GATEWAY, REMOTE_GATEWAY_MSG_TYPE_USER)) {
        return false;
    }
    LE::put8(msg, 22, announced ? 1 : 0);
    // User name 23-278 fills the 279 bytes.
    TextField::copyWhole(msg, 23, userName, 256);
    return true;
}

// --- DISTRIBUTED ------------------------------------------------------------------------------

bool KwMsg::buildDistributed7(Msg msg, const MsgId& first, const MsgId& second,
                              std::span<const std::uint8_t> data, std::int32_t length,
                              std::uint16_t value58, std::uint16_t value60) {
    // The length follows the data: length 100 with 40 bytes gives n 40 and a 102-byte message. The
    // buffer is checked against that full total, which begin alone would cap at MAX_MSG_SIZE.
    const std::int32_t n = clampLength(length, kMaxDistributedData, data.size());
    const std::uint32_t total = kDistributed7Length + static_cast<std::uint32_t>(n);
    if (msg.size() < total) return false;
    if (!beginZeroed(msg, total, MSG_CLASS_DISTRIBUTED, 7)) return false;
    LE::putBytes(msg, 22, first.bytes());
    LE::putBytes(msg, 38, second.bytes());
    LE::put32(msg, 54, static_cast<std::uint32_t>(n));
    LE::put16(msg, 58, value58);
    LE::put16(msg, 60, value60);
    LE::putBytes(msg, 62, data.first(static_cast<std::size_t>(n)));
    return true;
}

// --- Variable messages ----------------------------------------------------------------------

bool KwMsg::buildVarMsgHeader(Msg msg, std::uint16_t classId, std::uint16_t typeId,
                              const MsgId& id) {
    if (msg.size() < VAR_MSG_HEADER_SIZE) return false;
    // The header length is the variable header alone; the rest of it is cleared and the id written
    // at kVarId.
    writeMsgHeader(msg, VAR_MSG_HEADER_SIZE, m_seqNum++, m_ownId, classId, typeId);
    LE::fill(msg, kPayload, VAR_MSG_HEADER_SIZE - kPayload, 0);
    LE::putBytes(msg, kVarId, id.bytes());
    return true;
}

// --- Proxy ------------------------------------------------------------------------------------

bool KwMsg::wrapForProxy(Msg msg, std::uint32_t value) {
    if (msg.size() < MSG_HEADER_SIZE) return false;
    // The original class is kept in the reserved field, and the time field is replaced by value;
    // unwrapProxy restores the class but leaves the time as written here.
    LE::put16(msg, kHdrReserved2, LE::get16(msg, kHdrClassId));
    LE::put16(msg, kHdrClassId, MSG_CLASS_PROXY);
    LE::put32(msg, kHdrTimeSec, value);
    return true;
}

// Only the class comes back from the reserved field; nothing else changes.
bool KwMsg::unwrapProxy(Msg msg) {
    if (msg.size() < MSG_HEADER_SIZE) return false;
    LE::put16(msg, kHdrClassId, LE::get16(msg, kHdrReserved2));
    return true;
}

// --- Dispatch ---------------------------------------------------------------------------------

void KwMsg::dispatchMessage(In msg) {
    const std::uint16_t classId = msgClassOf(msg);
    if (classId == MSG_CLASS_PROXY) {
        // The proxy class is checked before the route tables, so it needs no entry in
        // kClassRoutes.
        handleProxy(msg);
        return;
    }
    // A class without a route calls handleUnknownClass first and then prints.
    const ClassTable& table = classTable(classId);
    if (!table.route) {
        handleUnknownClass(msg);
        LibraryOutput::diagnostic("Unknown msg class!! classId=%i", classId);
        return;
    }
    routeType(classId, msgTypeOf(msg), msg);
}

void KwMsg::routeType(std::uint16_t classId, std::uint16_t typeId, In msg) {
    const ClassTable& table = classTable(classId);
    // The bitset has 256 entries, so a type of 256 or more always counts as having no case.
    if (typeId >= table.cases.size() || !table.cases.test(typeId)) {
        // Expects a class with a route, as dispatchMessage checks before calling.
        const ClassRoute& r = *table.route;
        // Drop ignores the message, Silent only calls handleUnknownType, and the two Print kinds
        // call it with the diagnostic after or before.
        switch (r.unknown) {
            case Unknown::Drop:
                return;
            case Unknown::Silent:
                handleUnknownType(classId, msg);
                return;
            case Unknown::PrintAfter:
                handleUnknownType(classId, msg);
                LibraryOutput::diagnostic(r.unknownText, typeId);
                return;
            case Unknown::PrintBefore:
                LibraryOutput::diagnostic(r.unknownText, typeId);
                handleUnknownType(classId, msg);
                return;
        }
    }
    if (classId == MSG_CLASS_SAMPLEREADER) {
        // DATA and type 7 are reported and go no further here; dispatchDataMessage is the path
        // that hands SAMPLEREADER data records to handlers.
        if (typeId == SAMPLEREADER_MSG_TYPE_DATA || typeId == 7) {
            LibraryOutput::diagnostic("got data msg without msgData_struct");
            return;
        }
        // Type 45 goes on as DATABASE type 3 to handleMessage, bypassing the named table.
        if (typeId == 45) {
            handleMessage(MSG_CLASS_DATABASE, 3, msg);
            return;
        }
        // Index-by-time only prints here, then continues to its named handler.
        if (typeId == SAMPLEREADER_MSG_TYPE_INDEX_BY_TIME) {
            LibraryOutput::diagnostic("index by time msg");
        }
    }
    if (classId == MSG_CLASS_GENERIC && typeId == GENERIC_MSG_TYPE_SESSION_ENDED) {
        LibraryOutput::diagnostic("handle session ended");
    }
    // A type with a case but no named handler, such as any BOARD type in range, ends in
    // handleMessage with its own class and type.
    if (NamedHandler h = namedHandler(classId, typeId)) {
        (this->*h)(msg);
    } else {
        handleMessage(classId, typeId, msg);
    }
}

void KwMsg::dispatchDataMessage(In record) {
    const std::uint16_t classId = msgClassOf(record);
    const std::uint16_t typeId = msgTypeOf(record);
    // DATA goes to handleSampleData and other SAMPLEREADER types to handleSampleReaderData; both
    // then also reach handleCallData.
    if (classId == MSG_CLASS_SAMPLEREADER) {
        if (typeId == SAMPLEREADER_MSG_TYPE_DATA) {
            handleSampleData(record);
        } else {
            handleSampleReaderData(typeId, record);
        }
    }
    if (classId == MSG_CLASS_SAMPLEREADER || classId == MSG_CLASS_CALL_DATA) {
        // A SAMPLEREADER record continues as if it were CALL_DATA, with its own type number.
        handleCallData(typeId, record);
    }
    // Runs for every record, of any class, after the handlers above.
    handleDataRecordComplete(record);
}

void KwMsg::dispatchLargeDataMessage(In record) {
    const std::uint16_t classId = msgClassOf(record);
    // SAMPLEREADER records of the LARGE_DATA type itself reach no handler. Other SAMPLEREADER
    // types go to handleSampleReaderLargeData, and every other class to handleOtherLargeData.
    if (classId != MSG_CLASS_SAMPLEREADER) {
        handleOtherLargeData(record);
    } else if (msgTypeOf(record) != SAMPLEREADER_MSG_TYPE_LARGE_DATA) {
        handleSampleReaderLargeData(record);
    }
}

void KwMsg::dispatchVariableMessage(VarMsg& msg) {
    const std::uint16_t typeId = msg.typeId();
    const bool quiet = !msg.hasPayload();  // a message without atoms has none to look up
    // Missing atoms read as empty: an index past walkedAtoms, an atom() without a value, or a
    // message without payload.
    auto atomOf = [&](std::size_t i) -> std::span<const std::uint8_t> {
        if (quiet || i >= msg.walkedAtoms()) return {};
        return msg.atom(i).value_or(std::span<const std::uint8_t>{});
    };
    auto textOf = [&](std::size_t i) {
        const auto a = atomOf(i);
        // The text is built from every byte of the atom, including any zero bytes inside it.
        return std::string(reinterpret_cast<const char*>(a.data()), a.size());
    };
    switch (msg.classId()) {
        case MSG_CLASS_CHANNEL:
            if (typeId == 199) {
                // Works on a copy of atom 0 whose bytes 16-19 are cleared when it has at least 20
                // bytes; a shorter atom is passed unchanged.
                std::vector<std::uint8_t> first(atomOf(0).begin(), atomOf(0).end());
                if (first.size() >= 20) std::fill(first.begin() + 16, first.begin() + 20, 0);
                handleChannelVariable(typeId, msg, textOf(1), first);
            } else {
                handleChannelVariable(typeId, msg, {}, {});
            }
            break;
        case MSG_CLASS_DATABASE:
            // Type 15 reaches no handler; releaseAtoms still runs after the switch.
            if (typeId == 15) break;
            if (typeId == 18 && msg.walkedAtoms() > 1) {
                LibraryOutput::diagnostic("getting metadata");
            }
            if (typeId == 14 || typeId == 16 || typeId == 17 || typeId == 18) {
                // Types 14, 17 and 18 get atom 0 and atom 1 as text, and 16 gets atom 0 with empty
                // text. The string_view handed over refers to a temporary string that lives only
                // until the call returns.
                handleDatabaseVariable(typeId, msg, atomOf(0), typeId == 16 ? "" : textOf(1));
            } else {
                handleDatabaseVariable(typeId, msg, {}, {});
            }
            break;
        case MSG_CLASS_CLIENT_NOTICE:
            if (typeId == 2) {
                LibraryOutput::diagnostic("A: rcved client notice");
                // Type 2 gets atom 0 and atom 1 as text; other types get only the message.
                handleClientNoticeVariable(typeId, msg, atomOf(0), textOf(1));
            } else {
                handleClientNoticeVariable(typeId, msg, {}, {});
            }
            break;
        case MSG_CLASS_CONFIG_ENTITY: {
            // Types 0, 12, 13 and above 17 take the other path. Types 1-11 and 14-17 get atoms by
            // type: 1, 3 and 16 get three atoms, 2, 4, 6 and 11 only atom 0, and the rest atoms 0
            // and 1.
            if (typeId == 0 || typeId == 12 || typeId == 13 || typeId > 17) {
                handleConfigEntityOther(msg);
                break;
            }
            if (typeId == 9)
                LibraryOutput::diagnostic("CONFIG_ENTITY_MSG_TYPE_CONFIG_ENTITY_GET_RSP");
            if (typeId == 15) {
                LibraryOutput::diagnostic("CONFIG_ENTITY_MSG_TYPE_CONFIG_ENTITY_GETALL_RSP");
            }
            if (typeId == 17) {
                LibraryOutput::diagnostic("CONFIG_ENTITY_MSG_TYPE_CONFIG_ENTITY_SEARCH_RSP");
            }
            const bool three = typeId == 1 || typeId == 3 || typeId == 16;
            const bool one = typeId == 2 || typeId == 4 || typeId == 6 || typeId == 11;
            handleConfigEntityVariable(typeId, msg, atomOf(0),
                                       one ? std::span<const std::uint8_t>{} : atomOf(1),
                                       three ? atomOf(2) : std::span<const std::uint8_t>{});
            break;
        }
        case MSG_CLASS_VARIABLE_DATA:
            handleVariableData(msg);
            break;
        default:
            handleVariableOtherClass(msg);
            break;
    }
    // Runs after every branch, once the handler has returned.
    msg.releaseAtoms();
}

void KwMsg::handleChannelVariable(std::uint16_t, const VarMsg& msg, std::string_view,
                                  std::span<const std::uint8_t>) {
    // The variable-message defaults pass the message header on to unhandledDataMessage.
    unhandledDataMessage(msg.header());
}
void KwMsg::handleDatabaseVariable(std::uint16_t, const VarMsg& msg, std::span<const std::uint8_t>,
                                   std::string_view) {
    unhandledDataMessage(msg.header());
}
void KwMsg::handleClientNoticeVariable(std::uint16_t, const VarMsg& msg,
                                       std::span<const std::uint8_t>, std::string_view) {
    unhandledDataMessage(msg.header());
}
void KwMsg::handleConfigEntityVariable(std::uint16_t, const VarMsg& msg,
                                       std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                       std::span<const std::uint8_t>) {
    unhandledDataMessage(msg.header());
}
void KwMsg::handleConfigEntityOther(const VarMsg& msg) { unhandledDataMessage(msg.header()); }
void KwMsg::handleVariableData(const VarMsg& msg) { unhandledDataMessage(msg.header()); }
void KwMsg::handleVariableOtherClass(const VarMsg& msg) { unhandledDataMessage(msg.header()); }

// Both fallbacks do nothing here.
void KwMsg::unhandledMessage(In) {}
void KwMsg::unhandledDataMessage(In) {}

// Each named default passes the message on to unhandledMessage.
void KwMsg::handleLoginRequest(In msg) { unhandledMessage(msg); }
void KwMsg::handleLoginResponse(In msg) { unhandledMessage(msg); }
void KwMsg::handleGeneric12(In msg) { unhandledMessage(msg); }
void KwMsg::handleSessionEnded(In msg) { unhandledMessage(msg); }
void KwMsg::handleNotice(In msg) { unhandledMessage(msg); }
void KwMsg::handleNoticeClear(In msg) { unhandledMessage(msg); }
void KwMsg::handleCallMetadata(In msg) { unhandledMessage(msg); }
void KwMsg::handleIndexByTime(In msg) { unhandledMessage(msg); }
void KwMsg::handleConfigChangeNotice(In msg) { unhandledMessage(msg); }
void KwMsg::handleCallStart(In msg) { unhandledMessage(msg); }
void KwMsg::handleCallStop(In msg) { unhandledMessage(msg); }
void KwMsg::handleFilePart(In msg) { unhandledMessage(msg); }
void KwMsg::handleTokens(In msg) { unhandledMessage(msg); }
void KwMsg::handlePing(In msg) { unhandledMessage(msg); }
void KwMsg::handlePingResponse(In msg) { unhandledMessage(msg); }
void KwMsg::handleCallStartRequest(In msg) { unhandledMessage(msg); }
void KwMsg::handleCallStopRequest(In msg) { unhandledMessage(msg); }
void KwMsg::handleLog(In msg) { unhandledMessage(msg); }
void KwMsg::handleMetrics(In msg) { unhandledMessage(msg); }
void KwMsg::handleConfig(In msg) { unhandledMessage(msg); }
void KwMsg::handleClaimRequest(In msg) { unhandledMessage(msg); }
void KwMsg::handleReclaimRequest(In msg) { unhandledMessage(msg); }
void KwMsg::handleClaimResponse(In msg) { unhandledMessage(msg); }
void KwMsg::handleSessionEvent(In msg) { unhandledMessage(msg); }
void KwMsg::handleUser(In msg) { unhandledMessage(msg); }
void KwMsg::handleMessage(std::uint16_t, std::uint16_t, In msg) { unhandledMessage(msg); }
void KwMsg::handleUnknownType(std::uint16_t, In msg) { unhandledMessage(msg); }
void KwMsg::handleProxy(In msg) { unhandledMessage(msg); }
// These defaults do nothing and do not reach unhandledMessage.
void KwMsg::handleUnknownClass(In) {}
void KwMsg::handleSampleReader16(In) {}
void KwMsg::handleSampleData(In) {}
void KwMsg::handleSampleReaderData(std::uint16_t, In) {}
void KwMsg::handleCallData(std::uint16_t, In) {}
void KwMsg::handleDataRecordComplete(In) {}
void KwMsg::handleSampleReaderLargeData(In) {}
void KwMsg::handleOtherLargeData(In) {}

}  // namespace kw
