// One connection of the service to the capture helper, as the runtime controller drives it: update
// requests at the controller's pace, frames moved into the message stream while recording, the idle
// probe, and an empty screen update when an active call has had no frame for 1.5 s. The controller
// makes a new one (shared pointer) for each helper (re)connect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VncAgent/FrameSink.h"
#include "VncAgent/RfbHost.h"
#include "VncAgent/RfbMsg.h"

class RfbConnection {
public:
    static constexpr std::int32_t kSilenceMs = 1500;

    // Connects and shakes hands; never fails: a failed handshake leaves the client not shaken.
    RfbConnection(std::shared_ptr<FrameSink> msgStream, RfbHost& host,
                  const std::string& hostName = RfbMsg::kDefaultHost,
                  const std::string& port = RfbMsg::kDefaultPort);

    void requestUpdate(bool full);
    // Moves everything the helper has sent into the message stream; exceptions of the protocol
    // client and the socket pass to the caller. With receive false the socket is known to hold
    // nothing new: only what was already taken from it is read, and no receive is made for that.
    void pump(bool recording, bool receive = true);
    void requestIdleTime();
    void requestKeyFrame() { m_fullPending = true; }

    bool hasRfbMsg() const { return m_rfbMsg != nullptr; }
    const std::shared_ptr<RfbMsg>& rfbMsg() const { return m_rfbMsg; }
    bool fullPending() const { return m_fullPending; }

private:
    bool m_fullPending = false;
    std::shared_ptr<RfbMsg> m_rfbMsg;
    std::shared_ptr<FrameSink> m_msgStream;
    std::uint64_t m_lastFrameTick = 0;
};
