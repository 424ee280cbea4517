// Stands in for the recorder connection and agent until they exist: never connects, sends
// nothing and drops what it is given.
#pragma once

#include "Control/RecorderLink.h"

class PlaceholderRecorderLink : public RecorderLink {
public:
    void open() override {}
    void connectionStep(int, const fd_set&, const fd_set&) override {}
    int connectionState() const override { return CONN_DISCONNECTED; }
    void onReadable() override {}
    int onWritable() override { return 0; }
    bool restartRequested() const override { return false; }
    void queueSessionEvent(const SessionEvent&) override {}
    void sendLogLine(const std::string&, const std::string&) override {}
};
