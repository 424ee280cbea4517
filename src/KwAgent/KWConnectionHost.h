// What the recorder connection needs of the runtime controller that owns it: the named sockets
// the main loop waits on, the session-event queue and the controller's view of the connection.
// The controller side implements it; tests give the connection a fake.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

class KWConnectionHost {
public:
    virtual ~KWConnectionHost() = default;

    // The loop watches socket for readability (forWrite false) or writability under name.
    virtual void addNamedSocket(const std::string& name, SOCKET socket, bool forWrite) = 0;
    virtual void removeNamedSocket(bool forWrite, const std::string& name) = 0;
    // Queues a session event for the recorder.
    virtual void postEvent(std::uint16_t code, const std::string& text) = 0;
    // The controller's connection state machine has reached its connected state.
    virtual bool recorderSessionUp() const = 0;
    // Times that travel to the recorder are moved by the recorder's time delta (UseRecorderTime).
    virtual bool useRecorderTime() const = 0;
};
