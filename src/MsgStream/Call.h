// One stretch of recording, from a start of recording to its stop: the frames recorded meanwhile,
// announced to the recorder by a call-start message before the first data block and closed by a
// call-stop message with the number of blocks sent once the call is stopped and empty. Held by the
// message stream (shared pointer) until everything of it has left.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "MsgStream/Frame.h"
#include "common/KWDateTime.h"
#include "logging/RepeatedLine.h"

class MsgStreamConnection;
class MsgStreamHost;

class Call {
public:
    // Data blocks of an open call sent per pass, so the loop gets back to the helper in between.
    static constexpr std::uint32_t kBlocksPerPass = 32;

    // Asks the host for a key frame: the first update of a call is a full one.
    explicit Call(MsgStreamHost& host);

    void addFrame(std::shared_ptr<Frame> frame);
    // One send pass: 1 (nothing more now), 0 (socket busy), SEND_CALL_FINISHED, or the code of
    // what was refused. Throws ClientNotConnectedPushBack when a message meets a closed connection.
    int send(MsgStreamConnection& connection);
    // Takes the stop time and the throttle percentage once; later calls do nothing.
    void stop();

    bool stopped() const { return m_stopTime.has_value(); }
    int pendingDataBlocks() const;
    kw::KWDateTime oldestFrameTime() const;

    int sendCallStart(const kw::KWDateTime& startTime, MsgStreamConnection& connection);
    int sendCallStop(std::uint32_t blocksWritten, MsgStreamConnection& connection);
    int sendCallMetadata(const std::string& key, const std::string& value,
                         MsgStreamConnection& connection);

    // The default text form of a double: six significant digits, no trailing zeros.
    static std::string formatValue(double value);

    const std::optional<kw::KWDateTime>& startTime() const { return m_startTime; }
    bool callStartSent() const { return m_callStartSent; }
    std::uint32_t blocksWritten() const { return m_blocksWritten; }
    double percentThrottled() const { return m_percentThrottled; }
    std::size_t frameCount() const { return m_frames.size(); }

private:
    // A message send that met a closed connection ends the pass by ClientNotConnectedPushBack.
    static void throwWhenClosed(int result);

    MsgStreamHost& m_host;
    std::optional<kw::KWDateTime> m_startTime;
    std::optional<kw::KWDateTime> m_stopTime;
    bool m_callStartSent = false;
    std::list<std::shared_ptr<Frame>> m_frames;
    std::uint32_t m_blocksWritten = 0;
    double m_percentThrottled = -1;
    // The call-start message refused pass after pass (no recorder time yet, no tokens, ...).
    RepeatedLine m_startFailures;
};
