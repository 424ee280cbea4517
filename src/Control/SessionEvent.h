// A notice to the recorder about the workstation or the service itself (a logon, a lock, a gap in
// the service's running, ...). The runtime controller queues them and hands them one per loop pass
// to the recorder side, which keeps each until it is sent.
#pragma once

#include <cstdint>
#include <string>

enum SessionEventCode : std::uint16_t {
    SESSION_EVENT_NONE = 0,
    SESSION_EVENT_LOGON = 1,
    SESSION_EVENT_CONSOLE_CONNECT = 2,
    SESSION_EVENT_LOGOFF = 3,
    SESSION_EVENT_CONSOLE_DISCONNECT = 4,
    SESSION_EVENT_REMOTE_CONNECT = 5,
    SESSION_EVENT_REMOTE_DISCONNECT = 6,
    SESSION_EVENT_DROPPING_DATA = 7,
    SESSION_EVENT_RECORDER_CONNECT = 8,
    SESSION_EVENT_RECORDER_DISCONNECT = 9,
    SESSION_EVENT_NO_DROP = 10,
    SESSION_EVENT_CLIENT_SHUTDOWN = 11,
    SESSION_EVENT_CLIENT_SUSPEND = 12,
    SESSION_EVENT_CLIENT_RESUME = 13,
    SESSION_EVENT_LOCK = 14,
    SESSION_EVENT_UNLOCK = 15,
    SESSION_EVENT_SERVICE_INTERRUPTED = 18,
    SESSION_INVALID = 19,
};

struct SessionEvent {
    std::uint16_t code = SESSION_EVENT_NONE;
    std::string text;
    // Recorder time of queueing: milliseconds since 1 January 1989 UTC.
    std::uint64_t time = 0;
};
