// What the runtime controller's loop drives on the helper side: the helper process `orbexh`
// (started in the console session) and the RFB connection to it, re-made on every reconnect. The
// controller owns one through a unique pointer; RuntimeState supplies it.
#pragma once

#include <string>

class RuntimeStateControl;

class HelperLink {
public:
    virtual ~HelperLink() = default;

    // The controller that owns the link, given once when the controller is built.
    virtual void attach(RuntimeStateControl&) {}

    // Full path of the helper program, set once before the loop runs.
    virtual void setExecutablePath(const std::wstring& path) = 0;
    // 1 while the helper process runs, 0 otherwise.
    virtual int status() = 0;
    // An RFB connection exists; it has its protocol client; its socket is connected.
    virtual bool hasConnection() const = 0;
    virtual bool hasProtocolClient() const = 0;
    virtual bool socketConnected() const = 0;
    // The last handshake succeeded; handshakes failed in a row since.
    virtual bool vncConnected() const = 0;
    virtual int connectFailures() const = 0;
    virtual void clearConnectFailures() = 0;
    // Reads what the helper sent; frames go to the message stream while recording.
    virtual void pump(bool recording) = 0;
    // What the loop's wait of this pass found of the helper socket: watched, it was in the wait's
    // set; readable, bytes had come. Until the next wait, a socket found empty, or read until
    // empty by a pump, is not asked for bytes again: what comes meanwhile wakes the next wait.
    virtual void socketWaited(bool /*watched*/, bool /*readable*/) {}
    // Asks for a framebuffer update (a full one when full is set), or for the user's idle time.
    virtual void requestUpdate(bool full) = 0;
    virtual void requestIdleTime() = 0;
    // Sends the encoding list of the quality settings to the helper.
    virtual void sendEncodings() = 0;
    // Drops the RFB connection and makes a new one, first restarting the helper when asked.
    virtual void reconnect(bool restartHelper) = 0;
    // Drops the RFB connection and ends the helper process.
    virtual void end() = 0;
};
