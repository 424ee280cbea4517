// One server instance of a named pipe (CreateNamedPipeW). It owns its slot under the pipe's
// folder and is listening (clients may connect, even before ConnectNamedPipe), connected to one
// client, or disconnected (DisconnectNamedPipe) until ConnectNamedPipe listens again.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "PipeEnd.h"
#include "PipeName.h"

namespace orbex::platform {

class PipeServerEnd : public PipeEnd {
public:
    struct Modes {
        DWORD access;  // PIPE_ACCESS_*
        bool messageType;
        bool messageRead;
        bool noWait;
        DWORD maxInstances;
        DWORD defaultTimeout;
        bool firstInstance;  // FILE_FLAG_FIRST_PIPE_INSTANCE
    };
    // Creates and starts listening. Errors: ERROR_PIPE_BUSY (all instances exist),
    // ERROR_ACCESS_DENIED (other instances serve the other direction), ERROR_INVALID_NAME.
    static std::shared_ptr<PipeServerEnd> create(std::wstring_view path, const Modes& modes,
                                                 DWORD* error);

    PipeServerEnd(const PipeName& name, unsigned slot, PipeFd slotLock, const Modes& modes);
    ~PipeServerEnd() override;

    // ConnectNamedPipe: ERROR_SUCCESS once a client has connected during the call,
    // ERROR_PIPE_CONNECTED when it came first, ERROR_NO_DATA when it came and already left,
    // ERROR_PIPE_LISTENING in no-wait mode without a client, ERROR_OPERATION_ABORTED when
    // CancelSynchronousIo ended the wait.
    DWORD connect();
    // DisconnectNamedPipe: ends the client's connection; the instance stops listening.
    void disconnect();

    std::shared_ptr<PipeChannel> channel(DWORD* error) override;

private:
    enum class State { Listening, Connected, Disconnected };

    // The three below run with m_mutex held.
    bool listen();
    // Takes the client waiting on the listener, if one is; then the instance stops listening.
    bool adoptWaitingClient();
    void stopListening();

    const std::string m_socketPath;
    const PipeFd m_slotLock;
    std::mutex m_mutex;
    State m_state = State::Listening;
    PipeFd m_listener;
    std::shared_ptr<PipeChannel> m_channel;
};

}  // namespace orbex::platform
