// Stands in for the recording-mode logic until it exists: nobody is logged on and nothing is
// ever recorded.
#pragma once

#include "Control/RecordingModes.h"

class PlaceholderRecordingModes : public RecordingModes {
public:
    bool recording() const override { return false; }
    bool someoneLoggedIn() const override { return false; }
    bool modeChangePending() const override { return false; }
    void applyModeChange() override {}
    void processSessionEvents() override {}
    void splitCallWhenDue() override {}
    void onSuspend() override {}
    void onResume() override {}
    void setLogonState(bool, const std::string&) override {}
    void setLockState(bool, const std::string&) override {}
    void onConsoleConnect(const std::string&) override {}
    void onConsoleDisconnect(const std::string&) override {}
    void onRemoteCallStart() override {}
    void onRemoteCallStop() override {}
    void changeQualityConfig(std::span<const std::uint8_t>) override {}
};
