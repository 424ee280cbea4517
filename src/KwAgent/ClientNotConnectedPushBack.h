// Thrown by a call's message senders when the recorder connection turns out to be gone; the
// recorder agent catches it (as KwAgent::ClientNotConnectedPushBack), asks for a key frame and
// disconnects. Kept apart from the agent so that the message stream can throw it without knowing
// the agent.
#pragma once

#include <stdexcept>

class ClientNotConnectedPushBack : public std::runtime_error {
public:
    ClientNotConnectedPushBack() : std::runtime_error("recorder connection gone") {}
};
