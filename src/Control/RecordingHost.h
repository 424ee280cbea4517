// What the recording-mode logic needs of the runtime controller that owns it: the helper process
// and its RFB connection, the message stream's current call, the frame pacing and the session-event
// queue towards the recorder. The controller implements it; tests give a fake.
#pragma once

#include <cstdint>
#include <string>

class RecordingHost {
public:
    virtual ~RecordingHost() = default;

    // 1 while the helper process runs, 0 otherwise.
    virtual int helperStatus() = 0;
    // Drops the RFB connection and makes a new one (a new handshake, with the pixel format of
    // the settings at that time), first restarting the helper when asked.
    virtual void reconnectHelper(bool restartHelper) = 0;
    // Clears the helper's restart defer timer, drops the RFB connection and ends the helper.
    virtual void endHelper() = 0;
    // Forgets the failed RFB handshakes counted so far.
    virtual void clearHelperFailures() = 0;
    virtual bool hasRfbConnection() = 0;

    // A recording has begun: the next pass asks at once for a full update, and the helper's rate
    // counters start over.
    virtual void recordingStarted() = 0;
    // Stops the message stream's last call, when it holds one.
    virtual void stopCurrentCall() = 0;

    // Queues a session event for the recorder; takes the controller's event lock.
    virtual void postEvent(std::uint16_t code, const std::string& text) = 0;
    // The next pass is not to count the time since the last one as an interruption.
    virtual void expectPause() = 0;
    // Another thread has stored something for the loop: its wait ends now. Any thread.
    virtual void wakeLoop() = 0;
};
