/*
 * Forwards the requests of the recording modes and the backlog control to the runtime controller,
 * the recording-mode control, the helper link and the message stream. Both join() and attach()
 * must run before any forwarder except wakeLoop() is called, because the other forwarders
 * dereference their pointers without a check.
 */
#include "Control/ControllerHost.h"

#include "Control/HelperLink.h"
#include "Control/RateWindowCounter.h"
#include "Control/RecordingModeControl.h"
#include "Control/RuntimeStateControl.h"
#include "MsgStream/MsgStream.h"

void ControllerHost::join(RecordingModeControl& modes, HelperLink& helper,
                          std::shared_ptr<MsgStream> stream) {
    m_modes = &modes;
    m_helper = &helper;
    m_stream = std::move(stream);
}

int ControllerHost::helperStatus() { return m_helper->status(); }

void ControllerHost::reconnectHelper(bool restartHelper) { m_control->reconnectVnc(restartHelper); }

// The controller's deferral of a helper restart is cleared before the helper link is ended.
void ControllerHost::endHelper() {
    m_control->clearHelperRestartDefer();
    m_helper->end();
}

void ControllerHost::clearHelperFailures() { m_helper->clearConnectFailures(); }

bool ControllerHost::hasRfbConnection() { return m_helper->hasConnection(); }

void ControllerHost::recordingStarted() {
    m_control->onRecordingStarted();
    // The rate window restarts with the recording, so rates measured before the recording started
    // do not count.
    m_rates.reset();
}

void ControllerHost::stopCurrentCall() { m_stream->stopCurrentCall(); }

void ControllerHost::postEvent(std::uint16_t code, const std::string& text) {
    m_control->postEvent(code, text);
}

void ControllerHost::expectPause() { m_control->expectPause(); }

void ControllerHost::wakeLoop() {
    // A session the handler finds at its start is stored before the controller exists.
    if (m_control) m_control->wakeLoop();
}

std::int32_t ControllerHost::dataBlocksPending() { return m_stream->dataBlocksPending(); }

void ControllerHost::setDropping(bool dropping) { m_stream->setDropping(dropping); }

bool ControllerHost::recording() { return m_modes->recording(); }

void ControllerHost::startRecording() { m_modes->startRecording(); }

void ControllerHost::stopRecording() { m_modes->stopRecording(); }

void ControllerHost::sendEncodings() { m_helper->sendEncodings(); }
