#include "KwAgent/KwAgent.h"

#include <mutex>
#include <vector>

#include "Control/PerformanceCounters.h"
#include "KwAgent/KWConnection.h"
#include "KwAgent/KwAgentHost.h"
#include "KwAgent/UpgradeDownload.h"
#include "MsgStream/MsgStream.h"
#include "MsgStream/MsgStreamConnection.h"
#include "common/KwMsgResult.h"
#include "common/MsgTypes.h"
#include "logging/FileLog.h"

namespace {

// The connection's select time-out once the agent has it: the wait for the login response (a
// receive pass, which never waits, sets it to 0).
constexpr int kSelectTimeoutMs = 1000;

}  // namespace

// The recorder connection as the message stream sees it.
class KwAgent::ConnectionSender : public MsgStreamConnection {
public:
    explicit ConnectionSender(KWConnection& connection) : m_connection(connection) {}

    std::recursive_mutex& connectionLock() override { return m_connection.connectionLock(); }
    kw::KwMsg& messageModel() override { return m_connection; }
    int writeDataBlocks(std::span<const std::span<std::uint8_t>> blocks,
                        std::size_t& written) override {
        return m_connection.writeDataBlocks(blocks, written);
    }
    int sendMessage(std::span<std::uint8_t> message) override {
        return m_connection.sendMessage(message);
    }
    void buildCallStart(std::span<std::uint8_t> message, std::uint32_t seconds,
                        std::uint32_t milliseconds) override {
        m_connection.buildCallStart(message, seconds, milliseconds);
    }

private:
    KWConnection& m_connection;
};

KwAgent::KwAgent(KwAgentHost& host) : m_host(host) {}

KwAgent::~KwAgent() { removeCallbacks(); }

void KwAgent::setMsgStream(std::shared_ptr<MsgStream> stream) { m_msgStream = std::move(stream); }

void KwAgent::setUpgradeDownload(std::unique_ptr<UpgradeDownload> upgrade) {
    // The connection must not reach a receiver that is going.
    if (m_connection) m_connection->setFilePartHandler({});
    m_upgrade = std::move(upgrade);
    if (m_connection) installCallbacks();
}

void KwAgent::attach(std::shared_ptr<KWConnection> connection) {
    removeCallbacks();
    m_sender.reset();
    m_connection = std::move(connection);
    if (!m_connection) return;
    m_sender = std::make_unique<ConnectionSender>(*m_connection);
    m_connection->setSelectTimeoutMs(kSelectTimeoutMs);
    installCallbacks();
}

void KwAgent::installCallbacks() {
    KwAgentHost* host = &m_host;
    m_connection->setCallStartHandler([host] { host->onRemoteCallStart(); });
    m_connection->setCallStopHandler([host] { host->onRemoteCallStop(); });
    m_connection->setQualityConfigHandler(
        [host](std::span<const std::uint8_t> payload) { host->changeQualityConfig(payload); });
    m_connection->setStreamTimeQuery([this] { return streamTimeQuery(); });
    if (m_upgrade) {
        m_connection->setFilePartHandler(
            [upgrade = m_upgrade.get()](std::span<const std::uint8_t> message) {
                upgrade->onFilePart(message);
            });
    }
}

void KwAgent::removeCallbacks() {
    if (!m_connection) return;
    m_connection->setCallStartHandler({});
    m_connection->setCallStopHandler({});
    m_connection->setQualityConfigHandler({});
    m_connection->setStreamTimeQuery({});
    m_connection->setFilePartHandler({});
}

void KwAgent::onReadable() {
    if (!m_connection) return;
    m_connection->checkPingTimeout();
    if (!m_connection->connected()) return;
    m_connection->receiveMessages();
    m_connection->checkPingTimeout();
    if (!m_connection->connected()) {
        LOG_INFO("Lost connection to recorder. Forcing key frame request.");
        forceKeyFrame();
    }
}

int KwAgent::onWritable() {
    if (!m_host.recorderSessionUp() || !m_connection) return kw::KWMSG_NOT_CONNECTED;
    while (!m_sessionEvents.empty()) {
        const int result = sendSessionEvent(m_sessionEvents.front());
        // A message that could only be queued counts as sent: the event is not repeated.
        if (result != kw::KWMSG_SUCCESS) {
            // Refused the same way on every pass until the recorder's time or socket allows it.
            if (m_eventRetries.occur()) {
                LOG_INFO("Didn't send session event %s, will retry",
                         sessionEventName(m_sessionEvents.front().code));
            }
            return result;
        }
        if (const int suppressed = m_eventRetries.end()) {
            LOG_INFO("Didn't send session event %s, will retry (suppressed %d times)",
                     sessionEventName(m_sessionEvents.front().code), suppressed);
        }
        m_sessionEvents.pop_front();
        PerformanceCounters::instance().add(1, "KwAgent.SessionEvents");
    }
    return sendPendingCalls();
}

int KwAgent::sendSessionEvent(const SessionEvent& event) {
    const std::optional<std::int64_t> delta = m_connection->timeDelta();
    const bool recorderTime = m_host.useRecorderTime();
    if (recorderTime && !delta) return MsgStreamConnection::SEND_NO_TIME_DELTA;
    std::int64_t seconds = static_cast<std::int64_t>(event.time / 1000);
    if (recorderTime) seconds += *delta / 1000;
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE, 0);
    std::lock_guard lock(m_connection->connectionLock());
    m_connection->buildSessionEvent(msg, event.code, static_cast<std::uint32_t>(seconds),
                                    std::string_view(event.text).substr(0, kMaxEventText));
    return m_connection->sendMessage(msg);
}

int KwAgent::sendPendingCalls() {
    if (!m_msgStream || !m_sender) return kw::KWMSG_SUCCESS;
    try {
        return m_msgStream->sendPending(*m_sender);
    } catch (const ClientNotConnectedPushBack&) {
        forceKeyFrame();
        m_connection->disconnect();
        return kw::KWMSG_SUCCESS;
    }
}

bool KwAgent::blocksWaiting() const { return m_msgStream && m_msgStream->blocksWaiting(); }

void KwAgent::forceKeyFrame() {
    if (m_msgStream && !m_msgStream->calls().empty()) m_msgStream->requestKeyFrame();
}

void KwAgent::queueSessionEvent(SessionEvent event) { m_sessionEvents.push_back(std::move(event)); }

kw::KWDateTime KwAgent::streamTimeQuery() const {
    if (m_msgStream) return m_msgStream->oldestFrameTime();
    kw::KWDateTime now;
    now.nowUtc();
    return now;
}

const char* KwAgent::sessionEventName(std::uint16_t code) {
    static const char* const kNames[] = {
        "SESSION_EVENT_NONE",
        "SESSION_EVENT_LOGON",
        "SESSION_EVENT_CONSOLE_CONNECT",
        "SESSION_EVENT_LOGOFF",
        "SESSION_EVENT_CONSOLE_DISCONNECT",
        "SESSION_EVENT_REMOTE_CONNECT",
        "SESSION_EVENT_REMOTE_DISCONNECT",
        "SESSION_EVENT_DROPPING_DATA",
        "SESSION_EVENT_RECORDER_CONNECT",
        "SESSION_EVENT_RECORDER_DISCONNECT",
        "SESSION_EVENT_NO_DROP",
        "SESSION_EVENT_CLIENT_SHUTDOWN",
        "SESSION_EVENT_CLIENT_SUSPEND",
        "SESSION_EVENT_CLIENT_RESUME",
        "SESSION_EVENT_LOCK",
        "SESSION_EVENT_UNLOCK",
    };
    if (code < std::size(kNames)) return kNames[code];
    return code == SESSION_INVALID ? "SESSION_INVALID" : "";
}
