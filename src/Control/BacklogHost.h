// What the backlog and bandwidth control needs of the runtime controller that owns it: the
// message stream's backlog and drop switch, the recording switch of mode "On", the RFB connection
// that takes new encodings, and the session-event queue. The controller implements it; tests give
// a fake.
#pragma once

#include <cstdint>
#include <string>

class BacklogHost {
public:
    virtual ~BacklogHost() = default;

    // Data blocks waiting in the message stream.
    virtual std::int32_t dataBlocksPending() = 0;
    // While set, the message stream discards and counts new frames.
    virtual void setDropping(bool dropping) = 0;

    virtual bool recording() = 0;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;

    virtual bool hasRfbConnection() = 0;
    // Sends the encoding list of the quality settings to the helper.
    virtual void sendEncodings() = 0;

    // Queues a session event for the recorder; takes the controller's event lock.
    virtual void postEvent(std::uint16_t code, const std::string& text) = 0;
};
