// The control channel between the Service Control Manager calls and a running service process:
// an AF_UNIX SOCK_SEQPACKET socket under the state root that the service listens on (handed to it
// by StartServiceW). One request and one reply per connection; both ends accept only a peer of
// their own user, and every length is checked before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/base.h"
#include "platform/win32/service.h"

namespace orbex::platform {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

namespace channel {

// The environment by which StartServiceW hands the listening socket to the service process.
constexpr const char* kControlFdVariable = "ORBEX_SERVICE_CONTROL_FD";
constexpr const char* kServiceNameVariable = "ORBEX_SERVICE_NAME";
// The descriptor number the socket has in the service process.
constexpr int kControlFd = 3;

enum class Kind : std::uint32_t { Start = 1, Query = 2, Control = 3 };

// Event data and start arguments are bounded; anything larger is refused.
constexpr std::size_t kMaxPayload = 64 * 1024;

struct Request {
    Kind kind = Kind::Query;
    DWORD control = 0;
    DWORD eventType = 0;
    std::vector<BYTE> payload;  // Start: the arguments, UTF-8, each ended by a zero byte
};

struct Reply {
    DWORD result = ERROR_SUCCESS;  // a Windows error code
    bool delivered = false;        // the service's handler was called
    SERVICE_STATUS_PROCESS status{};
};

std::vector<BYTE> encode(const Request& request);
std::vector<BYTE> encode(const Reply& reply);
bool decode(const std::vector<BYTE>& bytes, Request& request);
bool decode(const std::vector<BYTE>& bytes, Reply& reply);

// The folder of the control sockets (created owner-only) and a service's socket in it.
std::filesystem::path servicesFolder();
std::filesystem::path socketPath(const std::wstring& serviceName);

// The exit codes that a stopped service shows: what its process last reported with
// SERVICE_STOPPED, or ERROR_PROCESS_ABORTED when the process that was started ended without that.
// Kept next to the service's socket; a service never started has none (both codes 0).
struct ExitCodes {
    DWORD win32 = 0;
    DWORD serviceSpecific = 0;
};
void writeExitCodes(const std::wstring& serviceName, const ExitCodes& codes);
ExitCodes readExitCodes(const std::wstring& serviceName);

// True when the connected peer runs as this process's user.
bool peerIsOwner(int fd);

// One message each way; the time-outs are real time (they guard against a hung peer).
bool sendMessage(int fd, const std::vector<BYTE>& bytes);
enum class Received { Message, TimedOut, Closed };
Received receiveMessage(int fd, std::vector<BYTE>& bytes, int timeoutMs);

// Connects to the running service of that name. False when it does not run (no socket, or nobody
// listening on it any more), or when the socket belongs to another user.
bool connectToService(const std::wstring& serviceName, UniqueFd& fd);

// Sends request to the running service and waits for its reply. Returns ERROR_SUCCESS,
// ERROR_SERVICE_NOT_ACTIVE when the service does not run or ended before it answered, or
// ERROR_SERVICE_REQUEST_TIMEOUT when it did not answer in time.
LONG call(const std::wstring& serviceName, const Request& request, Reply& reply, int timeoutMs);

}  // namespace channel
}  // namespace orbex::platform
