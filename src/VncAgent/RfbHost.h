// What the RFB client needs of the runtime controller that drives it: the named sockets the main
// loop waits on, the helper's byte counts, the idle seconds of the probe's answer, and the quality
// settings and helper password at the time of each handshake or re-send. The controller implements
// it; tests give their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

class RfbHost {
public:
    virtual ~RfbHost() = default;

    virtual void addNamedSocket(const std::string& name, SOCKET socket, bool forWrite) = 0;
    virtual void removeNamedSocket(bool forWrite, const std::string& name) = 0;
    // Bytes read from the helper, for its per-second rate counter.
    virtual void addHelperBytes(std::uint32_t bytes) = 0;
    virtual void setIdleSeconds(std::uint32_t seconds) = 0;

    virtual int bitsPerPixel() const = 0;
    virtual std::vector<std::int32_t> encodings() const = 0;
    // Whether the other end of a freshly connected socket is the helper the service started; asked
    // before a byte of the handshake is read or written. Says why in the log when not.
    virtual bool acceptPeer(SOCKET socket) = 0;
    // The text of the VNC password the helper is configured with; never logged.
    virtual std::wstring helperPassword() const = 0;
};
