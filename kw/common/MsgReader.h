// Field readers of the received messages this system acts on. Every read stays within the
// message's bytes and its field: a text ends at its first zero byte or at the end of its field,
// a length from the peer is capped to its field before it names bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/KwMsg.h"

namespace kw {

struct LoginRequest {
    std::string userName, password, protocolVersion, clientName, channelIdentity, clientVersion;
    std::uint8_t flag = 0;
    std::uint32_t clientType = 0;
};
struct LoginResponse {
    std::string protocolVersion, responderName, reason;
    std::int32_t result = 0;
    std::int32_t count = 0;
};
struct ClaimRequest {
    std::string channelName;
    std::uint32_t detectType = 0, maxCallDuration = 0, inactivityTimeout = 0;
};
struct ReclaimRequest {
    std::int32_t channel = 0;
    std::string legacySerial;
};
struct ClaimResponse {
    bool success = false;
    std::string claimId, text;
};
struct FilePart {
    std::int32_t length = 0;  // as sent; data holds at most 1000 bytes, never more than sent
    std::uint32_t index = 0, count = 0;
    std::vector<std::uint8_t> data;
};
struct ConfigChangeNotice {
    std::uint16_t code = 0;
    std::string id, text;
    std::uint32_t value = 0;
};
struct SessionEvent {
    std::uint16_t code = 0;
    std::uint32_t time = 0;
    std::string text;
};
struct CallStart {
    std::uint32_t seconds = 0, milliseconds = 0;
};
struct LogText {
    std::string level, text;
};
struct Notice {
    std::uint16_t code = 0;
    std::string channelId, clientName, userName;
    std::uint16_t tags[4] = {};
    std::string texts[4];
};

class MsgReader {
public:
    using In = std::span<const std::uint8_t>;
    static LoginRequest loginRequest(In msg);
    static LoginResponse loginResponse(In msg);
    static ClaimRequest claimRequest(In msg);
    static ReclaimRequest reclaimRequest(In msg);
    static ClaimResponse claimResponse(In msg);
    static FilePart filePart(In msg);
    static ConfigChangeNotice configChangeNotice(In msg);
    static RecorderConfig config(In msg);
    static SessionEvent sessionEvent(In msg);
    static CallStart callStart(In msg);
    static std::uint32_t callStopBlocks(In msg);
    static std::int16_t tokens(In msg);
    static std::uint32_t pingTime(In msg);
    static std::uint32_t pingResponseTime(In msg);  // the time at 27
    static LogText log(In msg);
    static std::string metrics(In msg);
    static Notice notice(In msg);
    // The call metadata's bytes, at most 1024 and never past the message.
    static std::vector<std::uint8_t> callMetadata(In msg);
    // The user message: announced flag and name.
    static std::pair<bool, std::string> user(In msg);
};

}  // namespace kw
