// The service's one connection to the call recorder: a message endpoint and a message handler in
// one object. It brings the link up step by step for the controller's state machine (connect,
// hello, client id, login, channel claim), reports every step on the setup pipe, acts on what the
// recorder sends and is the send path of everything the service tells the recorder. The runtime
// controller makes it once, after its uptime wait, and keeps it across reconnects until exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "KwAgent/ConnectionSteps.h"
#include "KwAgent/KWConnectionHost.h"
#include "KwAgent/SetupPipe.h"
#include "WinApi/win_registry.h"
#include "common/KWDateTime.h"
#include "common/KwMsg.h"
#include "common/KwMsgCom.h"

class KWConnection : public kw::KwMsgCom, public kw::KwMsg, public ConnectionSteps {
public:
    // Send results of the engine, beside the library's KWMSG codes.
    static constexpr int SEND_NO_TOKENS = 1001;
    static constexpr int SEND_NO_TIME_DELTA = 1002;

    // Step results of the bring-up.
    static constexpr int STEP_DONE = 1;
    static constexpr int STEP_FAILED = -3;

    // Connect attempts allowed while the channel id is not usable.
    static constexpr std::int32_t kMaxClaimAttempts = 5;
    // A logged-in connection without a ping for longer than this is closed.
    static constexpr std::int64_t kPingTimeoutMs = 120'000;
    // m_connectionIndex after a disconnect.
    static constexpr std::uint16_t kNoConnection = 0xFFFF;
    // Code of the configuration-change notice that asks the client to restart.
    static constexpr std::uint16_t kRestartNoticeCode = 38;
    // The send queue of the logged-in connection.
    static constexpr std::uint32_t kQueueLimit = 16384;
    // Longest log text sent to the recorder, level included, per message.
    static constexpr std::size_t kMaxLogLine = 960;
    // Longest metrics chunk before a pair is added.
    static constexpr std::size_t kMaxMetricsChunk = 980;

    using FilePartHandler = std::function<void(std::span<const std::uint8_t> message)>;
    using CallHandler = std::function<void()>;
    // Receives the configuration message's payload (its bytes from 22 on).
    using QualityConfigHandler = std::function<void(std::span<const std::uint8_t> payload)>;
    using StreamTimeQuery = std::function<kw::KWDateTime()>;

    // Reads the channel settings from the service key "orbexd" under settingsKey and opens the
    // setup pipe.
    KWConnection(KWConnectionHost& host, const corvisan::RegistryKey& settingsKey);
    ~KWConnection() override;
    KWConnection(const KWConnection&) = delete;
    KWConnection& operator=(const KWConnection&) = delete;

    // The steps of the bring-up, one per state of the controller's machine.
    int recConnectNonBlock() override;
    bool connectRefused() override;
    int sendInit() override;
    int getConfirm() override;
    int sendLogin() override;
    // The KWMSG code of the login response; only KWMSG_SUCCESS completes the login.
    int getAuthResponse() override;

    // Closes the main connection, then the bookkeeping of a lost connection.
    void disconnect() override;
    void clientDisconnected() override;
    bool hasUsableChannelId() const override;
    void setConnectedCounters(bool up);

    // One receive pass: handles everything the recorder has sent so far.
    void receiveMessages();
    // True when it has just ended a connection on which the recorder stopped pinging.
    bool checkPingTimeout() override;
    // True when it has just ended a connection on which a record stalled half-way.
    bool checkRecordTimeout() override;
    std::int64_t msUntilTimeout() const override;

    // Sending (any KWMSG code, or SEND_NO_TOKENS, SEND_NO_TIME_DELTA).
    int writeDataBlock(std::span<std::uint8_t> block);
    // Blocks sent one after the other as writeDataBlock sends each, in one system call where the
    // socket takes them all: at most kw::KwMsgCom::kMaxDataRun and one per token. Ends at the
    // first block that is refused or only queued; written counts the blocks that left or were
    // queued.
    int writeDataBlocks(std::span<const std::span<std::uint8_t>> blocks, std::size_t& written);
    int sendMessage(std::span<std::uint8_t> message);
    void buildCallStart(std::span<std::uint8_t> message, std::uint32_t seconds,
                        std::uint32_t milliseconds);
    // Any thread: the error report of the log writer ends here.
    void sendLogLine(const std::string& level, const std::string& text);
    void raiseClientNotice(const std::string& line1, const std::string& line2,
                           const std::string& line3);
    int clearClientNotice();
    void sendUserName(const std::string& name);
    std::optional<std::int64_t> timeDelta() const { return m_timeDelta; }

    bool connected() const override { return m_connected; }
    bool restartRequested() const { return m_restartRequested; }
    std::uint16_t connectionIndex() const { return m_connectionIndex; }
    std::int32_t tokensAvailable() const { return m_tokensAvailable; }
    std::int32_t claimAttempts() const { return m_claimAttempts; }
    const std::string& channelId() const { return m_id; }
    const std::string& reportedUser() const { return m_reportedUser; }
    // Held by every unit of work that numbers a message of this connection and writes it.
    std::recursive_mutex& connectionLock() { return m_connectionLock; }

    // The recorder agent's callbacks.
    void setFilePartHandler(FilePartHandler handler) { m_filePartHandler = std::move(handler); }
    void setCallStartHandler(CallHandler handler) { m_callStartHandler = std::move(handler); }
    void setCallStopHandler(CallHandler handler) { m_callStopHandler = std::move(handler); }
    void setQualityConfigHandler(QualityConfigHandler handler) {
        m_qualityConfigHandler = std::move(handler);
    }
    void setStreamTimeQuery(StreamTimeQuery query) { m_streamTimeQuery = std::move(query); }

    // The main connection goes to the recorder (client id 0).
    int sendMsg(Bytes message) override;

    // Handlers of the recorder's messages.
    void handleConfigChangeNotice(In msg) override;
    void handleGeneric12(In msg) override;
    void handleClaimResponse(In msg) override;
    void handleFilePart(In msg) override;
    void handleTokens(In msg) override;
    void handlePing(In msg) override;
    void handleCallStartRequest(In msg) override;
    void handleCallStopRequest(In msg) override;
    void handleConfig(In msg) override;

private:
    // The local UTC time as recorder milliseconds (seconds since 1989 x 1000 + milliseconds).
    static std::int64_t nowMs();

    void readSettings();
    void sendClaimRequest();
    bool readConfirmHeader(std::uint8_t (&header)[16]);
    // Closes the main connection under the connection lock.
    void closeMain();
    void sendMetrics();
    // t + delta as recorder seconds and milliseconds (with UseRecorderTime and a known delta).
    void moveByDelta(std::uint32_t& seconds, std::uint32_t& milliseconds) const;
    void countTokens();

    KWConnectionHost& m_owner;
    corvisan::RegistryKey m_serviceKey;

    std::atomic<bool> m_connected{false};
    std::int64_t m_lastPingMs = 0;
    std::string m_reportedUser;

    std::uint32_t m_detectType = 4;
    std::uint32_t m_claimExistingChannel = 0;
    std::uint32_t m_maxCallDuration = 300;
    std::uint32_t m_inactivityTimeout = 90;
    std::string m_channelName;
    std::string m_username;
    std::string m_password;
    std::string m_id;
    std::string m_host;
    std::string m_legacySerial;

    SetupPipe m_setupPipe;
    std::atomic<std::uint16_t> m_connectionIndex{kNoConnection};
    std::atomic<bool> m_restartRequested{false};
    std::int32_t m_tokensAvailable = 0;
    std::optional<std::int64_t> m_timeDelta;

    FilePartHandler m_filePartHandler;
    CallHandler m_callStartHandler;
    CallHandler m_callStopHandler;
    QualityConfigHandler m_qualityConfigHandler;
    StreamTimeQuery m_streamTimeQuery;

    std::int32_t m_claimAttempts = 0;
    std::recursive_mutex m_connectionLock;
};
