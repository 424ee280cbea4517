#include "KwAgent/SetupPipe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\PHSetup";
}  // namespace

SetupPipe::SetupPipe()
    : m_pipe(CreateFileW(kPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                         nullptr)) {
    if (!isOpen()) return;
    // A wizard that stops reading must not hold up the service thread.
    // A pipe that cannot be made so is not used at all.
    DWORD mode = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(m_pipe, &mode, nullptr, nullptr)) {
        CloseHandle(m_pipe);
        m_pipe = INVALID_HANDLE_VALUE;
    }
}

SetupPipe::~SetupPipe() {
    if (isOpen()) CloseHandle(m_pipe);
}

void SetupPipe::write(const char* format, ...) {
    if (!isOpen()) return;
    char line[kMaxLine + 1];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) return;
    DWORD written = 0;
    WriteFile(m_pipe, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
}
