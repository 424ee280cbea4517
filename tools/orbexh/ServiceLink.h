// The helper's side of its connection with the service: an RFB 3.3 server with VNC
// authentication. Owned by the helper's main while it serves one connection. It reads the
// service's messages whole (the ones the service sends: SetPixelFormat, SetEncodings and
// FramebufferUpdateRequest) and writes only whole messages back; every wait is bounded, so a
// service that stops half-way ends the connection instead of holding the helper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VncAgent/HelperPassword.h"
#include "platform/win32.h"

class ServiceLink {
public:
    static constexpr std::uint8_t kSetPixelFormat = 0;
    static constexpr std::uint8_t kSetEncodings = 2;
    static constexpr std::uint8_t kUpdateRequest = 3;

    // Takes the accepted socket as its own.
    explicit ServiceLink(SOCKET socket) : m_socket(socket) {}
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Version, VNC authentication with the key, ClientInit, then the ServerInit given (24 bytes
    // and the name). False when the service does not get through, or goes.
    bool handshake(const std::uint8_t (&key)[HelperPassword::kKeyLength],
                   const std::uint8_t* serverInit, const std::string& name);
    // One whole message of the service into message (its type first); false when the service
    // closed, stopped half-way or sent a message it never sends.
    bool readMessage(std::vector<std::uint8_t>& message);
    bool write(const void* bytes, std::size_t n);
    // Whether the service has closed its end (nothing it sent is taken).
    bool closedByService();
    SOCKET socket() const { return m_socket; }

private:
    bool readExactly(void* into, std::size_t n);

    SOCKET m_socket;
};
