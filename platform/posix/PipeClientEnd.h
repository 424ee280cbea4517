// The client end of a named pipe (CreateFileW on "\\.\pipe\NAME"): connected to one free server
// instance for its whole life.
#pragma once

#include <memory>
#include <string_view>

#include "PipeEnd.h"

namespace orbex::platform {

class PipeClientEnd : public PipeEnd {
public:
    // Connects to the first free instance. Errors: ERROR_FILE_NOT_FOUND (no instance),
    // ERROR_PIPE_BUSY (every instance taken), ERROR_ACCESS_DENIED (direction not served).
    static std::shared_ptr<PipeClientEnd> open(std::wstring_view path, DWORD desiredAccess,
                                               DWORD* error);

    PipeClientEnd(std::shared_ptr<PipeChannel> channel, bool canRead, bool canWrite,
                  bool messageType);
    ~PipeClientEnd() override;

    std::shared_ptr<PipeChannel> channel(DWORD* error) override;

private:
    std::shared_ptr<PipeChannel> m_channel;
};

}  // namespace orbex::platform
