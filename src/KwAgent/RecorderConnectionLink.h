// The recorder side of the runtime controller's loop, served by the real recorder connection: it
// makes the KWConnection once the loop starts, runs the connection state machine on it, lets it
// read what the recorder sent and carries error lines to it. The controller owns it through its
// RecorderLink pointer and attaches itself before the loop runs.
#pragma once

#include <atomic>
#include <memory>

#include "Control/ConnectionStateMachine.h"
#include "Control/RecorderLink.h"
#include "KwAgent/KWConnection.h"
#include "KwAgent/KWConnectionHost.h"
#include "WinApi/win_registry.h"

class RuntimeStateControl;

class RecorderConnectionLink : public RecorderLink, private KWConnectionHost {
public:
    // settingsKey: the maker's key whose subkey "orbexd" holds the channel settings.
    explicit RecorderConnectionLink(corvisan::RegistryKey settingsKey);
    ~RecorderConnectionLink() override;

    void attach(RuntimeStateControl& control) override;
    void open() override;
    void connectionStep(int selectResult, const fd_set& readSet, const fd_set& writeSet) override;
    int connectionState() const override;
    void onReadable() override;
    int onWritable() override;
    bool restartRequested() const override;
    void queueSessionEvent(const SessionEvent& event) override;
    void sendLogLine(const std::string& level, const std::string& text) override;

    // The connection once open() has made it; null before.
    KWConnection* connection() { return m_connection.get(); }

private:
    void addNamedSocket(const std::string& name, SOCKET socket, bool forWrite) override;
    void removeNamedSocket(bool forWrite, const std::string& name) override;
    void postEvent(std::uint16_t code, const std::string& text) override;
    bool recorderSessionUp() const override;
    bool useRecorderTime() const override;

    corvisan::RegistryKey m_settingsKey;
    RuntimeStateControl* m_control = nullptr;
    std::unique_ptr<KWConnection> m_connection;
    std::unique_ptr<ConnectionStateMachine> m_machine;
    // The connection as the error report of other threads reaches it: set once it is made.
    std::atomic<KWConnection*> m_reportTarget{nullptr};
};
