// The message endpoint: whole messages over the record transport, the client's login exchange,
// and the mapping of every transport outcome to the KWMSG codes. Receive buffers belong to the
// caller; each is cleared before a record is read into it, so a short or failed read never leaves
// the previous record's bytes behind. Used by one thread at a time; the optional send lock
// serialises sendMsg, sendData and the variable senders.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/KwMsgResult.h"
#include "common/MsgTransport.h"
#include "common/VarMsg.h"

namespace kw {

// The endpoint's last-error holder (written only by the header check).
class KwMsgComErrors {
public:
    virtual ~KwMsgComErrors() = default;
    int code() const { return m_code; }
    void set(int code) { m_code = code; }
    void reset() { m_code = KWMSG_SUCCESS; }

private:
    int m_code = KWMSG_SUCCESS;
};

class KwMsgCom : public MsgTransport {
public:
    using Buffer = std::span<std::uint8_t>;
    using Bytes = std::span<const std::uint8_t>;

    // The texts the service's login request carries.
    static constexpr const char* kProtocolVersion = "2.0.0";
    static constexpr const char* kClientName = "Pixel Herald";
    static constexpr std::uint32_t kClientType = 4131;
    static constexpr const char* kClientVersion = "2.8.0.2381";

    KwMsgCom();
    ~KwMsgCom() override;

    // The message on the main connection; the transport's own result (1, -2, -1).
    virtual int sendMsg(Bytes msg);
    virtual int recvMsgFrom(Buffer msg, Buffer data, Buffer largeData, int clientId,
                            VarMsg* storage);
    virtual int sendMsgTo(int clientId, Bytes msg);
    virtual int sendData(int clientId, Bytes record);
    virtual int sendLargeData(int clientId, Bytes record);
    // Data records sent one after the other as sendData sends each, in one system call where the
    // socket takes them all; stops at the first that is not sent (KWMSG_NOT_CONNECTED) or only
    // queued (KWMSG_WOULD_BLOCK). At most kMaxDataRun records per call; accepted counts the
    // records sent or queued.
    static constexpr std::size_t kMaxDataRun = 64;
    int sendDataRun(int clientId, std::span<const Bytes> records, std::size_t& accepted);
    virtual int recvMsg(Buffer msg, Buffer data, Buffer largeData, VarMsg* storage);

    int readVariableMsg(TransportEvent& event, VarMsg* storage);

    // Login, client side.
    int sendLoginRequest(std::string_view userName, std::string_view password,
                         std::string_view claimText);
    int readLoginResponse(std::string* reason);
    int login(std::string_view userName, std::string_view password, std::string_view claimText,
              std::string* reason, std::uint32_t* lastField);
    int closeMainConnection();

    // Listening side: a plain listener on address:port (null address: any).
    int listenForClients(const char* address, std::uint16_t port, bool acceptSsl, bool acceptClear);
    int closeClient(int clientId);

    // Variable messages: the 54 header bytes (built by KwMsg::buildVarMsgHeader) and the atoms.
    // 1: all sent; -1: failure; or the transport's negative result of the first write.
    int sendVariableMsg(Buffer header, const std::vector<Bytes>& atoms);
    int sendVariableMsgTo(int clientId, Buffer header, const std::vector<Bytes>& atoms);

    // False with KWMSG_EBADMAGIC or KWMSG_ERROR in errors() for a bad magic or length.
    bool checkHeader(Bytes msg);
    // The login response's result field for a KWMSG code (for a side that answers logins).
    static std::int32_t loginResultFor(int code);

    // The event of the last receive: the client id of the connection the record came on.
    const TransportEvent& lastEvent() const { return m_lastEvent; }

    void setUseSendLock(bool on) { m_useSendLock = on; }
    KwMsgComErrors& errors() { return m_errors; }
    std::string loginReason() const { return m_loginReason; }

private:
    int sendRecord(int clientId, std::int32_t type, Bytes payload);
    int readInto(TransportEvent& event, Buffer buffer, std::uint32_t maximum);
    void discardPayload(TransportEvent& event, std::uint32_t remaining);
    // Reads and drops a record's payload; one above maximum closes the connection instead.
    void dropRecord(TransportEvent& event, std::uint32_t maximum);
    int awaitLoginResponse(int waitMs, std::string* reason, std::uint32_t* lastField);
    int resultFor(const TransportEvent& event) const;
    int receive(TransportEvent& event, Buffer msg, Buffer data, Buffer largeData, VarMsg* storage);

    KwMsgComErrors m_errors;
    TransportEvent m_lastEvent;
    std::string m_loginReason;
    std::string m_serverVersion;
    std::string m_serverName;
    std::int32_t m_loginCount = 0;
    bool m_useSendLock = false;
    std::mutex m_sendLock;
};

}  // namespace kw
