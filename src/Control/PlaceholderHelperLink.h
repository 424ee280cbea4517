// Stands in for the helper process and its RFB connection until they exist: the helper never
// runs and no connection is made.
#pragma once

#include "Control/HelperLink.h"

class PlaceholderHelperLink : public HelperLink {
public:
    void setExecutablePath(const std::wstring&) override {}
    int status() override { return 0; }
    bool hasConnection() const override { return false; }
    bool hasProtocolClient() const override { return false; }
    bool socketConnected() const override { return false; }
    bool vncConnected() const override { return false; }
    int connectFailures() const override { return 0; }
    void pump(bool) override {}
    void requestUpdate(bool) override {}
    void requestIdleTime() override {}
    void reconnect(bool) override {}
    void end() override {}
};
