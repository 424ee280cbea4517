// What the recorder agent needs of the runtime controller: its view of the recorder connection,
// the use-recorder-time setting, and the handlers of the recorder's call requests and
// configuration that the agent installs into the connection. The controller side implements it
// and outlives the agent; the agent holds it by reference, so the callbacks keep nothing alive.
#pragma once

#include <cstdint>
#include <span>

class KwAgentHost {
public:
    virtual ~KwAgentHost() = default;

    // The controller's connection state machine stands at its connected state.
    virtual bool recorderSessionUp() const = 0;
    // Times that travel to the recorder are moved by the recorder's time delta.
    virtual bool useRecorderTime() const = 0;
    virtual void onRemoteCallStart() = 0;
    virtual void onRemoteCallStop() = 0;
    // The recorder's configuration message from byte 22 on.
    virtual void changeQualityConfig(std::span<const std::uint8_t> payload) = 0;
};
