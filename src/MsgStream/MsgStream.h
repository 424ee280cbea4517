// The backlog of screen data between the RFB client and the recorder: frames go in as the helper
// delivers them, grouped into calls; data blocks come out when the recorder connection can take
// them. One per service run, made by the runtime controller and shared (shared pointers) with the
// recorder agent and each RFB connection; used on the service thread only.
#pragma once

#include <list>
#include <memory>

#include "MsgStream/Call.h"
#include "VncAgent/FrameSink.h"
#include "common/KWDateTime.h"

class MsgStreamConnection;
class MsgStreamHost;

class MsgStream : public FrameSink {
public:
    explicit MsgStream(MsgStreamHost& host);
    ~MsgStream() override;
    MsgStream(const MsgStream&) = delete;
    MsgStream& operator=(const MsgStream&) = delete;

    // Appends the frame to the open call, opening one when there is none; discards and counts it
    // while dropping.
    void push(std::shared_ptr<Frame> frame) override;
    bool hasActiveCall() const override;
    void setDropping(bool dropping) { m_dropping = dropping; }
    bool dropping() const { return m_dropping; }
    // Blocks not yet sent over all calls; also kept in the counters.
    int dataBlocksPending();
    // Some call still holds a frame with blocks to send (cheaper than counting them).
    bool blocksWaiting() const;
    // Drains the calls as far as the connection allows: stopped calls to their end, the open one
    // by at most Call::kBlocksPerPass blocks. ClientNotConnectedPushBack passes through.
    int sendPending(MsgStreamConnection& connection);
    // The time of the oldest unsent frame, or now when there is no call.
    kw::KWDateTime oldestFrameTime() const;
    void stopCurrentCall();
    // The helper's next update is to be a full one.
    void requestKeyFrame();

    const std::list<std::shared_ptr<Call>>& calls() const { return m_calls; }

private:
    MsgStreamHost& m_host;
    std::list<std::shared_ptr<Call>> m_calls;
    bool m_dropping = false;
};
