// Where an RFB connection delivers its frames: the message stream, seen through the two operations
// the connection uses.
#pragma once

#include <memory>

class Frame;

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void push(std::shared_ptr<Frame> frame) = 0;
    virtual bool hasActiveCall() const = 0;
};
