// Message classes, the named message types and the fixed sizes of the recorder protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kw {

enum MsgClass : std::uint16_t {
    MSG_CLASS_NULL = 0,
    MSG_CLASS_GENERIC = 1,
    MSG_CLASS_SYSTEM = 2,
    MSG_CLASS_BOARD = 3,
    MSG_CLASS_CHANNEL = 4,
    MSG_CLASS_SYSLOG = 5,
    MSG_CLASS_DATABASE = 6,
    MSG_CLASS_SCRUTINIZER = 7,
    MSG_CLASS_SAMPLEREADER = 8,
    MSG_CLASS_ADMIN = 9,
    MSG_CLASS_ARCHIVE = 10,
    MSG_CLASS_CONFIG_CHANGE = 11,
    MSG_CLASS_REMOTE_GATEWAY = 12,
    MSG_CLASS_DISTRIBUTED = 13,
    MSG_CLASS_CALL_DATA = 14,
    MSG_CLASS_IOEVENT = 15,
    MSG_CLASS_CONFIG_ENTITY = 16,
    MSG_CLASS_VARIABLE_DATA = 17,
    MSG_CLASS_CLIENT_NOTICE = 18,
    MSG_CLASS_PROXY = 19,
};
constexpr int kMsgClassCount = 20;

// Types that have a name of their own.
enum : std::uint16_t {
    GENERIC_MSG_TYPE_LOGIN_REQ = 0,
    GENERIC_MSG_TYPE_LOGIN_RSP = 1,
    GENERIC_MSG_TYPE_12 = 12,
    GENERIC_MSG_TYPE_SECURITY_TOKEN = 14,
    GENERIC_MSG_TYPE_SESSION_ENDED = 15,
    CHANNEL_MSG_TYPE_CALL_METADATA = 195,
    SYSLOG_MSG_TYPE_NOTICE = 2,
    SYSLOG_MSG_TYPE_NOTICE_CLEAR = 3,
    SAMPLEREADER_MSG_TYPE_DATA = 4,
    SAMPLEREADER_MSG_TYPE_LARGE_DATA = 17,
    SAMPLEREADER_MSG_TYPE_INDEX_BY_TIME = 56,
    CONFIG_CHANGE_MSG_TYPE_NOTICE = 5,
    REMOTE_GATEWAY_MSG_TYPE_CALL_START = 2,
    REMOTE_GATEWAY_MSG_TYPE_CALL_STOP = 3,
    REMOTE_GATEWAY_MSG_TYPE_FILE_PART = 4,
    REMOTE_GATEWAY_MSG_TYPE_TOKENS = 5,
    REMOTE_GATEWAY_MSG_TYPE_PING = 7,
    REMOTE_GATEWAY_MSG_TYPE_PING_RSP = 8,
    REMOTE_GATEWAY_MSG_TYPE_CALL_START_REQ = 10,
    REMOTE_GATEWAY_MSG_TYPE_CALL_STOP_REQ = 11,
    REMOTE_GATEWAY_MSG_TYPE_LOG = 12,
    REMOTE_GATEWAY_MSG_TYPE_METRICS = 13,
    REMOTE_GATEWAY_MSG_TYPE_CONFIG = 14,
    REMOTE_GATEWAY_MSG_TYPE_CLAIM_REQ = 15,
    REMOTE_GATEWAY_MSG_TYPE_RECLAIM_REQ = 16,
    REMOTE_GATEWAY_MSG_TYPE_CLAIM_RSP = 17,
    REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT = 18,
    REMOTE_GATEWAY_MSG_TYPE_USER = 19,
};

// The largest message in a message record, the length the data messages declare, and the size of
// the buffers callers give the builders.
constexpr std::size_t MAX_MSG_SIZE = 2910;
// A data record: the first bytes of a data message that travel.
constexpr std::size_t MSG_DATA_SIZE = 1102;
// A large-data record.
constexpr std::size_t MSG_LARGE_DATA_SIZE = 10342;

}  // namespace kw
