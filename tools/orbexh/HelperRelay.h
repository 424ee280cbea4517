// Serves one connection of the service from x11vnc: passes the service's messages on and
// x11vnc's messages back, each read whole by the service's own RFB reader, so the service only
// ever receives whole messages. It keeps the two promises x11vnc does not:
// - Key frames. The update that answers a full request carries a non-zero key flag, every other
//   update a zero one, and it decodes on its own: a full request goes to a new connection to
//   x11vnc (made with the service's pixel format and encodings), whose first update starts every
//   compression stream afresh. What the connection before it has sent whole is passed on first,
//   and a request it leaves unanswered gets the empty update, so no request of the service goes
//   unanswered across the switch. A full request that comes while the new connection's first
//   update is still awaited is answered with that same key frame once more: a player starts its
//   decoders afresh at every key frame, so each copy decodes on its own.
// - The idle probe is answered here, with the X session's idle seconds; x11vnc never sees it.
// Owned by the helper's main for as long as it serves the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VncAgent/RfbHost.h"
#include "VncAgent/RfbMsg.h"
#include "VncAgent/RfbSocket.h"

class ServiceLink;

class HelperRelay : public RfbHost {
public:
    // connectX11vnc gives a new connected socket to x11vnc (or INVALID_SOCKET); idleSeconds the
    // session's idle time.
    HelperRelay(ServiceLink& service, std::function<SOCKET()> connectX11vnc,
                std::function<std::uint32_t()> idleSeconds);
    ~HelperRelay() override;
    HelperRelay(const HelperRelay&) = delete;
    HelperRelay& operator=(const HelperRelay&) = delete;

    // Connects to x11vnc; false when it cannot be reached or does not shake hands.
    bool open();
    // x11vnc's ServerInit and name, for the service's handshake.
    const std::uint8_t* serverInit() const;
    const std::string& desktopName() const;

    // Acts on one whole message of the service; false when the connection cannot go on.
    bool fromService(const std::vector<std::uint8_t>& message);
    // Passes on whatever x11vnc has sent; false when the connection cannot go on.
    bool fromX11vnc();
    // The socket to wait on for x11vnc's messages.
    SOCKET x11vncSocket() const;

    // The answer to the idle probe: one rectangle of the IdleTime pseudo-encoding.
    static std::vector<std::uint8_t> idleAnswer(std::uint32_t seconds);
    // Whether an update request is the idle probe.
    static bool isIdleProbe(const std::vector<std::uint8_t>& request);

private:
    // One connection to x11vnc and where its answers stand.
    struct Upstream {
        std::unique_ptr<RfbMsg> rfb;
        RfbSocket::ReadCopy copy;
        bool requested = false;         // it has been sent an update request
        bool firstAnswersFull = false;  // its first request was a full one
        bool answered = false;          // it has sent an update
        bool waiting = false;           // a request sent after its last update
        int moreFullRequests = 0;       // full requests that came while its first was unanswered
    };

    std::unique_ptr<Upstream> connect();
    bool passOn(Upstream& from);
    bool switchForFullRequest();
    bool sendRequest(Upstream& to, const std::vector<std::uint8_t>& request, bool full);

    // RfbHost, for the reader of x11vnc's messages: x11vnc is reached through the helper's
    // private socket and asks no password.
    void addNamedSocket(const std::string&, SOCKET, bool) override {}
    void removeNamedSocket(bool, const std::string&) override {}
    void addHelperBytes(std::uint32_t) override {}
    void setIdleSeconds(std::uint32_t) override {}
    int bitsPerPixel() const override { return m_bitsPerPixel; }
    std::vector<std::int32_t> encodings() const override { return m_encodings; }
    bool acceptPeer(SOCKET) override { return true; }
    std::wstring helperPassword() const override { return {}; }

    ServiceLink& m_service;
    std::function<SOCKET()> m_connectX11vnc;
    std::function<std::uint32_t()> m_idleSeconds;
    std::unique_ptr<Upstream> m_upstream;
    // The service's pixel depth and encoding list, replayed on every new connection.
    int m_bitsPerPixel = 32;
    std::vector<std::int32_t> m_encodings = {0};
};
