// What the message stream and its calls need of the runtime controller: a full update from the
// helper when a call begins (or the recorder may have lost data), the count of frames received for
// the frame-rate control, and the throttle percentage that a stopped call reports. The controller
// side implements it and outlives the stream; tests give a fake.
#pragma once

class MsgStreamHost {
public:
    virtual ~MsgStreamHost() = default;

    // Marks the next update request of the current RFB connection, when there is one, as full.
    virtual void requestKeyFrame() = 0;
    // One frame added to a call in the current sample of the helper rate counter.
    virtual void countFrameAdded() = 0;
    // 100 minus 100 x update requests since recording started / frames the frame rate allows in
    // that time; 0 when recording has not started or no time has passed.
    virtual double throttlePercentage() = 0;
};
