// The named-pipe calls of the Windows API over the pipe ends of this folder.
#include "platform/win32/pipe.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "Clock.h"
#include "HandleTable.h"
#include "PipeClientEnd.h"
#include "PipeName.h"
#include "PipeServerEnd.h"
#include "platform/text.h"

using orbex::platform::HandleTable;
using orbex::platform::PipeChannel;
using orbex::platform::PipeClientEnd;
using orbex::platform::PipeEnd;
using orbex::platform::PipeName;
using orbex::platform::PipeServerEnd;

namespace {

// Wait of WaitNamedPipeW for a pipe created with a default time-out of 0.
constexpr DWORD kDefaultPipeWaitMs = 50;

// Any openMode bit outside this set makes CreateNamedPipeW fail with ERROR_INVALID_PARAMETER
// instead of being ignored; the same holds for pipeMode and kKnownPipeModes.
constexpr DWORD kKnownOpenModes = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE;
constexpr DWORD kKnownPipeModes =
    PIPE_NOWAIT | PIPE_READMODE_MESSAGE | PIPE_TYPE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS;
// CreateFileW refuses flagsAndAttributes with any bit outside this set.
constexpr DWORD kKnownClientFlags = FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT |
                                    SECURITY_IDENTIFICATION | SECURITY_IMPERSONATION;

// Sets the thread's last error and returns FALSE, so each failing BOOL call reports in one
// statement.
BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE failHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Finds any pipe end, server or client; the server-only calls use it to tell a client handle
// (ERROR_INVALID_FUNCTION) from a handle that is no pipe at all (ERROR_INVALID_HANDLE).
std::shared_ptr<PipeEnd> pipeEnd(HANDLE handle) {
    return HandleTable::instance().getAs<PipeEnd>(handle);
}

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD /*outBufferSize*/, DWORD /*inBufferSize*/, DWORD defaultTimeOut,
                        LPSECURITY_ATTRIBUTES /*securityAttributes*/) {
    // The buffer sizes are quotas on Windows and are not copied: messages wait in the socket's
    // send buffer (some 200 KB), so a no-wait writer here finds the pipe full later than there.
    const DWORD access = openMode & PIPE_ACCESS_DUPLEX;
    const bool messageType = (pipeMode & PIPE_TYPE_MESSAGE) != 0;
    const bool messageRead = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
    // Refused: no direction bit, unknown bits, message read mode on a byte pipe, and an instance
    // count outside 1..PIPE_UNLIMITED_INSTANCES.
    if (name == nullptr || access == 0 || (openMode & ~kKnownOpenModes) != 0 ||
        (pipeMode & ~kKnownPipeModes) != 0 || (messageRead && !messageType) || maxInstances == 0 ||
        maxInstances > PIPE_UNLIMITED_INSTANCES) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    DWORD error = ERROR_SUCCESS;
    auto end = PipeServerEnd::create(
        name,
        {access, messageType, messageRead, (pipeMode & PIPE_NOWAIT) != 0, maxInstances,
         defaultTimeOut, (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0},
        &error);
    // The error is whatever PipeServerEnd::create reported through error.
    if (!end) return failHandle(error);
    // Clears the last error so a caller checking GetLastError after success does not see a code
    // left by an earlier call.
    SetLastError(ERROR_SUCCESS);
    // The server handle gets both GENERIC_READ and GENERIC_WRITE whatever the pipe's direction, so
    // SetNamedPipeHandleState's access check always passes for it.
    return HandleTable::instance().insert(std::move(end), GENERIC_READ | GENERIC_WRITE);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
    // Only synchronous connects are served; an OVERLAPPED structure is refused.
    if (overlapped != nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto server = HandleTable::instance().getAs<PipeServerEnd>(pipe);
    if (!server) return fail(pipeEnd(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    // connect returns a Windows error code that becomes the last error unchanged.
    const DWORD result = server->connect();
    if (result != ERROR_SUCCESS) return fail(result);
    return TRUE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    auto server = HandleTable::instance().getAs<PipeServerEnd>(pipe);
    if (!server) return fail(pipeEnd(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    server->disconnect();
    return TRUE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId) {
    if (clientProcessId == nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto server = HandleTable::instance().getAs<PipeServerEnd>(pipe);
    if (!server) return fail(pipeEnd(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    DWORD error = ERROR_SUCCESS;
    const std::shared_ptr<PipeChannel> channel = server->channel(&error);
    if (!channel) return fail(error);
    const DWORD id = channel->peerProcessId();
    // peerProcessId yields 0 when the peer's credentials cannot be read, which is reported as not
    // connected.
    if (id == 0) return fail(ERROR_PIPE_NOT_CONNECTED);
    *clientProcessId = id;
    return TRUE;
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut) {
    if (name == nullptr) return fail(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    // Fails with ERROR_NOT_SUPPORTED for a path without the pipe prefix and ERROR_INVALID_NAME for
    // an empty or overlong name.
    const auto pipeName = PipeName::parse(name, &error);
    if (!pipeName) return fail(error);
    auto live = pipeName->liveInstances();
    // With no live instance the call fails at once; it does not wait for a server to appear.
    if (live.empty()) return fail(ERROR_FILE_NOT_FOUND);
    // The default wait comes from the lowest live slot; if its properties are not written yet or
    // its default time-out is 0, 50 ms is used.
    if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) {
        timeOut = live.front().properties && live.front().properties->defaultTimeout != 0
                      ? live.front().properties->defaultTimeout
                      : kDefaultPipeWaitMs;
    }
    namespace clock = orbex::platform::clock;
    // Example: timeOut 1000 at tick 5000 gives deadline 6000; with NMPWAIT_WAIT_FOREVER the
    // deadline is never checked.
    const std::uint64_t deadline = clock::tickMs() + timeOut;
    clock::TestWaiter counted;
    for (;;) {
        for (const auto& instance : live) {
            // An instance listens exactly while its socket is there.
            if (access(pipeName->socketPath(instance.slot).c_str(), F_OK) == 0) return TRUE;
        }
        // The deadline is checked after a scan, so a time-out of 0 still checks the sockets once.
        if (timeOut != NMPWAIT_WAIT_FOREVER && clock::tickMs() >= deadline) {
            return fail(ERROR_SEM_TIMEOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The instance list is rebuilt on each round, so instances created during the wait are
        // seen, and the wait fails once all instances have gone.
        live = pipeName->liveInstances();
        if (live.empty()) return fail(ERROR_FILE_NOT_FOUND);
    }
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount,
                             LPDWORD collectDataTimeout) {
    DWORD access = 0;
    auto end = HandleTable::instance().getAs<PipeEnd>(pipe, &access);
    if (!end) return fail(ERROR_INVALID_HANDLE);
    // Changing the modes is writing the handle's attributes.
    if ((access & (GENERIC_WRITE | FILE_WRITE_ATTRIBUTES)) == 0) return fail(ERROR_ACCESS_DENIED);
    // Collection settings apply only to a client on another computer.
    if (maxCollectionCount != nullptr || collectDataTimeout != nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // With no mode there is nothing to change, and the call succeeds.
    if (mode == nullptr) return TRUE;
    const bool messageRead = (*mode & PIPE_READMODE_MESSAGE) != 0;
    // Only the read-mode and wait bits may be set; the byte and blocking modes are 0 and always
    // pass, while message read mode on a byte pipe is refused.
    if ((*mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) != 0 ||
        (messageRead && !end->messageType())) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // The new modes apply to this handle's next reads and writes, not to the peer's.
    end->setModes(messageRead, (*mode & PIPE_NOWAIT) != 0);
    return TRUE;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (fileName == nullptr) return failHandle(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    // Only pipe paths are opened here; any other path fails with ERROR_NOT_SUPPORTED from parse.
    if (!PipeName::parse(fileName, &error)) return failHandle(error);
    if (creationDisposition != OPEN_EXISTING || (flagsAndAttributes & ~kKnownClientFlags) != 0 ||
        (desiredAccess & (GENERIC_READ | GENERIC_WRITE)) == 0 ||
        (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES)) != 0) {
        return failHandle(ERROR_INVALID_PARAMETER);
    }
    // open reports ERROR_FILE_NOT_FOUND, ERROR_PIPE_BUSY or ERROR_ACCESS_DENIED through error.
    auto end = PipeClientEnd::open(fileName, desiredAccess, &error);
    if (!end) return failHandle(error);
    SetLastError(ERROR_SUCCESS);
    // The handle keeps exactly desiredAccess, so a client without GENERIC_WRITE needs
    // FILE_WRITE_ATTRIBUTES to change its modes later.
    return HandleTable::instance().insert(std::move(end), desiredAccess);
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    if (fileName == nullptr) return failHandle(ERROR_INVALID_PARAMETER);
    // The UTF-8 name is widened and the wide call does all checking.
    const std::wstring wide = orbex::platform::fromUtf8(fileName);
    return CreateFileW(wide.c_str(), desiredAccess, shareMode, securityAttributes,
                       creationDisposition, flagsAndAttributes, templateFile);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped) {
    DWORD got = 0;
    // The count is cleared before any check, so every early failure leaves it at 0.
    if (numberOfBytesRead != nullptr) *numberOfBytesRead = 0;
    if (overlapped != nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto end = pipeEnd(file);
    if (!end) return fail(ERROR_INVALID_HANDLE);
    if (!end->canRead()) return fail(ERROR_ACCESS_DENIED);
    // A null buffer is accepted only for a read of zero bytes.
    if (buffer == nullptr && numberOfBytesToRead > 0) return fail(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    const std::shared_ptr<PipeChannel> channel = end->channel(&error);
    if (!channel) return fail(error);
    error = channel->read(buffer, numberOfBytesToRead, &got, end->messageRead(), end->noWait());
    // The count is stored even on failure, so ERROR_MORE_DATA reports how much of the message was
    // copied.
    if (numberOfBytesRead != nullptr) *numberOfBytesRead = got;
    if (error != ERROR_SUCCESS) return fail(error);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite,
               LPDWORD numberOfBytesWritten, LPOVERLAPPED overlapped) {
    DWORD written = 0;
    if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = 0;
    if (overlapped != nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto end = pipeEnd(file);
    if (!end) return fail(ERROR_INVALID_HANDLE);
    if (!end->canWrite()) return fail(ERROR_ACCESS_DENIED);
    // A null buffer is accepted only for a zero-byte write, which still sends an empty message.
    if (buffer == nullptr && numberOfBytesToWrite > 0) return fail(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    const std::shared_ptr<PipeChannel> channel = end->channel(&error);
    if (!channel) return fail(error);
    error = channel->write(buffer, numberOfBytesToWrite, &written, end->noWait());
    // In no-wait mode a full pipe returns success with 0 written, so callers must check the count.
    if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = written;
    if (error != ERROR_SUCCESS) return fail(error);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto end = pipeEnd(file);
    if (!end) return fail(ERROR_INVALID_HANDLE);
    DWORD error = ERROR_SUCCESS;
    const std::shared_ptr<PipeChannel> channel = end->channel(&error);
    if (!channel) return fail(error);
    // No access right is checked; flush waits until the peer has read everything or has closed.
    error = channel->flush();
    if (error != ERROR_SUCCESS) return fail(error);
    return TRUE;
}
