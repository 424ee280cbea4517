// The service's end of the setup pipe "\\.\pipe\PHSetup": the configuration wizard serves it while
// it waits for a channel claim and shows every message as one line of its status log. Opened once,
// by the recorder connection that owns this object; a wizard that is not serving the pipe at that
// moment hears nothing from this connection.
#pragma once

#include <cstddef>

#include "logging/FileLog.h"
#include "platform/win32.h"

class SetupPipe {
public:
    // Longest line; a longer text is cut to this many bytes.
    static constexpr std::size_t kMaxLine = 511;

    // Opens the pipe as a client, write-only and with identification-level impersonation only;
    // writes never wait for the wizard.
    SetupPipe();
    ~SetupPipe();
    SetupPipe(const SetupPipe&) = delete;
    SetupPipe& operator=(const SetupPipe&) = delete;

    bool isOpen() const { return m_pipe != INVALID_HANDLE_VALUE; }

    // Formats one line printf-style and writes it as one message without terminator or line end.
    // Nothing happens when the pipe is not open; the outcome of the write is not looked at, so a
    // line the wizard cannot take at once is lost.
    void write(const char* format, ...) FILELOG_PRINTF(2, 3);

private:
    HANDLE m_pipe;
};
