// The recorder side of the runtime controller's loop, served by the real recorder connection and
// the recorder agent: it makes the KWConnection once the loop starts, runs the connection state
// machine on it, and lets the agent read what the recorder sent, send the session events and drain
// the message stream; it carries error lines to the connection. The controller owns it through its
// RecorderLink pointer and attaches itself before the loop runs.
#pragma once

#include <memory>
#include <mutex>

#include "Control/ConnectionStateMachine.h"
#include "Control/RecorderLink.h"
#include "KwAgent/KWConnection.h"
#include "KwAgent/KWConnectionHost.h"
#include "KwAgent/KwAgent.h"
#include "KwAgent/KwAgentHost.h"
#include "WinApi/win_registry.h"

class MsgStream;
class RuntimeStateControl;

class RecorderConnectionLink : public RecorderLink, private KWConnectionHost, private KwAgentHost {
public:
    // settingsKey: the maker's key whose subkey "orbexd" holds the channel settings; stream: the
    // screen data the agent drains (none: only session events and the connection's own traffic).
    explicit RecorderConnectionLink(corvisan::RegistryKey settingsKey,
                                    std::shared_ptr<MsgStream> stream = nullptr);
    ~RecorderConnectionLink() override;

    void attach(RuntimeStateControl& control) override;
    void open() override;
    void connectionStep(int selectResult, const fd_set& readSet, const fd_set& writeSet) override;
    int connectionState() const override;
    void onReadable() override;
    int onWritable() override;
    void watchWhileSendsWait() override;
    std::int64_t msUntilNextStep() const override;
    bool restartRequested() const override;
    void queueSessionEvent(const SessionEvent& event) override;
    void sendLogLine(const std::string& level, const std::string& text) override;
    void raiseClientNotice(const std::string& line1, const std::string& line2,
                           const std::string& line3) override;
    void clearClientNotice() override;

    // The agent, for what the service adds to it before the loop runs (the upgrade receiver).
    KwAgent& agent() { return *m_agent; }
    // The connection once open() has made it; null before.
    KWConnection* connection() { return m_connection.get(); }

private:
    void addNamedSocket(const std::string& name, SOCKET socket, bool forWrite) override;
    void removeNamedSocket(bool forWrite, const std::string& name) override;
    void postEvent(std::uint16_t code, const std::string& text) override;
    bool recorderSessionUp() const override;
    void setReportTarget(std::shared_ptr<KWConnection> connection);
    bool useRecorderTime() const override;
    void onRemoteCallStart() override;
    void onRemoteCallStop() override;
    void changeQualityConfig(std::span<const std::uint8_t> payload) override;

    corvisan::RegistryKey m_settingsKey;
    RuntimeStateControl* m_control = nullptr;
    std::shared_ptr<KWConnection> m_connection;
    std::shared_ptr<KwAgent> m_agent;
    std::unique_ptr<ConnectionStateMachine> m_machine;
    // The connection as the error reports of other threads reach it: set once it is made. A
    // report holds its own share while it sends, so the connection outlives it.
    std::mutex m_reportLock;
    std::shared_ptr<KWConnection> m_reportTarget;
};
