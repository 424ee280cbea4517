#include "MsgStream/MsgStream.h"

#include <algorithm>

#include "Control/PerformanceCounters.h"
#include "MsgStream/MsgStreamConnection.h"
#include "MsgStream/MsgStreamHost.h"
#include "common/KwMsgResult.h"

namespace {

PerformanceCounters& counters() { return PerformanceCounters::instance(); }

// The one name of the count of calls in the stream, set by each send pass and reset at the end.
constexpr const char* kPendingCalls = "MsgStream.PendingCalls";

}  // namespace

MsgStream::MsgStream(MsgStreamHost& host) : m_host(host) {}

MsgStream::~MsgStream() { counters().set(0, kPendingCalls); }

void MsgStream::push(std::shared_ptr<Frame> frame) {
    if (m_dropping) {
        counters().add(1, "MsgStream.DroppedFrames");
        return;
    }
    if (m_calls.empty() || m_calls.back()->stopped()) {
        m_calls.push_back(std::make_shared<Call>(m_host));
    }
    m_calls.back()->addFrame(std::move(frame));
}

bool MsgStream::hasActiveCall() const { return !m_calls.empty() && !m_calls.back()->stopped(); }

int MsgStream::dataBlocksPending() {
    int pending = 0;
    for (const auto& call : m_calls) pending += call->pendingDataBlocks();
    counters().set(pending, "MsgStream.DataBlocksPending");
    const std::int32_t highest = counters().add(0, "MsgStream.MaxDataBlocksPending");
    counters().set(std::max(highest, pending), "MsgStream.MaxDataBlocksPending");
    return pending;
}

bool MsgStream::blocksWaiting() const {
    return std::any_of(m_calls.begin(), m_calls.end(),
                       [](const auto& call) { return call->frameCount() != 0; });
}

int MsgStream::sendPending(MsgStreamConnection& connection) {
    counters().set(static_cast<std::int32_t>(m_calls.size()), kPendingCalls);
    int result = kw::KWMSG_SUCCESS;
    while (!m_calls.empty()) {
        Call& call = *m_calls.front();
        result = call.send(connection);
        if (result == MsgStreamConnection::SEND_CALL_FINISHED) {
            m_calls.pop_front();
        } else if (result != kw::KWMSG_SUCCESS || !call.stopped()) {
            return result;
        }
    }
    return result;
}

kw::KWDateTime MsgStream::oldestFrameTime() const {
    if (m_calls.empty()) {
        kw::KWDateTime now;
        now.nowUtc();
        return now;
    }
    return m_calls.front()->oldestFrameTime();
}

void MsgStream::stopCurrentCall() {
    if (!m_calls.empty()) m_calls.back()->stop();
}

void MsgStream::requestKeyFrame() { m_host.requestKeyFrame(); }
