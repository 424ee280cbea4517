// The recorder agent: stands between the recording engine and the recorder connection. It hooks
// the connection up to the controller through callbacks, lets it read the recorder's messages,
// and when the recorder socket can take data sends the session events waiting for the recorder,
// then drains the message stream. One per service run, owned (shared pointer) by the runtime
// controller side; used on the service thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "Control/SessionEvent.h"
#include "KwAgent/ClientNotConnectedPushBack.h"
#include "common/KWDateTime.h"
#include "logging/RepeatedLine.h"

class KWConnection;
class KwAgentHost;
class MsgStream;
class UpgradeDownload;

class KwAgent {
public:
    using ClientNotConnectedPushBack = ::ClientNotConnectedPushBack;

    // Longest event text that reaches the recorder.
    static constexpr std::size_t kMaxEventText = 255;

    explicit KwAgent(KwAgentHost& host);
    // Takes the callbacks back out of the connection, which may outlive the agent.
    virtual ~KwAgent();
    KwAgent(const KwAgent&) = delete;
    KwAgent& operator=(const KwAgent&) = delete;

    void setMsgStream(std::shared_ptr<MsgStream> stream);
    // The receiver of upgrade packages the recorder sends as file parts (none: parts are dropped).
    void setUpgradeDownload(std::unique_ptr<UpgradeDownload> upgrade);
    // Keeps the connection (the same one serves every reconnect) and installs the callbacks.
    void attach(std::shared_ptr<KWConnection> connection);

    // The recorder socket is readable: receive, and notice a connection lost meanwhile.
    void onReadable();
    // The recorder socket is writable: session events first, then screen data. The send result
    // (KWMSG codes, SEND_NO_TOKENS, SEND_NO_TIME_DELTA, SEND_CALL_FINISHED).
    int onWritable();
    // Drains the message stream; a connection found closed there is ended here (result 1).
    int sendPendingCalls();
    // The message stream still holds data blocks to send.
    bool blocksWaiting() const;
    // Asks for a full update when the stream holds a call, so the recorder gets a whole picture.
    void forceKeyFrame();
    void queueSessionEvent(SessionEvent event);
    // The time of the oldest unsent frame, with which the connection answers a ping.
    kw::KWDateTime streamTimeQuery() const;

    // The event's name for the log; empty for codes without one.
    static const char* sessionEventName(std::uint16_t code);

    const std::list<SessionEvent>& sessionEvents() const { return m_sessionEvents; }

private:
    class ConnectionSender;

    // Builds and sends one event: 1 sent, 0 queued behind a busy socket, else a refusal.
    int sendSessionEvent(const SessionEvent& event);
    void installCallbacks();
    void removeCallbacks();

    KwAgentHost& m_host;
    std::shared_ptr<MsgStream> m_msgStream;
    std::shared_ptr<KWConnection> m_connection;
    std::unique_ptr<ConnectionSender> m_sender;
    std::list<SessionEvent> m_sessionEvents;
    RepeatedLine m_eventRetries;
    std::unique_ptr<UpgradeDownload> m_upgrade;
};
