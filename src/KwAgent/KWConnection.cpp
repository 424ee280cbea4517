/*
 * Runs the recorder connection. The controller's state machine calls the bring-up steps in order:
 * nonblocking connect, hello, client-id confirm, login with claim, then login response. After that
 * come the receive pass that dispatches whole messages, and the senders for data blocks, messages,
 * log lines and notices. Settings and the channel id come from the "orbexd" registry key, and a
 * granted claim is written back there. m_connectionLock guards the main socket and its queue while
 * other threads send reports; several paths take it again while already holding it. Setup
 * progress, ending in SETUPOK or SETUPFAIL, goes to the setup pipe.
 */
#include "KwAgent/KWConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Control/PerformanceCounters.h"
#include "Control/SessionEvent.h"
#include "KwAgent/ChannelId.h"
#include "KwAgent/InterfaceDiscovery.h"
#include "common/ByteOrder.h"
#include "common/MsgHeader.h"
#include "common/MsgReader.h"
#include "common/TextField.h"
#include "logging/FileLog.h"
#include "logging/OneLine.h"

namespace {

using LE = kw::LittleEndian;

constexpr int kSendTimeoutClass = 10;
constexpr int kSendTimeoutSec = 12;
constexpr std::size_t kTransportHeaderSize = 16;
constexpr std::uint64_t kConfirmWaitMs = 1000;
constexpr int kHighestSenderId = 512;

// Sent messages.
constexpr std::uint32_t kPingResponseLength = 31;
constexpr std::uint32_t kCallStartLength = 35;
constexpr std::uint32_t kLogLength = 1034;
constexpr std::size_t kLogLevelOffset = 22;
constexpr std::size_t kLogLevelWidth = 12;
constexpr std::size_t kLogTextOffset = 34;
constexpr std::size_t kLogTextWidth = 1000;
constexpr std::uint16_t kNoticeCode = 9106;
constexpr std::size_t kChannelIdWidth = 16;
constexpr std::size_t kMaxUserName = 255;
constexpr std::size_t kMaxClaimChannelName = 32;

// Received messages: the length each handler needs before it reads a field.
constexpr std::uint32_t kTokensLength = 26;
constexpr std::uint32_t kPingLength = 26;
constexpr std::uint32_t kConfigLength = 59;
constexpr std::uint32_t kConfigChangeNoticeLength = 108;
constexpr std::uint32_t kClaimResponseLength = 167;
constexpr std::uint32_t kFilePartLength = 1050;

// Data block fields.
constexpr std::size_t kBlockSecondsOffset = 26;
constexpr std::size_t kBlockMillisecondsOffset = 44;

PerformanceCounters& counters() { return PerformanceCounters::instance(); }

// A received message whose header declares less than its type's layout is not acted on: its
// fields would be read from bytes the recorder never sent.
bool complete(std::span<const std::uint8_t> msg, std::uint32_t length) {
    // Example: a ping needs 26 bytes both in the span and in the header's length field. If either
    // falls short, the message is skipped.
    return msg.size() >= length && kw::msgLengthOf(msg) >= length;
}

}  // namespace

KWConnection::KWConnection(KWConnectionHost& host, const corvisan::RegistryKey& settingsKey)
    : m_owner(host), m_serviceKey(settingsKey.subkey(L"orbexd")) {
    // The identity starts at 0 until the login assigns the recorder's client id. The connection is
    // marked down, with no queue opened, before the settings are read.
    setClientId(0);
    setIdAuthority(true);
    setOwnId(0);
    setSelectTimeoutMs(0);
    setSendTimeout(kSendTimeoutSec, kSendTimeoutClass);
    setConnectedCounters(false);
    readSettings();
}

KWConnection::~KWConnection() {
    std::lock_guard lock(m_connectionLock);
    // The socket is closed only when logged in. closeMain takes m_connectionLock again while it is
    // held here.
    if (m_connected) {
        closeMain();
        m_connectionIndex = kNoConnection;
    }
}

void KWConnection::readSettings() {
    // A missing, unreadable or non-DWORD value leaves the member as it was. Only
    // m_claimExistingChannel is reset to 0 first, so its absence means no reclaim.
    auto dword = [this](const wchar_t* name, std::uint32_t& member) {
        corvisan::RegistryValueIO value = m_serviceKey.value(name);
        if (value.usable() && value.queryDword()) member = value.number();
    };
    auto text = [this](const wchar_t* name) { return m_serviceKey.value(name).getString(); };
    m_claimExistingChannel = 0;
    dword(L"ClaimExistingChannel", m_claimExistingChannel);
    m_channelName = text(L"ChannelName");
    m_username = text(L"Username");
    m_password = text(L"Password");
    m_id = text(L"id");
    m_host = text(L"Host");
    dword(L"DetectType", m_detectType);
    m_legacySerial = text(L"LegacySerial");
    dword(L"MaxCallDuration", m_maxCallDuration);
    dword(L"InactivityTimeout", m_inactivityTimeout);
}

std::int64_t KWConnection::nowMs() {
    kw::KWDateTime now;
    now.nowUtc();
    // Example: 12 s and 345 ms give 12345. This millisecond clock serves the ping bookkeeping and
    // its time-outs.
    return static_cast<std::int64_t>(now.seconds()) * 1000 + now.millisecond();
}

bool KWConnection::hasUsableChannelId() const {
    return ChannelId::isUsable(m_id, m_claimExistingChannel);
}

void KWConnection::closeMain() {
    std::lock_guard lock(m_connectionLock);
    // Only a socket that is still open is closed, so a second call does nothing.
    if (mainSocket() != INVALID_SOCKET) closeConnection(mainSocket());
}

void KWConnection::setConnectedCounters(bool up) {
    {
        // Error reports of other threads send once m_connected is set: the queue they use is
        // in place before, and is not replaced under them.
        std::lock_guard lock(m_connectionLock);
        if (up) openConnectionQueue(0, kQueueLimit, "KWConn");
        m_connected = up;
    }
    // Going down drops all three socket watches and zeroes the token count, so no block is sent on
    // an old grant after a reconnect.
    if (!up) {
        m_owner.removeNamedSocket(false, "recread");
        m_owner.removeNamedSocket(true, "recread");
        m_owner.removeNamedSocket(true, "recwrite");
        m_tokensAvailable = 0;
    }
    counters().set(up ? 1 : 0, "KWConn.Connected");
}

// ---- Bring-up ------------------------------------------------------------------------------

int KWConnection::recConnectNonBlock() {
    // Claim attempts are counted only while a claim, reclaim or migration is pending. A usable id
    // reconnects without this limit.
    if (!hasUsableChannelId()) {
        if (m_claimAttempts >= kMaxClaimAttempts) {
            LOG_INFO("Failed to claim the channel");
            m_setupPipe.write("Failed to claim the channel");
            m_setupPipe.write("SETUPFAIL");
            return STEP_FAILED;
        }
        ++m_claimAttempts;
        // From the second attempt on, the wizard sees a retry line such as "(2/N)", where N is
        // kMaxClaimAttempts.
        if (m_claimAttempts > 1) {
            m_setupPipe.write("Attempting to connect again... (%d/%d)", m_claimAttempts,
                              kMaxClaimAttempts);
        }
    }
    if (m_host.empty()) {
        LOG_INFO("Can't find the recorder's IP in the registry. Not attempting a connect.");
        m_setupPipe.write(
            "Can't find the recorder's IP in the registry. Not attempting a connect.");
        m_setupPipe.write("SETUPFAIL");
        return STEP_FAILED;
    }
    // A nonpositive answer from the connect fails the step before any socket is watched.
    if (connectNonBlocking(m_host.c_str()) <= 0) return STEP_FAILED;
    // A connect under way is watched for writability (or an error) only: "recread" joins once the
    // hello is out.
    m_owner.addNamedSocket("recwrite", mainSocket(), true);
    // Zero means no ping has been seen yet, which keeps checkPingTimeout and msUntilTimeout from
    // timing out a fresh connection.
    m_lastPingMs = 0;
    return STEP_DONE;
}

bool KWConnection::connectRefused() {
    int error = 0;
    int length = sizeof(error);
    const SOCKET s = mainSocket();
    // The connect counts as refused unless the socket exists and SO_ERROR reads back 0. A failed
    // getsockopt also counts as refused.
    if (s != INVALID_SOCKET &&
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
        error == 0) {
        return false;
    }
    closeMain();
    // The write watch added by recConnectNonBlock is dropped along with the socket.
    m_owner.removeNamedSocket(true, "recwrite");
    return true;
}

int KWConnection::sendInit() {
    const int sent =
        sendFrame(mainSocket(), queueOf(0), kw::RT_HELLO, kSendTimeoutClass, 0, nullptr, 0);
    // Only these two answers move on to the confirm step. Any other answer tears the connection
    // down and marks it lost.
    if (sent == 1 || sent == -2) {
        // The client id is awaited next: no write watch while the step waits to read.
        m_owner.removeNamedSocket(true, "recwrite");
        m_owner.addNamedSocket("recread", mainSocket(), false);
        return STEP_DONE;
    }
    m_setupPipe.write("Couldn't send an initialization message to the recorder.");
    m_setupPipe.write("SETUPFAIL");
    setConnectedCounters(false);
    closeMain();
    return STEP_FAILED;
}

bool KWConnection::readConfirmHeader(std::uint8_t (&header)[16]) {
    const SOCKET s = mainSocket();
    std::size_t have = 0;
    // One second for the whole header, not per byte: a peer that drips it holds the loop no longer.
    const std::uint64_t end = GetTickCount64() + kConfirmWaitMs;
    while (have < kTransportHeaderSize) {
        const std::uint64_t now = GetTickCount64();
        const std::uint64_t left = end > now ? end - now : 0;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        // Example: if a first partial read used 250 ms, the next select waits at most 750 ms, as
        // {0 s, 750000 µs}. Past the deadline the wait is zero, so an empty select ends the read.
        timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
        // A time-out or a select error returns false with the header only partly filled.
        if (select(0, &readable, nullptr, nullptr, &wait) < 1) {
            return false;
        }
        const int got = recv(s, reinterpret_cast<char*>(header) + have,
                             static_cast<int>(kTransportHeaderSize - have), 0);
        // A result of 0 means the peer closed, and below 0 means a socket error; either ends the
        // read.
        if (got < 1) {
            LOG_INFO("Socket Error: %s. recv: %d", std::strerror(errno), got);
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

int KWConnection::getConfirm() {
    std::uint8_t header[kTransportHeaderSize] = {};
    // The first four bytes carry the transport type and bytes 8 to 11 the payload length. Any
    // other type fails the step without closing the socket.
    if (readConfirmHeader(header) && LE::getS32(header, 0) == kw::RT_CLIENT_ID) {
        kw::TransportEvent event;
        event.type = kw::RT_CLIENT_ID;
        event.clientId = 0;
        event.length = LE::get32(header, 8);
        event.socket = mainSocket();
        std::uint8_t payload[4] = {};
        readPayload(event, payload, sizeof payload);
        // The type is tested again because readPayload may change it. That case closes the
        // connection, whereas a negative client id only fails the step.
        if (event.type == kw::RT_CLIENT_ID) {
            setClientId(LE::getS32(payload, 0));
            if (clientId() >= 0) {
                // Once the client id arrives, the step waits to write the login, so the write
                // watch returns.
                m_owner.addNamedSocket("recwrite", mainSocket(), true);
                return STEP_DONE;
            }
        } else {
            setConnectedCounters(false);
            closeMain();
        }
    }
    m_setupPipe.write("Didn't receive a confirmation message from the recorder.");
    m_setupPipe.write("SETUPFAIL");
    return STEP_FAILED;
}

int KWConnection::sendLogin() {
    // A migration or a reclaim logs in with "CLAIM" instead of its own id; any other id, "CLAIM"
    // included, is sent as it stands. The claim itself follows in sendClaimRequest.
    const std::string claimText = (m_id == ChannelId::kMigrate || m_claimExistingChannel != 0)
                                      ? std::string(ChannelId::kClaimNew)
                                      : m_id;
    // The own id is the client id narrowed to 16 bits. It stamps every later header as the source
    // id.
    setOwnId(static_cast<std::int16_t>(clientId()));
    const int result = sendLoginRequest(m_username, m_password, claimText);
    // The write watch is dropped whether or not the login left, since the next step only reads.
    m_owner.removeNamedSocket(true, "recwrite");
    if (result != kw::KWMSG_SUCCESS) {
        LOG_WARNING("General Error: Code%d", result);
        m_setupPipe.write("General Error: Code%d", result);
        m_setupPipe.write("SETUPFAIL");
        return STEP_FAILED;
    }
    m_setupPipe.write("Connected to recorder");
    // The claim request goes out before the connection is marked up. With a usable id it sends
    // nothing.
    sendClaimRequest();
    {
        std::lock_guard lock(m_connectionLock);
        // Index 0 is the main connection that the data, message and log senders address.
        m_connectionIndex = 0;
    }
    setConnectedCounters(true);
    return STEP_DONE;
}

void KWConnection::sendClaimRequest() {
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE, 0);
    if (m_id == ChannelId::kClaimNew) {
        m_setupPipe.write("Claiming resources for [%s]", m_channelName.c_str());
        {
            std::lock_guard lock(m_connectionLock);
            // Channel names longer than 32 characters are cut to 32.
            buildClaimRequest(msg, m_channelName.substr(0, kMaxClaimChannelName), m_detectType,
                              m_maxCallDuration, m_inactivityTimeout);
            sendMsgTo(0, msg);
        }
        m_setupPipe.write("Waiting on response from recorder...");
    } else if (m_id == ChannelId::kMigrate) {
        m_setupPipe.write("Migrate from legacy configuration");
        LOG_INFO("Migrate from legacy configuration");
        // Without the old serial, no migration can be asked for. SETUPFAIL is written, but
        // sendLogin still reports the step done and the connection stays logged in.
        if (m_legacySerial.empty()) {
            m_setupPipe.write(
                "We need to migrate but don't have the old board serial number (it's currently "
                "set to '%s')",
                m_legacySerial.c_str());
            m_setupPipe.write("SETUPFAIL");
            return;
        }
        std::lock_guard lock(m_connectionLock);
        buildReclaimRequest(msg, -1, m_legacySerial);
        sendMsgTo(0, msg);
    } else if (m_claimExistingChannel != 0) {
        m_setupPipe.write("Reclaiming existing channel %s", m_id.c_str());
        {
            std::lock_guard lock(m_connectionLock);
            // The id text is parsed as a decimal number; text that is not a number gives 0.
            buildReclaimRequest(
                msg, static_cast<std::int32_t>(std::strtol(m_id.c_str(), nullptr, 10)), "");
            sendMsgTo(0, msg);
        }
        m_setupPipe.write("Waiting on response from recorder...");
    }
}

int KWConnection::getAuthResponse() {
    std::string reason;
    int result;
    {
        // The read may close the main connection, on which other threads' reports send.
        std::lock_guard lock(m_connectionLock);
        result = readLoginResponse(&reason);
    }
    if (result == kw::KWMSG_AUTHENT_FAIL) {
        m_setupPipe.write("Authentication failure. %s", reason.c_str());
        LOG_INFO("Authentication failure. %s", oneLine(reason).c_str());
        // Setting the count to its limit makes the next connect fail at once while a claim is
        // pending, so bad credentials are not retried. With a usable id the count is never
        // consulted.
        m_claimAttempts = kMaxClaimAttempts;
    }
    return result;
}

void KWConnection::handleClaimResponse(In msg) {
    // A short response is ignored and writes neither SETUPOK nor SETUPFAIL.
    if (!complete(msg, kClaimResponseLength)) return;
    const kw::ClaimResponse response = kw::MsgReader::claimResponse(msg);
    // The recorder's texts go into the log as one line; the pipe passes them on as they came, and
    // the wizard shows each as one line itself.
    if (!response.success) {
        LOG_WARNING("Channel claim failed, disconnecting: Recorder says %s",
                    oneLine(response.text).c_str());
        m_setupPipe.write("Channel claim failed: %s", response.text.c_str());
        m_setupPipe.write("SETUPFAIL");
        disconnect();
        // Setting the count to its limit stops any further claim attempt after the recorder has
        // refused.
        m_claimAttempts = kMaxClaimAttempts;
        return;
    }
    // A finished migration no longer needs the old serial in memory; its registry copy is removed
    // below.
    if (m_id == ChannelId::kMigrate) m_legacySerial.clear();
    LOG_INFO("Claim is good, claim Id %s", oneLine(response.claimId).c_str());
    m_id = response.claimId;
    m_claimExistingChannel = 0;
    // The granted id is stored and the reclaim and migration values are removed, so the next start
    // logs in with the granted id directly.
    m_serviceKey.value(L"id").setString(response.claimId);
    m_serviceKey.value(L"ClaimExistingChannel").remove();
    m_serviceKey.value(L"LegacySerial").remove();
    if (m_detectType == 3) {
        LOG_INFO("Starting record");
        m_setupPipe.write("Starting record");
        if (m_callStartHandler) m_callStartHandler();
    }
    // SETUPOK follows the write of the id, so a wizard that reads the key back finds the granted
    // id.
    m_setupPipe.write("SETUPOK");
    if (m_owner.recorderSessionUp()) m_owner.postEvent(SESSION_EVENT_RECORDER_CONNECT, "");
    // A granted claim resets the attempt count for any later claim.
    m_claimAttempts = 0;
}

void KWConnection::disconnect() {
    closeMain();
    clientDisconnected();
}

void KWConnection::clientDisconnected() {
    counters().add(1, "KWConn.ClientDisconnected");
    LOG_INFO("KWConnection::clientDisconnected");
    // setConnectedCounters takes and releases the lock itself, before the lock is taken here to
    // close the socket. The disconnect counter grows on every call, even when closeMain has
    // already closed the socket.
    setConnectedCounters(false);
    std::lock_guard lock(m_connectionLock);
    m_connectionIndex = kNoConnection;
    if (mainSocket() != INVALID_SOCKET) closeConnection(mainSocket());
}

// ---- Receiving -----------------------------------------------------------------------------

void KWConnection::receiveMessages() {
    // Each of the three buffers takes one kind of message that recvMsg reports: plain, data-sized
    // or large.
    std::vector<std::uint8_t> message(kw::MAX_MSG_SIZE);
    std::vector<std::uint8_t> data(kw::MSG_DATA_SIZE);
    std::vector<std::uint8_t> large(kw::MSG_LARGE_DATA_SIZE);
    // The pass runs when the socket is readable and takes what has arrived whole: it never waits
    // for the rest of a record, which the loop's next passes gather as it comes.
    setSelectTimeoutMs(0);
    for (;;) {
        // A restart notice or a refused claim ends the connection inside the pass.
        if (m_restartRequested || !m_connected) return;
        int result;
        {
            // The transport closes the main connection when a read fails; other threads' error
            // reports send on it.
            std::lock_guard lock(m_connectionLock);
            result = recvMsg(message, data, large, nullptr);
        }
        // Whatever the read met, a connection the transport has closed is a lost connection.
        if (result == kw::KWMSG_EBOARD_CLOSED || mainSocket() == INVALID_SOCKET) {
            LOG_INFO("The connection to the recorder %s was closed", m_host.c_str());
            clientDisconnected();
            return;
        }
        // A source id above 512 ends the pass, and that message is dropped undispatched.
        if (LE::get16(message, kw::kHdrSrcId) > kHighestSenderId) {
            LOG_WARNING("rcved out of bounds pid!!");
            return;
        }
        switch (result) {
            case kw::KWMSG_SUCCESS:
                dispatchMessage(message);
                break;
            case kw::KWMSG_DATA_SUCCESS:
                dispatchDataMessage(data);
                break;
            case kw::KWMSG_LARGE_SUCCESS:
                dispatchLargeDataMessage(large);
                break;
            case kw::KWMSG_BOARD_OPEN:
                // An open-board result needs no action, and the loop reads on.
                break;
            // Would-block means nothing whole is left to read. A bad magic ends the pass in the
            // same way, without being counted.
            case kw::KWMSG_WOULD_BLOCK:
            case kw::KWMSG_EBADMAGIC:
                return;
            case kw::KWMSG_ERROR:
                counters().add(1, "KWConnection.KWMSG_ERROR");
                LOG_INFO("An error occurred while receiving a message from the recorder");
                return;
            default:
                counters().add(1, "KWConnection.KWMSG_UNKNOWN");
                LOG_WARNING("Received an unkown message from the recorder");
                return;
        }
        // Yields the thread between the messages of a burst.
        Sleep(0);
    }
}

void KWConnection::handleTokens(In msg) {
    if (!complete(msg, kTokensLength)) return;
    // Grants add up. The count is signed, and writeDataBlocks takes one token for each block it
    // sends.
    m_tokensAvailable += kw::MsgReader::tokens(msg);
    countTokens();
}

void KWConnection::countTokens() { counters().set(m_tokensAvailable, "KWConn.TokensAvailable"); }

void KWConnection::handlePing(In msg) {
    if (!complete(msg, kPingLength)) return;
    const std::int64_t local = nowMs();
    const std::uint32_t pingTime = kw::MsgReader::pingTime(msg);
    m_lastPingMs = local;
    // Example: a ping time of 1000 s met at local 999500 ms gives a delta of +500 ms, meaning the
    // recorder's clock is ahead.
    const std::int64_t delta = static_cast<std::int64_t>(pingTime) * 1000 - local;
    counters().set(static_cast<std::int32_t>(delta), "KWConn.TimeDelta");
    // Only a change of more than one second from the previous delta warns; the first ping just
    // records its delta.
    if (m_timeDelta && std::llabs(delta - *m_timeDelta) > 1000) {
        LOG_WARNING(
            "Detected a time delta change of > 1000ms, this could cause recording "
            "discontinuities");
    }
    m_timeDelta = delta;
    kw::KWDateTime streamTime;
    // When a stream time query is set, it replaces the wall clock as the base of the reply.
    if (m_streamTimeQuery) {
        streamTime = m_streamTimeQuery();
    } else {
        streamTime.nowUtc();
    }
    // The delta is added in whole seconds, with division truncating toward zero. The +500 ms of
    // the example adds 0, and -1500 ms adds -1.
    const auto replyTime = static_cast<std::uint32_t>(streamTime.seconds() + delta / 1000);
    {
        std::lock_guard lock(m_connectionLock);
        std::vector<std::uint8_t> reply(kPingResponseLength, 0);
        kw::writeMsgHeader(reply, kPingResponseLength, nextSeqNum(), ownId(),
                           kw::MSG_CLASS_REMOTE_GATEWAY, kw::REMOTE_GATEWAY_MSG_TYPE_PING_RSP);
        // The reply echoes the recorder's ping time at offset 22, has a fixed byte at 26 and
        // carries the adjusted time at 27, filling all 31 bytes.
        LE::put32(reply, 22, pingTime);
        LE::put8(reply, 26, 0x74);
        LE::put32(reply, 27, replyTime);
        sendMsgTo(0, reply);
    }
    // Metrics are sent when the value returned by the ping count's add is a multiple of 12.
    if (counters().add(1, "KWConn.Ping") % 12 == 0) sendMetrics();
}

void KWConnection::sendMetrics() {
    const std::vector<std::string> pairs = counters().formatPairs();
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE);
    auto send = [&](const std::string& text) {
        std::lock_guard lock(m_connectionLock);
        std::fill(msg.begin(), msg.end(), 0);
        buildMetricsText(msg, text);
        sendMsgTo(0, msg);
    };
    std::string chunk;
    for (const std::string& pair : pairs) {
        // A pair that would push the chunk past kMaxMetricsChunk first sends the chunk built so
        // far. Every pair, the first included, is preceded by a comma, so a chunk reads ",p1,p2".
        if (chunk.size() + pair.size() > kMaxMetricsChunk) {
            send(chunk);
            chunk.clear();
        }
        chunk += ',';
        chunk += pair;
    }
    if (!chunk.empty()) send(chunk);
    // METRICEND closes the series even when there were no pairs.
    send("METRICEND");
}

bool KWConnection::checkPingTimeout() {
    const std::int64_t now = nowMs();
    // There is no time-out before the first ping, when m_lastPingMs is 0, or while logged out. It
    // fires only once more than kPingTimeoutMs has passed.
    if (!m_connected || m_lastPingMs == 0 || now - m_lastPingMs <= kPingTimeoutMs) return false;
    LOG_INFO("Ping Timeout");
    counters().add(1, "KWConn.PingTimeout");
    // Zeroed so that the next connection does not inherit the old ping time.
    m_lastPingMs = 0;
    closeMain();
    clientDisconnected();
    return true;
}

bool KWConnection::checkRecordTimeout() {
    if (!m_connected) return false;
    {
        std::lock_guard lock(m_connectionLock);
        // Only a stall close that took the main socket counts as a lost connection. If the main
        // socket is still open, the result is false.
        if (closeStalledConnections() == 0 || mainSocket() != INVALID_SOCKET) return false;
    }
    counters().add(1, "KWConn.RecordTimeout");
    clientDisconnected();
    return true;
}

std::int64_t KWConnection::msUntilTimeout() const {
    std::int64_t soonest = msUntilStalled();
    if (m_connected && m_lastPingMs != 0) {
        const std::int64_t ping =
            std::max<std::int64_t>(0, m_lastPingMs + kPingTimeoutMs + 1 - nowMs());
        // The +1 matches the strict comparison in checkPingTimeout: with the last ping at 10000
        // ms, the ping runs out at 10000 + kPingTimeoutMs + 1. A negative stall answer means no
        // stall is pending, so the ping figure alone is returned.
        soonest = soonest < 0 ? ping : std::min(soonest, ping);
    }
    return soonest;
}

void KWConnection::handleCallStartRequest(In) {
    LOG_INFO("Received remote gateway call start request");
    if (m_callStartHandler) m_callStartHandler();
}

void KWConnection::handleCallStopRequest(In) {
    LOG_INFO("Received remote gateway call stop request");
    if (m_callStopHandler) m_callStopHandler();
}

void KWConnection::handleConfig(In msg) {
    if (!complete(msg, kConfigLength)) return;
    m_setupPipe.write("Received configuration from recorder");
    if (m_qualityConfigHandler) {
        // The handler gets the payload after the header: kConfigLength - MSG_HEADER_SIZE bytes.
        m_qualityConfigHandler(
            msg.subspan(kw::MSG_HEADER_SIZE, kConfigLength - kw::MSG_HEADER_SIZE));
    }
    // A recorder may send its configuration before it answers a claim: the wizard takes the
    // first final word as the setup's outcome, so while a claim is pending only its answer
    // gives one.
    if (hasUsableChannelId()) m_setupPipe.write("SETUPOK");
}

void KWConnection::handleConfigChangeNotice(In msg) {
    if (!complete(msg, kConfigChangeNoticeLength)) return;
    // Notices with any other code are ignored.
    if (kw::MsgReader::configChangeNotice(msg).code != kRestartNoticeCode) return;
    LOG_WARNING("Recorder requests restart, forcing disconnect");
    // Set before closing, so that a receive pass under way returns at its next round.
    m_restartRequested = true;
    closeMain();
    clientDisconnected();
}

void KWConnection::handleFilePart(In msg) {
    if (!complete(msg, kFilePartLength)) return;
    if (m_filePartHandler) m_filePartHandler(msg);
}

void KWConnection::handleGeneric12(In) {}

// ---- Sending -------------------------------------------------------------------------------

int KWConnection::sendMsg(Bytes message) { return sendMsgTo(0, message); }

void KWConnection::moveByDelta(std::uint32_t& seconds, std::uint32_t& milliseconds) const {
    // Times stay unchanged unless the owner asks for recorder time and a ping has supplied a
    // delta.
    if (!m_owner.useRecorderTime() || !m_timeDelta) return;
    const kw::KWDateTime::Stamp moved =
        kw::KWDateTime::moveByMillis(seconds, milliseconds, *m_timeDelta);
    seconds = moved.seconds;
    milliseconds = moved.milliseconds;
}

int KWConnection::writeDataBlock(std::span<std::uint8_t> block) {
    const std::span<std::uint8_t> one[] = {block};
    std::size_t written = 0;
    return writeDataBlocks(one, written);
}

int KWConnection::writeDataBlocks(std::span<const std::span<std::uint8_t>> blocks,
                                  std::size_t& written) {
    written = 0;
    // Refusals are checked in order: logged out, no tokens, then no ping delta yet. For each,
    // written stays 0.
    if (!m_connected) return kw::KWMSG_NOT_CONNECTED;
    if (m_tokensAvailable == 0) return SEND_NO_TOKENS;
    if (!m_timeDelta) return SEND_NO_TIME_DELTA;
    // Each block takes a token; a count below zero (the recorder's grants are signed) bounds
    // nothing, as for a single block.
    std::size_t n = std::min(blocks.size(), kw::KwMsgCom::kMaxDataRun);
    // Example: 5 blocks with 3 tokens send at most 3, and the run is also bounded by kMaxDataRun.
    // With -2 tokens, the token count bounds nothing.
    if (m_tokensAvailable > 0) n = std::min<std::size_t>(n, m_tokensAvailable);
    for (std::size_t i = 0; i < n; ++i) {
        // Every block to be sent must hold a full data record, or nothing is sent.
        if (blocks[i].size() < kw::MSG_DATA_SIZE) return kw::KWMSG_ERROR;
    }
    struct Times {
        std::uint32_t seconds;
        std::uint16_t milliseconds;
    };
    std::array<Times, kw::KwMsgCom::kMaxDataRun> saved;
    std::array<kw::KwMsgCom::Bytes, kw::KwMsgCom::kMaxDataRun> records;
    int result;
    {
        std::lock_guard lock(m_connectionLock);
        for (std::size_t i = 0; i < n; ++i) {
            const std::span<std::uint8_t> block = blocks[i];
            // Times are saved from the block's own fields before the delta moves them, so that
            // unsent blocks can be restored.
            saved[i] = {LE::get32(block, kBlockSecondsOffset),
                        LE::get16(block, kBlockMillisecondsOffset)};
            std::uint32_t seconds = saved[i].seconds;
            std::uint32_t milliseconds = saved[i].milliseconds;
            moveByDelta(seconds, milliseconds);
            LE::put32(block, kBlockSecondsOffset, seconds);
            LE::put16(block, kBlockMillisecondsOffset, static_cast<std::uint16_t>(milliseconds));
            // Each block is stamped with the own id as its source, as sendMessage does.
            LE::put16(block, kw::kHdrSrcId, static_cast<std::uint16_t>(ownId()));
            records[i] = block.first(kw::MSG_DATA_SIZE);
        }
        // The run goes to the current connection index, and written counts the records that left.
        result = sendDataRun(m_connectionIndex, std::span(records).first(n), written);
        // A block that did not leave keeps its own times, so a later send carries the same.
        for (std::size_t i = written; i < n; ++i) {
            LE::put32(blocks[i], kBlockSecondsOffset, saved[i].seconds);
            LE::put16(blocks[i], kBlockMillisecondsOffset, saved[i].milliseconds);
            LE::put32(blocks[i], kw::kHdrTimeSec, saved[i].seconds);
        }
    }
    // Tokens are taken only for records that left; a negative count goes further below zero.
    m_tokensAvailable -= static_cast<std::int32_t>(written);
    if (result == kw::KWMSG_SUCCESS) {
        // On success the write watch is dropped, since nothing is left queued to flush.
        m_owner.removeNamedSocket(true, "recwrite");
    } else if (result == kw::KWMSG_WOULD_BLOCK) {
        // The loop comes back when the socket can take the queued rest.
        m_owner.addNamedSocket("recwrite", mainSocket(), true);
    }
    countTokens();
    // The block after the last token is refused, as its own send would be.
    if (result == kw::KWMSG_SUCCESS && written < blocks.size() && m_tokensAvailable == 0) {
        // Example: 5 blocks and 3 tokens, all 3 sent. Then written is 3 < 5 and the count is 0, so
        // the caller learns the rest must wait for a grant.
        return SEND_NO_TOKENS;
    }
    return result;
}

int KWConnection::sendMessage(std::span<std::uint8_t> message) {
    if (!m_connected) return kw::KWMSG_NOT_CONNECTED;
    if (!m_timeDelta) return SEND_NO_TIME_DELTA;
    std::lock_guard lock(m_connectionLock);
    // The header time is moved by the delta in whole seconds. On failure it is restored, so a
    // retry does not move it twice; on would-block it keeps the moved time.
    const std::uint32_t savedTime = LE::get32(message, kw::kHdrTimeSec);
    if (m_owner.useRecorderTime()) {
        LE::put32(message, kw::kHdrTimeSec,
                  static_cast<std::uint32_t>(savedTime + *m_timeDelta / 1000));
    }
    LE::put16(message, kw::kHdrSrcId, static_cast<std::uint16_t>(ownId()));
    const int result = sendMsgTo(m_connectionIndex, message);
    if (result != kw::KWMSG_SUCCESS && result != kw::KWMSG_WOULD_BLOCK) {
        LE::put32(message, kw::kHdrTimeSec, savedTime);
    }
    return result;
}

void KWConnection::buildCallStart(std::span<std::uint8_t> message, std::uint32_t seconds,
                                  std::uint32_t milliseconds) {
    std::lock_guard lock(m_connectionLock);
    // The start time is moved by the ping delta under the same lock the sends use.
    moveByDelta(seconds, milliseconds);
    // Only the first 35 bytes, or the whole span if it is shorter, are cleared before the
    // call-start fields are written.
    std::fill(message.begin(),
              message.begin() + std::min<std::size_t>(message.size(), kCallStartLength), 0);
    kw::KwMsg::buildCallStart(message, seconds, milliseconds);
}

void KWConnection::sendLogLine(const std::string& level, const std::string& text) {
    if (!m_connected) return;
    std::lock_guard lock(m_connectionLock);
    // Checked again under the lock, because the connection can drop between the first check and
    // taking the lock.
    if (!m_connected) return;
    // The level is cut to 11 characters so that its 12-byte field keeps a terminator.
    const std::string fieldLevel = level.substr(0, kLogLevelWidth - 1);
    std::string_view rest(text);
    rest = rest.substr(0, kMaxLogLine);
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE);
    // Text beyond kMaxLogLine is dropped first. While level and text together exceed kMaxLogLine,
    // a piece of kMaxLogLine - 1 - level-length characters goes out in its own message. The
    // remainder then goes out through buildLogText.
    while (fieldLevel.size() + rest.size() > kMaxLogLine) {
        const std::size_t take = kMaxLogLine - 1 - fieldLevel.size();
        std::fill(msg.begin(), msg.end(), 0);
        kw::writeMsgHeader(msg, kLogLength, nextSeqNum(), ownId(), kw::MSG_CLASS_REMOTE_GATEWAY,
                           kw::REMOTE_GATEWAY_MSG_TYPE_LOG);
        kw::TextField::copyWhole(msg, kLogLevelOffset, fieldLevel, kLogLevelWidth);
        kw::TextField::copyWhole(msg, kLogTextOffset, rest.substr(0, take), kLogTextWidth);
        sendMsgTo(m_connectionIndex, msg);
        rest.remove_prefix(take);
    }
    // An empty text sends no message at all.
    if (rest.empty()) return;
    std::fill(msg.begin(), msg.end(), 0);
    buildLogText(msg, fieldLevel, rest);
    sendMsgTo(m_connectionIndex, msg);
}

void KWConnection::raiseClientNotice(const std::string& line1, const std::string& line2,
                                     const std::string& line3) {
    // Nothing is raised while a claim is pending, or when the main socket has no readable local
    // address.
    if (!hasUsableChannelId()) return;
    InterfaceDiscovery discovery;
    if (!discovery.discover(mainSocket()) || !discovery.m_localIp) return;
    std::lock_guard lock(m_connectionLock);
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE, 0);
    // The id field holds 16 characters, so a longer id is cut.
    const std::string_view id = std::string_view(m_id).substr(0, kChannelIdWidth);
    buildNotice(msg, kNoticeCode, id, {*discovery.m_localIp, line1, line2, line3});
    sendMsgTo(m_connectionIndex, msg);
}

int KWConnection::clearClientNotice() {
    if (!hasUsableChannelId()) return kw::KWMSG_ERROR;
    std::array<std::uint8_t, kChannelIdWidth> id{};
    // The id is copied into a zero-filled 16-byte array, so a shorter id is padded with zeros.
    std::copy_n(m_id.begin(), std::min(m_id.size(), id.size()), id.begin());
    std::lock_guard lock(m_connectionLock);
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE, 0);
    buildNoticeClear(msg, std::span<const std::uint8_t, kChannelIdWidth>(id));
    return sendMsgTo(m_connectionIndex, msg);
}

void KWConnection::sendUserName(const std::string& name) {
    const std::size_t slash = name.find('/');
    // A "domain/user" name keeps only the part after the first slash: "dom/user" gives "user". The
    // name is remembered even while logged out.
    m_reportedUser = slash == std::string::npos ? name : name.substr(slash + 1);
    if (m_reportedUser.empty() || !m_connected) return;
    std::lock_guard lock(m_connectionLock);
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE, 0);
    // Cut to 255 characters. Sent through sendMessage, which takes the lock again and refuses
    // until a ping delta is known.
    buildUserNotice(msg, true, std::string_view(m_reportedUser).substr(0, kMaxUserName));
    sendMessage(msg);
}
