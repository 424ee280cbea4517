// The result codes of the messaging library (negative is a failure).
#pragma once

namespace kw {

enum KwMsgResult : int {
    KWMSG_TIMEOUT = -9,
    KWMSG_NOT_CONNECTED = -6,
    KWMSG_AUTHENT_FAIL = -5,
    KWMSG_VERSION_FAIL = -4,
    KWMSG_ERROR = -3,
    KWMSG_EBOARD_CLOSED = -2,
    KWMSG_EBADMAGIC = -1,
    KWMSG_WOULD_BLOCK = 0,
    KWMSG_SUCCESS = 1,
    KWMSG_BOARD_OPEN = 2,
    KWMSG_DATA_SUCCESS = 3,
    KWMSG_LARGE_SUCCESS = 4,
    KWMSG_VERSION_WARN = 5,
    KWMSG_VARIABLE_SUCCESS = 6,
};

}  // namespace kw
