// The message side of every recorder endpoint: the identity stamped into the messages it builds
// (own id, message counter, protocol version, client and user name), the builders of the
// catalogued messages, and the virtual handlers a receiver overrides, reached through the
// dispatchers. Builders write into a buffer the caller owns and never past its end: a buffer
// shorter than the message is refused (false, nothing written).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/KWDateTime.h"
#include "common/MsgId.h"
#include "common/MsgTypes.h"
#include "common/VarMsg.h"

namespace kw {

// The payload of REMOTE_GATEWAY_MSG_TYPE_CONFIG, with the short names of its log line.
struct RecorderConfig {
    std::uint16_t value22 = 0;
    std::uint16_t det = 0;
    std::uint32_t mxd = 0;
    std::uint16_t ito = 0;
    std::uint8_t value32 = 0;
    std::uint32_t bpp = 0;
    std::uint32_t fps = 0;
    std::uint32_t spk = 0;
    std::uint8_t rwa = 0;
    std::uint32_t enc = 0;
    std::uint8_t ntp = 0;
    std::uint32_t bwl = 0;
};

class KwMsg {
public:
    using Msg = std::span<std::uint8_t>;
    using In = std::span<const std::uint8_t>;
    // Optional tagged texts of a notice: absent ones are std::nullopt.
    using NoticeTexts = std::array<std::optional<std::string_view>, 4>;

    KwMsg();
    explicit KwMsg(std::int16_t ownId);
    virtual ~KwMsg();
    KwMsg(const KwMsg&) = delete;
    KwMsg& operator=(const KwMsg&) = delete;

    // A negative id prints "bad id id=%i" and is set all the same.
    void setOwnId(std::int16_t id);
    std::int16_t ownId() const { return m_ownId; }
    std::uint16_t seqNum() const { return m_seqNum; }
    // Takes the next sequence number (wrapping) for a message numbered outside the builders.
    std::uint16_t nextSeqNum() { return m_seqNum++; }
    // Gives back the last n numbers taken, for messages numbered ahead that were never tried.
    void returnSeqNums(std::uint16_t n) { m_seqNum = static_cast<std::uint16_t>(m_seqNum - n); }
    const MsgId& msgId() const { return m_msgId; }
    std::string protocolVersion() const;
    std::string clientName() const;
    std::string userName() const;
    std::string name() const;
    void resetProtocolVersion();
    void resetName();

    // Header writers.
    bool buildHeader(Msg msg, std::uint32_t msgLength);
    bool buildConfigChangeHeader(Msg msg, std::uint16_t typeId, std::uint32_t payloadLength);
    // Any catalogued type: its header and a zeroed payload (DISTRIBUTED 7 without data).
    bool buildCatalogued(Msg msg, std::uint16_t classId, std::uint16_t typeId);

    // GENERIC.
    bool buildLoginRequest(Msg msg, std::string_view protocolVersion, std::uint8_t flag,
                           std::string_view clientName, std::string_view userName,
                           std::string_view password, std::string_view channelIdentity,
                           std::uint32_t clientType, std::string_view clientVersion);
    bool buildLoginResponse(Msg msg, std::int32_t result, std::string_view protocolVersion,
                            std::string_view responderName);
    bool buildGeneric12(Msg msg, std::uint32_t value, std::string_view text);
    bool buildSecurityToken(Msg msg, std::uint32_t value, std::span<const std::uint8_t> token);

    // SYSLOG.
    bool buildNotice(Msg msg, std::uint16_t code, const NoticeTexts& texts);
    bool buildNotice(Msg msg, std::uint16_t code, std::string_view channelId,
                     const NoticeTexts& texts);
    bool buildNoticeClear(Msg msg, std::uint8_t first, std::uint8_t second);
    bool buildNoticeClear(Msg msg, std::uint32_t selector, std::uint8_t first, std::uint8_t second);
    bool buildNoticeClear(Msg msg, std::span<const std::uint8_t, 16> channelId);

    // CHANNEL.
    bool buildCallMetadata(Msg msg, std::span<const std::uint8_t> data, std::int32_t length);

    // SAMPLEREADER: the data message (msg of at least the 1102 bytes that travel) and the
    // large-data message (msg of at least its 10342 bytes). The data message's block fields from
    // 22 to 1045 are the caller's.
    bool buildSampleData(Msg msg, const MsgId& id, std::uint32_t value);
    bool buildLargeData(Msg msg, std::uint16_t value22, std::string_view text,
                        std::uint32_t value10328, std::uint32_t value10332,
                        std::uint32_t value10336, std::uint16_t value10340);

    // CONFIG_CHANGE 5, in its three forms.
    bool buildConfigChangeNotice(Msg msg);
    bool buildConfigChangeNotice(Msg msg, std::uint16_t code, const MsgId& id,
                                 std::string_view text, std::uint32_t value);
    bool buildConfigChangeNotice(Msg msg, std::uint16_t code, std::uint32_t value);

    // REMOTE_GATEWAY.
    bool buildCallStart(Msg msg, std::uint32_t seconds, std::uint32_t milliseconds);
    bool buildCallStop(Msg msg, std::uint32_t blocks);
    bool buildFilePart(Msg msg, const MsgId& fileId, std::span<const std::uint8_t> data,
                       std::int32_t length, std::uint32_t index, std::uint32_t count);
    bool buildTokens(Msg msg, std::uint16_t value, std::int16_t tokens);
    bool buildPing(Msg msg, std::uint32_t recorderTime);
    bool buildPingResponse(Msg msg, std::uint32_t pingTime, std::uint32_t time);
    bool buildCallStartRequest(Msg msg, std::uint32_t value, std::uint8_t b26, std::uint8_t b27);
    bool buildCallStopRequest(Msg msg, std::uint32_t value);
    bool buildLogText(Msg msg, std::string_view level, std::string_view text);
    bool buildMetricsText(Msg msg, std::string_view text);
    bool buildConfig(Msg msg, const RecorderConfig& config);
    bool buildClaimRequest(Msg msg, std::string_view channelName, std::uint32_t detectType,
                           std::uint32_t maxCallDuration, std::uint32_t inactivityTimeout);
    bool buildReclaimRequest(Msg msg, std::int32_t channel, std::string_view legacySerial);
    bool buildClaimResponse(Msg msg, bool success, std::string_view claimId, std::string_view text);
    bool buildSessionEvent(Msg msg, std::uint16_t code, std::uint32_t time, std::string_view text);
    bool buildUserNotice(Msg msg, bool announced, std::string_view userName);

    // DISTRIBUTED 7: msgLength 62 plus the data length (at most 1024).
    bool buildDistributed7(Msg msg, const MsgId& first, const MsgId& second,
                           std::span<const std::uint8_t> data, std::int32_t length,
                           std::uint16_t value58, std::uint16_t value60);

    // The 54-byte header of a variable message (no atoms yet: msgLength 54).
    bool buildVarMsgHeader(Msg msg, std::uint16_t classId, std::uint16_t typeId, const MsgId& id);

    // Proxy wrapping of a built message.
    static bool wrapForProxy(Msg msg, std::uint32_t value);
    static bool unwrapProxy(Msg msg);

    // Dispatch of received records (message, 1102-byte data, 10342-byte large data).
    virtual void dispatchMessage(In msg);
    virtual void dispatchDataMessage(In record);
    virtual void dispatchLargeDataMessage(In record);

    // Defaults: every fixed-message handler ends in unhandledMessage; both do nothing.
    virtual void unhandledMessage(In msg);
    virtual void unhandledDataMessage(In msg);

    // Handlers of the messages this system exchanges with the recorder, and a few more by name.
    virtual void handleLoginRequest(In msg);        // GENERIC 0
    virtual void handleLoginResponse(In msg);       // GENERIC 1
    virtual void handleGeneric12(In msg);           // GENERIC 12
    virtual void handleSessionEnded(In msg);        // GENERIC 15
    virtual void handleNotice(In msg);              // SYSLOG 2
    virtual void handleNoticeClear(In msg);         // SYSLOG 3
    virtual void handleCallMetadata(In msg);        // CHANNEL 195
    virtual void handleIndexByTime(In msg);         // SAMPLEREADER 56
    virtual void handleConfigChangeNotice(In msg);  // CONFIG_CHANGE 5
    virtual void handleCallStart(In msg);           // REMOTE_GATEWAY 2
    virtual void handleCallStop(In msg);            // 3
    virtual void handleFilePart(In msg);            // 4
    virtual void handleTokens(In msg);              // 5
    virtual void handlePing(In msg);                // 7
    virtual void handlePingResponse(In msg);        // 8
    virtual void handleCallStartRequest(In msg);    // 10
    virtual void handleCallStopRequest(In msg);     // 11
    virtual void handleLog(In msg);                 // 12
    virtual void handleMetrics(In msg);             // 13
    virtual void handleConfig(In msg);              // 14
    virtual void handleClaimRequest(In msg);        // 15
    virtual void handleReclaimRequest(In msg);      // 16
    virtual void handleClaimResponse(In msg);       // 17
    virtual void handleSessionEvent(In msg);        // 18
    virtual void handleUser(In msg);                // 19
    // Every other type that has a case in its class (SAMPLEREADER 45 arrives as DATABASE 3).
    virtual void handleMessage(std::uint16_t classId, std::uint16_t typeId, In msg);
    // A type without a case in its class (not for CONFIG_CHANGE, which drops it).
    virtual void handleUnknownType(std::uint16_t classId, In msg);
    virtual void handleProxy(In msg);
    // Do nothing by default.
    virtual void handleUnknownClass(In msg);
    virtual void handleSampleReader16(In msg);

    // Data records: SAMPLEREADER first (type 4 by name), then CALL_DATA, then completion.
    virtual void handleSampleData(In record);  // SAMPLEREADER 4, the screen data
    virtual void handleSampleReaderData(std::uint16_t typeId, In record);  // 7, 41, others
    virtual void handleCallData(std::uint16_t typeId, In record);
    virtual void handleDataRecordComplete(In record);
    // Large-data records.
    virtual void handleSampleReaderLargeData(In record);
    virtual void handleOtherLargeData(In record);

    // Variable messages: routed by class, then the atom block is released. The handlers get the
    // atoms their type carries (missing atoms are empty); all default to unhandledDataMessage.
    virtual void dispatchVariableMessage(VarMsg& msg);
    // CHANNEL: type 199 gets atom 1 as text and atom 0 with its bytes 16 to 19 zeroed.
    virtual void handleChannelVariable(std::uint16_t typeId, const VarMsg& msg,
                                       std::string_view text, std::span<const std::uint8_t> atom0);
    // DATABASE 14, 16, 17, 18 and others (15 reaches nothing); CLIENT_NOTICE 2 and others.
    virtual void handleDatabaseVariable(std::uint16_t typeId, const VarMsg& msg,
                                        std::span<const std::uint8_t> atom0, std::string_view text);
    virtual void handleClientNoticeVariable(std::uint16_t typeId, const VarMsg& msg,
                                            std::span<const std::uint8_t> atom0,
                                            std::string_view text);
    // CONFIG_ENTITY types with atoms 0 to 2 (those the type does not carry are empty); types
    // 0, 12, 13 and above 17 reach handleConfigEntityOther.
    virtual void handleConfigEntityVariable(std::uint16_t typeId, const VarMsg& msg,
                                            std::span<const std::uint8_t> atom0,
                                            std::span<const std::uint8_t> atom1,
                                            std::span<const std::uint8_t> atom2);
    virtual void handleConfigEntityOther(const VarMsg& msg);
    virtual void handleVariableData(const VarMsg& msg);
    virtual void handleVariableOtherClass(const VarMsg& msg);

private:
    bool begin(Msg msg, std::uint32_t msgLength, std::uint16_t classId, std::uint16_t typeId);
    bool beginZeroed(Msg msg, std::uint32_t msgLength, std::uint16_t classId, std::uint16_t typeId);
    static void setText(std::array<char, 32>& field, std::string_view text);
    void routeType(std::uint16_t classId, std::uint16_t typeId, In msg);

    MsgId m_msgId;
    std::int16_t m_ownId = -1;
    std::array<char, 32> m_protocolVersion{};
    std::array<char, 32> m_clientName{};
    std::array<char, 32> m_userName{};
    KWDateTime m_dateTime;
    std::uint16_t m_seqNum = 0;
    std::array<char, 256> m_name{};
    std::uint16_t m_nameLength = 0;
};

}  // namespace kw
