// What the recording modes and the backlog control see of the runtime controller in a service run:
// the controller itself, its helper link and the message stream. RuntimeState owns it beside the
// controller; the parts it reaches are joined once they all exist (the controller is built with
// the collaborators that hold this host).
#pragma once

#include <memory>

#include "Control/BacklogHost.h"
#include "Control/RecordingHost.h"

class HelperLink;
class MsgStream;
class RateWindowCounter;
class RecordingModeControl;
class RuntimeStateControl;

class ControllerHost : public RecordingHost, public BacklogHost {
public:
    explicit ControllerHost(RateWindowCounter& rates) : m_rates(rates) {}

    // The collaborators, as the factory makes them; then the controller, once it is built.
    void join(RecordingModeControl& modes, HelperLink& helper, std::shared_ptr<MsgStream> stream);
    void attach(RuntimeStateControl& control) { m_control = &control; }

    // RecordingHost
    int helperStatus() override;
    void reconnectHelper(bool restartHelper) override;
    void endHelper() override;
    void clearHelperFailures() override;
    bool hasRfbConnection() override;
    void recordingStarted() override;
    void stopCurrentCall() override;
    void postEvent(std::uint16_t code, const std::string& text) override;
    void expectPause() override;
    void wakeLoop() override;

    // BacklogHost
    std::int32_t dataBlocksPending() override;
    void setDropping(bool dropping) override;
    bool recording() override;
    void startRecording() override;
    void stopRecording() override;
    void sendEncodings() override;

private:
    RateWindowCounter& m_rates;
    RuntimeStateControl* m_control = nullptr;
    RecordingModeControl* m_modes = nullptr;
    HelperLink* m_helper = nullptr;
    std::shared_ptr<MsgStream> m_stream;
};
