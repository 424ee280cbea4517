/*
 * Turns KwMsgCom's calls into records on the MsgTransport it derives from, and turns each received
 * transport event into a KWMSG result code. Senders check a record's length against its type's
 * limit, optionally take m_sendLock, and pass the leading bytes on as one frame. Variable messages
 * go out as a header frame followed by raw atom headers and atom bytes. Receivers wait for one
 * event and clear the caller's buffer, then receive() dispatches on the record type: it reads the
 * payload into the matching buffer or reads past it, and it stamps the sender's client id into the
 * message buffer. The login exchange sends one request on the main connection and waits a bounded
 * time for the generic login response, keeping the server's version, name, count and reason.
 */
#include "common/KwMsgCom.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "common/ByteOrder.h"
#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/MsgHeader.h"
#include "common/MsgReader.h"

namespace kw {
namespace {

// Zeroes the whole span; an empty span is skipped, so memset is never handed its data pointer.
void clearBuffer(KwMsgCom::Buffer b) {
    if (!b.empty()) std::memset(b.data(), 0, b.size());
}

// Writes the client id as a 16-bit little-endian value into the header's source field, so only its
// low 16 bits survive.
void setSrcId(KwMsgCom::Buffer msg, int id) {
    LittleEndian::put16(msg, kHdrSrcId, static_cast<std::uint16_t>(id));
}

// The number of bytes a read may write is the smaller of the buffer size and the record type's
// limit; for example, a 100-byte buffer with a maximum of 64 gives 64.
std::uint32_t capacity(KwMsgCom::Buffer b, std::uint32_t maximum) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(b.size(), maximum));
}

}  // namespace

// Sets the select wait, the default read timeouts and a 60,000 ms send timeout for every timeout
// class before any connection is opened.
KwMsgCom::KwMsgCom() {
    setSelectTimeout(10, 0);
    setDefaultReadTimeouts();
    setAllSendTimeoutsMs(60'000);
}

// Closes the main connection when the endpoint is destroyed.
KwMsgCom::~KwMsgCom() { closeConnection(mainSocket()); }

// --- Sending ----------------------------------------------------------------------------------

int KwMsgCom::sendRecord(int clientId, std::int32_t type, Bytes payload) {
    // The payload goes out as one frame of the given record type, with its length taken from the
    // span. The result is the transport's own (1 sent, -2 queued, -1 failed), which the public
    // senders translate.
    return sendFrameTo(clientId, type, static_cast<std::uint32_t>(payload.size()), payload.data(),
                       0);
}

// The header's length field, not the span size, decides how much is sent. It must cover at least a
// header, lie within the span and stay within MAX_MSG_RECORD, or -1 comes back and nothing is
// sent. A 300-byte buffer whose header says 120 sends 120 bytes.
int KwMsgCom::sendMsg(Bytes msg) {
    const std::uint32_t length = msgLengthOf(msg);
    if (length < MSG_HEADER_SIZE || length > msg.size() || length > MAX_MSG_RECORD) return -1;
    // The lock is taken only after setUseSendLock(true); the optional keeps one code path for both
    // cases and releases the lock on return.
    std::optional<std::lock_guard<std::mutex>> lock;
    if (m_useSendLock) lock.emplace(m_sendLock);
    return sendRecord(0, RT_MSG, msg.first(length));
}

// Works like sendMsg but sends to one client and returns KWMSG codes. An out-of-range id gives
// KWMSG_NOT_CONNECTED, a bad length gives KWMSG_ERROR, and a queued send (-2) still counts as
// KWMSG_SUCCESS.
int KwMsgCom::sendMsgTo(int clientId, Bytes msg) {
    if (clientId < 0 || clientId >= MAX_CLIENTS) return KWMSG_NOT_CONNECTED;
    const std::uint32_t length = msgLengthOf(msg);
    if (length < MSG_HEADER_SIZE || length > msg.size() || length > MAX_MSG_RECORD) {
        return KWMSG_ERROR;
    }
    return sendRecord(clientId, RT_MSG, msg.first(length)) == -1 ? KWMSG_NOT_CONNECTED
                                                                 : KWMSG_SUCCESS;
}

int KwMsgCom::sendData(int clientId, Bytes record) {
    if (clientId < 0 || clientId >= MAX_CLIENTS) return KWMSG_NOT_CONNECTED;
    // A data record has a fixed size: the span must hold at least MAX_DATA_RECORD bytes, and only
    // that many are sent, so any bytes past them are ignored.
    if (record.size() < MAX_DATA_RECORD) return KWMSG_ERROR;
    std::optional<std::lock_guard<std::mutex>> lock;
    if (m_useSendLock) lock.emplace(m_sendLock);
    const int rc = sendRecord(clientId, RT_DATA, record.first(MAX_DATA_RECORD));
    if (rc == -1) return KWMSG_NOT_CONNECTED;
    return rc == -2 ? KWMSG_WOULD_BLOCK : KWMSG_SUCCESS;
}

int KwMsgCom::sendDataRun(int clientId, std::span<const Bytes> records, std::size_t& accepted) {
    accepted = 0;
    if (clientId < 0 || clientId >= MAX_CLIENTS) return KWMSG_NOT_CONNECTED;
    // Every record is checked before any byte is written, so a short record anywhere returns
    // KWMSG_ERROR with accepted still 0 and nothing sent.
    std::array<Bytes, kMaxDataRun> run;
    // Records past kMaxDataRun are neither checked nor sent. With 100 records only the first 64
    // go, and accepted tells the caller where to resume.
    const std::size_t n = std::min(records.size(), run.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (records[i].size() < MAX_DATA_RECORD) return KWMSG_ERROR;
        run[i] = records[i].first(MAX_DATA_RECORD);
    }
    std::optional<std::lock_guard<std::mutex>> lock;
    if (m_useSendLock) lock.emplace(m_sendLock);
    // When the lock is used it spans the whole run, so no other locked sender's record lands
    // between these.
    const int rc = sendFrameRun(clientId, RT_DATA, std::span(run).first(n), accepted);
    if (rc == -1) return KWMSG_NOT_CONNECTED;
    return rc == -2 ? KWMSG_WOULD_BLOCK : KWMSG_SUCCESS;
}

int KwMsgCom::sendLargeData(int clientId, Bytes record) {
    if (clientId < 0 || clientId >= MAX_CLIENTS) return KWMSG_NOT_CONNECTED;
    // Follows the same fixed-size rule as sendData, with MAX_LARGE_DATA_RECORD bytes; this path
    // does not take m_sendLock.
    if (record.size() < MAX_LARGE_DATA_RECORD) return KWMSG_ERROR;
    const int rc = sendRecord(clientId, RT_LARGE_DATA, record.first(MAX_LARGE_DATA_RECORD));
    if (rc == -1) return KWMSG_NOT_CONNECTED;
    return rc == -2 ? KWMSG_WOULD_BLOCK : KWMSG_SUCCESS;
}

int KwMsgCom::sendVariableMsg(Buffer header, const std::vector<Bytes>& atoms) {
    // Sends on the main connection, client id 0.
    return sendVariableMsgTo(0, header, atoms);
}

int KwMsgCom::sendVariableMsgTo(int clientId, Buffer header, const std::vector<Bytes>& atoms) {
    // The header is changed in place: its length, atom count and payload size fields are filled
    // from the atoms before it is sent.
    if (header.size() < VAR_MSG_HEADER_SIZE) return -1;
    std::optional<std::lock_guard<std::mutex>> lock;
    // The lock is held from the header through the last atom, so records of other locked senders
    // cannot interleave with the atoms.
    if (m_useSendLock) lock.emplace(m_sendLock);
    // Each atom adds its own header plus its bytes; for example, atoms of 10 and 0 bytes give
    // payload = 2 × MSG_ATOM_HEADER_SIZE + 10.
    std::uint64_t payload = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        payload += MSG_ATOM_HEADER_SIZE + atoms[i].size();
        LibraryOutput::diagnostic("arg %llu=%p", static_cast<unsigned long long>(i),
                                  static_cast<const void*>(atoms[i].data()));
        LibraryOutput::diagnostic("atomsPayload=%llu", static_cast<unsigned long long>(payload));
    }
    // The header's existing length is grown by the payload. A total above MAX_VARIABLE_RECORD
    // returns -1 before any field is written or any byte is sent.
    const std::uint64_t total = LittleEndian::get32(header, kHdrMsgLength) + payload;
    if (total > MAX_VARIABLE_RECORD) return -1;
    LittleEndian::put32(header, kHdrMsgLength, static_cast<std::uint32_t>(total));
    LittleEndian::put32(header, kVarAtomCount, static_cast<std::uint32_t>(atoms.size()));
    LittleEndian::put32(header, kVarPayloadSize, static_cast<std::uint32_t>(payload));
    LittleEndian::put32(header, kVarAtomsPayload, 0);
    const SOCKET s = socketOf(clientId);
    if (s == INVALID_SOCKET) return -1;
    MsgQueue* queue = queueOf(clientId);
    // Only the header bytes are framed, but total is announced as the record length, so the peer
    // expects the atoms to follow directly as raw bytes.
    const int rc = sendFrame(s, queue, RT_VARIABLE_MSG, kDefaultTimeoutClass,
                             static_cast<std::uint32_t>(VAR_MSG_HEADER_SIZE), header.data(),
                             static_cast<std::uint32_t>(total));
    // A queued header (-2) still lets the atoms follow; any other negative result is returned as
    // it is.
    if (rc < 0 && rc != -2) return rc;
    for (const Bytes& atom : atoms) {
        const auto atomHeader = VarMsg::atomHeaderBytes(static_cast<std::uint32_t>(atom.size()));
        // An empty atom sends only its atom header.
        if (sendBytes(s, atomHeader.data(), atomHeader.size(), kDefaultTimeoutClass, queue) == -1 ||
            (!atom.empty() &&
             sendBytes(s, atom.data(), atom.size(), kDefaultTimeoutClass, queue) == -1)) {
            // Once total has been announced, a missing atom would leave the peer reading the next
            // record from the middle of this one, so a failed write closes the connection.
            closeConnection(s);
            return -1;
        }
    }
    return 1;
}

// --- Receiving --------------------------------------------------------------------------------

int KwMsgCom::resultFor(const TransportEvent& event) const {
    // Maps an event's type after the read to the caller's code, so a read that ended with the
    // connection closed reports KWMSG_EBOARD_CLOSED instead of a success.
    switch (event.type) {
        case RT_MSG:
            return KWMSG_SUCCESS;
        case RT_DATA:
            return KWMSG_DATA_SUCCESS;
        case RT_LARGE_DATA:
            return KWMSG_LARGE_SUCCESS;
        case RT_VARIABLE_MSG:
            return KWMSG_VARIABLE_SUCCESS;
        case EVENT_CLOSED:
            return KWMSG_EBOARD_CLOSED;
        case EVENT_NOT_CONNECTED:
            return KWMSG_NOT_CONNECTED;
        default:
            return KWMSG_ERROR;
    }
}

int KwMsgCom::readInto(TransportEvent& event, Buffer buffer, std::uint32_t maximum) {
    // Clearing first means bytes past a short record are zero rather than the previous record's.
    clearBuffer(buffer);
    readPayload(event, buffer.data(), capacity(buffer, maximum));
    return resultFor(event);
}

void KwMsgCom::discardPayload(TransportEvent& event, std::uint32_t remaining) {
    skipPayload(event, remaining);
}

void KwMsgCom::dropRecord(TransportEvent& event, std::uint32_t maximum) {
    // A maximum of 0 closes the connection on any non-empty payload. The event then becomes
    // EVENT_CLOSED and carries closeConnection's returned client id, so resultFor reports the
    // closure.
    if (event.length > maximum) {
        event.type = EVENT_CLOSED;
        event.clientId = closeConnection(event.socket);
        return;
    }
    discardPayload(event, event.length);
}

int KwMsgCom::readVariableMsg(TransportEvent& event, VarMsg* storage) {
    // A record too large for any variable message is not read at all; instead the connection is
    // closed and the event is marked closed.
    if (event.length > MAX_VARIABLE_RECORD) {
        event.type = EVENT_CLOSED;
        event.clientId = closeConnection(event.socket);
        return KWMSG_EBOARD_CLOSED;
    }
    // Without storage the payload is still read past, so the stream stays in step.
    if (!storage) {
        LibraryOutput::diagnostic("WARNGING: rcved variable length message but storage not set");
        discardPayload(event, event.length);
        return resultFor(event);
    }
    // Storage is cleared and given the sender's id before the checks below, so any failure leaves
    // it empty but tagged.
    storage->clear();
    storage->setSrcId(event.clientId);
    if (event.length < VAR_MSG_HEADER_SIZE) {
        LibraryOutput::diagnostic("ERROR.  message size is smaller then header");
        discardPayload(event, event.length);  // the record is consumed whole even so
        return event.type == EVENT_CLOSED ? KWMSG_EBOARD_CLOSED : KWMSG_ERROR;
    }
    std::uint8_t header[VAR_MSG_HEADER_SIZE] = {};
    // Header and payload are read through copies of the event whose length is set to each part, so
    // each read takes exactly that many bytes.
    TransportEvent headerPart = event;
    headerPart.length = VAR_MSG_HEADER_SIZE;
    readPayload(headerPart, header, sizeof(header));
    if (headerPart.type == EVENT_CLOSED) {
        LibraryOutput::diagnostic("Failed to read msg header");
        // The closed copy replaces the event, so lastEvent shows the closure.
        event = headerPart;
        return KWMSG_ERROR;
    }
    // Counts the bytes after the header; an event length of VAR_MSG_HEADER_SIZE + 100 leaves 100.
    // The header's payload size must equal this, or the rest is discarded.
    const std::uint32_t rest = event.length - static_cast<std::uint32_t>(VAR_MSG_HEADER_SIZE);
    const std::uint32_t payloadSize = LittleEndian::get32(header, kVarPayloadSize);
    if (payloadSize != rest) {
        LibraryOutput::diagnostic("payload size mismatch. masterheader=%u varheader=%u", rest,
                                  payloadSize);
        LibraryOutput::diagnostic("varMsg->atomCount=%u",
                                  LittleEndian::get32(header, kVarAtomCount));
        LibraryOutput::diagnostic("varMsg->extendedHeaderInfo.magic=%u",
                                  LittleEndian::get16(header, kVarExtendedMagic));
        discardPayload(event, rest);
        return event.type == EVENT_CLOSED ? KWMSG_EBOARD_CLOSED : KWMSG_ERROR;
    }
    // A zero-length payload skips the read and assigns an empty vector.
    std::vector<std::uint8_t> payload(rest);
    if (rest > 0) {
        TransportEvent payloadPart = event;
        payloadPart.length = rest;
        readPayload(payloadPart, payload.data(), payload.size());
        // Only the type and client id are copied back, so event.length stays at the whole record's
        // length.
        event.type = payloadPart.type;
        event.clientId = payloadPart.clientId;
    }
    // Storage is filled only when the payload read left the type unchanged, that is, when the
    // connection stayed open.
    if (event.type == RT_VARIABLE_MSG) storage->assign(header, std::move(payload));
    return resultFor(event);
}

int KwMsgCom::receive(TransportEvent& event, Buffer msg, Buffer data, Buffer largeData,
                      VarMsg* storage) {
    switch (event.type) {
        case RT_MSG:
            if (event.length < MSG_HEADER_SIZE) {
                // Refused: too short to be a message. Consumed, so the next record is read from
                // its own start, and nothing of it is left for dispatch.
                discardPayload(event, event.length);
                clearBuffer(msg);
                setSrcId(msg, event.clientId);
                return event.type == EVENT_CLOSED ? KWMSG_EBOARD_CLOSED : KWMSG_ERROR;
            }
            // The message buffer holds the record itself, so the source id field it arrived with
            // is kept.
            readInto(event, msg, MAX_MSG_RECORD);
            break;
        case RT_DATA:
            // An empty data buffer means the caller cannot take data. The record is read past, or
            // the connection is closed if the record exceeds MAX_DATA_RECORD.
            if (data.empty()) {
                LibraryOutput::diagnostic("ERROR: rcved pcm data without a msgData_struct to fill");
                dropRecord(event, MAX_DATA_RECORD);
                return KWMSG_ERROR;
            }
            readInto(event, data, MAX_DATA_RECORD);
            break;
        case RT_LARGE_DATA:
            if (largeData.empty()) {
                LibraryOutput::diagnostic(
                    "ERROR: rcved LARGE data without a msgLargeData_struct to fill");
                dropRecord(event, MAX_LARGE_DATA_RECORD);
                return KWMSG_ERROR;
            }
            readInto(event, largeData, MAX_LARGE_DATA_RECORD);
            break;
        case RT_VARIABLE_MSG:
            return readVariableMsg(event, storage);
        case EVENT_NOTHING:
            return KWMSG_WOULD_BLOCK;
        case EVENT_NEW_CONNECTION:
            setSrcId(msg, event.clientId);
            return KWMSG_BOARD_OPEN;
        case EVENT_CLOSED:
            setSrcId(msg, event.clientId);
            return KWMSG_EBOARD_CLOSED;
        case EVENT_NOT_CONNECTED:
            return KWMSG_NOT_CONNECTED;
        case EVENT_ERROR:
            LibraryOutput::diagnostic("Error: PID=%i", event.clientId);
            setSrcId(msg, event.clientId);
            return KWMSG_ERROR;
        case RT_HELLO:
            // A hello carries nothing: one that announces a payload is not read on.
            if (event.length != 0) {
                // dropRecord with a maximum of 0 closes the connection, hence KWMSG_EBOARD_CLOSED.
                dropRecord(event, 0);
                setSrcId(msg, event.clientId);
                return KWMSG_EBOARD_CLOSED;
            }
            // A hello with no payload is handled as an unknown record: it is logged, and dropping
            // zero bytes leaves the connection open.
            [[fallthrough]];
        default:
            LibraryOutput::diagnostic("Unknown msg rcved: pid=%i , rt=%i", event.clientId,
                                      event.type);
            // Read past whole, so that nothing inside it is taken for the next record.
            dropRecord(event, MAX_UNKNOWN_RECORD);
            setSrcId(msg, event.clientId);
            return event.type == EVENT_CLOSED ? KWMSG_EBOARD_CLOSED : KWMSG_ERROR;
    }
    // Unless a message was read intact, the sender's id is written into the message buffer. This
    // includes data records and a message read that closed the connection.
    if (event.type != RT_MSG) setSrcId(msg, event.clientId);
    return resultFor(event);
}

int KwMsgCom::recvMsg(Buffer msg, Buffer data, Buffer largeData, VarMsg* storage) {
    // Cleared before waiting, so events that return early leave a zeroed buffer rather than an
    // older message.
    clearBuffer(msg);
    TransportEvent event;
    waitEvent(event);
    const int rc = receive(event, msg, data, largeData, storage);
    // Stored after receive, because the read steps may have changed the event's type and client
    // id.
    m_lastEvent = event;
    return rc;
}

int KwMsgCom::recvMsgFrom(Buffer msg, Buffer data, Buffer largeData, int clientId,
                          VarMsg* storage) {
    clearBuffer(msg);
    // An out-of-range id returns before any wait and leaves lastEvent unchanged.
    if (clientId < 0 || clientId >= MAX_CLIENTS) return KWMSG_ERROR;
    TransportEvent event;
    waitFrame(socketOf(clientId), clientId, event, false);
    if (event.type == EVENT_CLOSED) {
        LibraryOutput::diagnostic("Connection Closed:  PID=%i", clientId);
    }
    const int rc = receive(event, msg, data, largeData, storage);
    m_lastEvent = event;
    return rc;
}

// --- Login ------------------------------------------------------------------------------------

int KwMsgCom::sendLoginRequest(std::string_view userName, std::string_view password,
                               std::string_view claimText) {
    KwMsg model;  // a fresh model: the request carries sequence number 0
    model.setOwnId(static_cast<std::int16_t>(clientId()));
    // The request is built into a zeroed MAX_MSG_SIZE buffer; sendMsg then sends only as many
    // bytes as its header's length field gives.
    std::vector<std::uint8_t> buffer(MAX_MSG_SIZE, 0);
    model.buildLoginRequest(buffer, model.protocolVersion(), 1, kClientName, userName, password,
                            claimText, kClientType, kClientVersion);
    return sendMsg(buffer);
}

int KwMsgCom::readLoginResponse(std::string* reason) {
    // Waits only the select timeout and passes no lastField.
    return awaitLoginResponse(selectTimeoutMs(), reason, nullptr);
}

int KwMsgCom::login(std::string_view userName, std::string_view password,
                    std::string_view claimText, std::string* reason, std::uint32_t* lastField) {
    // Only -1 counts as not connected; a queued request (-2) goes on to wait for the response.
    if (sendLoginRequest(userName, password, claimText) == -1) return KWMSG_NOT_CONNECTED;
    return awaitLoginResponse(readTimeoutMs(true), reason, lastField);
}

int KwMsgCom::awaitLoginResponse(int waitMs, std::string* reason, std::uint32_t* lastField) {
    const int savedSelect = selectTimeoutMs();
    // The select timeout is swapped for this wait and restored right after it, so later receives
    // keep their own timeout.
    setSelectTimeoutMs(waitMs);
    TransportEvent event;
    waitFrame(mainSocket(), 0, event, false);
    setSelectTimeoutMs(savedSelect);
    LibraryOutput::diagnostic("fd=%i type=%i", event.clientId, event.type);
    if (event.type <= 0) {
        // Nothing arrived within the wait, or the connection is gone.
        if (event.type == EVENT_NOTHING) closeMainConnection();
        return KWMSG_ERROR;
    }
    std::vector<std::uint8_t> buffer(MAX_MSG_SIZE, 0);
    // The buffer is zeroed beforehand, so any bytes the read does not fill read as zero.
    readPayload(event, buffer.data(), buffer.size());
    if (event.type == EVENT_CLOSED || event.length < MSG_HEADER_SIZE) return KWMSG_ERROR;
    if (msgClassOf(buffer) != MSG_CLASS_GENERIC ||
        msgTypeOf(buffer) != GENERIC_MSG_TYPE_LOGIN_RSP) {
        return KWMSG_ERROR;
    }
    // lastField receives the 32-bit little-endian value at byte offset 126 of the response.
    if (lastField) *lastField = LittleEndian::get32(buffer, 126);
    const LoginResponse response = MsgReader::loginResponse(buffer);
    // A refused login (negative result) closes the main connection, yet the server's version,
    // name, count and reason are still kept below.
    if (response.result < 0) closeMainConnection();
    m_serverVersion = response.protocolVersion;
    m_serverName = response.responderName;
    m_loginCount = response.count;
    m_loginReason = response.reason;
    // Result 1 means success, 2 a version warning, -1 a version failure, and -2 an authentication
    // failure whose reason is also returned; loginResultFor is the reverse map.
    switch (response.result) {
        case 1:
            return KWMSG_SUCCESS;
        case 2:
            return KWMSG_VERSION_WARN;
        case -1:
            return KWMSG_VERSION_FAIL;
        case -2:
            if (reason) *reason = response.reason;
            return KWMSG_AUTHENT_FAIL;
        default:
            return KWMSG_ERROR;
    }
}

int KwMsgCom::closeMainConnection() {
    return closeConnection(mainSocket()) == -1 ? KWMSG_ERROR : KWMSG_SUCCESS;
}

std::int32_t KwMsgCom::loginResultFor(int code) {
    // Any other code, including KWMSG_ERROR, gives 0, which awaitLoginResponse maps back to
    // KWMSG_ERROR.
    switch (code) {
        case KWMSG_SUCCESS:
            return 1;
        case KWMSG_VERSION_WARN:
            return 2;
        case KWMSG_VERSION_FAIL:
            return -1;
        case KWMSG_AUTHENT_FAIL:
            return -2;
        default:
            return 0;
    }
}

// --- Listening side ---------------------------------------------------------------------------

int KwMsgCom::listenForClients(const char* address, std::uint16_t port, bool acceptSsl,
                               bool acceptClear) {
    LibraryOutput::diagnostic("Setting accept SSL to: %i", acceptSsl ? 1 : 0);
    LibraryOutput::diagnostic("Setting accept clear to: %i", acceptClear ? 1 : 0);
    setAcceptSsl(acceptSsl);
    setAcceptClear(acceptClear);
    return openListener(address, port);
}

int KwMsgCom::closeClient(int clientId) {
    // The transport's -1 becomes KWMSG_ERROR and any other result becomes KWMSG_SUCCESS.
    return closeConnection(socketOf(clientId)) == -1 ? KWMSG_ERROR : KWMSG_SUCCESS;
}

bool KwMsgCom::checkHeader(Bytes msg) {
    // A failing check records its code in m_errors, while a passing one leaves any earlier code in
    // place, so callers reset errors() themselves.
    const MsgHeader h = MsgHeader::read(msg);
    if (h.headerId != MSG_HEADER_ID) {
        LibraryOutput::diagnostic("header_id mismatch");
        m_errors.set(KWMSG_EBADMAGIC);
        return false;
    }
    // The magic is checked first, so a message failing both checks reports KWMSG_EBADMAGIC.
    if (h.msgLength > MAX_MSG_SIZE) {
        m_errors.set(KWMSG_ERROR);
        return false;
    }
    return true;
}

}  // namespace kw
