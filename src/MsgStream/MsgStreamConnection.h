// What frames and calls need of the recorder connection to send: its lock, its message model (own
// id and sequence counter) and its send operations with their result codes. The recorder agent
// hands the connection of the moment to the stream through it; tests give a scripted fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "common/KwMsg.h"
#include "common/KwMsgCom.h"

class MsgStreamConnection {
public:
    // Engine send results beside the library's KWMSG codes.
    static constexpr int SEND_CALL_FINISHED = 1000;
    static constexpr int SEND_NO_TOKENS = 1001;
    static constexpr int SEND_NO_TIME_DELTA = 1002;

    virtual ~MsgStreamConnection() = default;

    // Held from the numbering of a message to the end of its write.
    virtual std::recursive_mutex& connectionLock() = 0;
    virtual kw::KwMsg& messageModel() = 0;
    // The most data blocks handed over at once: what the transport sends in one run.
    static constexpr std::size_t kMaxRun = kw::KwMsgCom::kMaxDataRun;

    // 1102-byte data blocks whose headers are complete, sent in order until one is refused (its
    // code) or only queued (KWMSG_WOULD_BLOCK); written counts those that left or were queued.
    // KWMSG_SUCCESS with fewer written: the rest were not tried (at most kMaxRun are).
    virtual int writeDataBlocks(std::span<const std::span<std::uint8_t>> blocks,
                                std::size_t& written) = 0;
    virtual int sendMessage(std::span<std::uint8_t> message) = 0;
    // Numbers and fills a call-start message, moving the time into recorder time.
    virtual void buildCallStart(std::span<std::uint8_t> message, std::uint32_t seconds,
                                std::uint32_t milliseconds) = 0;
};
