// Transport records: the 16-byte header ahead of every record on a recorder socket, the record
// types, and the events the transport's receive operations report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/win32.h"

namespace kw {

enum RecordType : std::int32_t {
    RT_HELLO = 2,
    RT_CLIENT_ID = 3,
    RT_ID_REQUEST = 5,
    RT_ID_RELEASE = 6,
    RT_MSG = 50,
    RT_DATA = 51,
    RT_LARGE_DATA = 52,
    RT_VARIABLE_MSG = 53,
    // Stands for a record whose type on the wire reads like one of the receive events below: it
    // is an unknown record like any other, never an event.
    RT_UNKNOWN = 0x7FFFFFFF,
};

// Event types beside the record types.
enum TransportEventType : std::int32_t {
    EVENT_NOT_CONNECTED = -4,
    EVENT_ERROR = -3,
    EVENT_CLOSED = -2,
    EVENT_NOTHING = 0,
    EVENT_NEW_CONNECTION = 1,
};

constexpr std::size_t TRANSPORT_HEADER_SIZE = 16;
constexpr std::uint32_t TRANSPORT_MARKER = 0xFFFFFFFFu;
constexpr int MAX_CLIENTS = 512;
constexpr int PENDING_RING_SIZE = 500;
constexpr std::uint16_t RECORDER_PORT = 2023;
// Receive maxima of the record kinds read into fixed buffers.
constexpr std::uint32_t MAX_MSG_RECORD = 2910;
constexpr std::uint32_t MAX_DATA_RECORD = 1102;
constexpr std::uint32_t MAX_LARGE_DATA_RECORD = 10342;
// The largest payload of a record of an unknown type that is read past; a longer one closes the
// connection.
constexpr std::uint32_t MAX_UNKNOWN_RECORD = MAX_LARGE_DATA_RECORD;

struct TransportEvent {
    std::int32_t type = -1;
    std::int32_t clientId = MAX_CLIENTS;
    std::uint32_t length = 0;
    SOCKET socket = INVALID_SOCKET;
};

using TransportHeaderBytes = std::array<std::uint8_t, TRANSPORT_HEADER_SIZE>;

// {type, sender id, length, all ones}, little-endian.
TransportHeaderBytes makeTransportHeader(std::int32_t type, std::int32_t senderId,
                                         std::uint32_t length);

}  // namespace kw
