/*
 * Encodes the control channel's requests and replies as 32-bit fields, maps a service name to its
 * socket file and exit-code file in the state root's services folder, and carries one request and
 * its reply over a new SOCK_SEQPACKET connection. call connects (keeping the connection only when
 * the peer runs as this user), sends the encoded request, waits for a single message and decodes
 * it as a reply. Exit codes are kept in a small text file beside the socket, written under a
 * temporary name and then renamed into place.
 */
#include "ServiceChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "RegistryStore.h"
#include "UnixAddress.h"
#include "platform/testing.h"
#include "platform/text.h"

namespace orbex::platform {

// Closes the descriptor held before taking the new one; reset() with no argument leaves the object
// empty (-1), which the destructor and the move assignment rely on.
void UniqueFd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

namespace channel {
namespace {

constexpr std::uint32_t kRequestMagic = 0x5153424Fu;  // "OBSQ"
constexpr std::uint32_t kReplyMagic = 0x5253424Fu;    // "OBSR"
// Request: magic, kind, control, event type, payload length; then the payload.
constexpr std::size_t kRequestHeader = 5 * 4;
// Reply: magic, result, delivered, then the nine fields of SERVICE_STATUS_PROCESS.
constexpr std::size_t kReplySize = 12 * 4;

// Appends v as four bytes, least significant first: 0x01020304 becomes 04 03 02 01. Both ends use
// put and get, so only these two must agree on the order.
void put(std::vector<BYTE>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Reads four bytes back in put's order, starting from the highest byte and shifting each lower one
// in; the caller must already know that offset + 4 fits in the buffer.
std::uint32_t get(const std::vector<BYTE>& in, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[offset + static_cast<std::size_t>(i)];
    return v;
}

// Lists the nine DWORD fields in their order on the wire, so encode and decode walk the same list
// by index; i must be below kStatusFields, and the pointer returned points into s.
DWORD* statusFields(SERVICE_STATUS_PROCESS& s, std::size_t i) {
    DWORD* fields[] = {&s.dwServiceType,
                       &s.dwCurrentState,
                       &s.dwControlsAccepted,
                       &s.dwWin32ExitCode,
                       &s.dwServiceSpecificExitCode,
                       &s.dwCheckPoint,
                       &s.dwWaitHint,
                       &s.dwProcessId,
                       &s.dwServiceFlags};
    return fields[i];
}
constexpr std::size_t kStatusFields = 9;

// Checked after folding, so the only letters are lower case; a name passes only with 1 to 40 of
// these characters and when it is not "." or "..".
bool safeFileName(const std::string& name) {
    if (name.empty() || name.size() > 40) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.')) {
            return false;
        }
    }
    return name != "." && name != "..";
}

}  // namespace

// The length field is the payload's size, which decode compares with the number of bytes actually
// received.
std::vector<BYTE> encode(const Request& request) {
    std::vector<BYTE> out;
    put(out, kRequestMagic);
    put(out, static_cast<std::uint32_t>(request.kind));
    put(out, request.control);
    put(out, request.eventType);
    put(out, static_cast<std::uint32_t>(request.payload.size()));
    out.insert(out.end(), request.payload.begin(), request.payload.end());
    return out;
}

// Always 12 fields of 4 bytes, the kReplySize that decode expects; the status is copied because
// statusFields needs a non-const reference.
std::vector<BYTE> encode(const Reply& reply) {
    std::vector<BYTE> out;
    put(out, kReplyMagic);
    put(out, reply.result);
    put(out, reply.delivered ? 1 : 0);
    SERVICE_STATUS_PROCESS status = reply.status;
    for (std::size_t i = 0; i < kStatusFields; ++i) put(out, *statusFields(status, i));
    return out;
}

// Example: a 25-byte message whose length field is 5 passes (20 + 5); 26 bytes with the same field
// fail. Kinds outside 1 to 3 are refused, and request is only written once every check has passed.
bool decode(const std::vector<BYTE>& bytes, Request& request) {
    if (bytes.size() < kRequestHeader || get(bytes, 0) != kRequestMagic) return false;
    const auto kind = get(bytes, 4);
    if (kind < 1 || kind > 3) return false;
    const std::size_t length = get(bytes, 16);
    if (length > kMaxPayload || bytes.size() != kRequestHeader + length) return false;
    request.kind = static_cast<Kind>(kind);
    request.control = get(bytes, 8);
    request.eventType = get(bytes, 12);
    request.payload.assign(bytes.begin() + kRequestHeader, bytes.end());
    return true;
}

// Only a message of exactly 48 bytes carrying the reply magic is accepted; the status fields start
// at offset 12.
bool decode(const std::vector<BYTE>& bytes, Reply& reply) {
    if (bytes.size() != kReplySize || get(bytes, 0) != kReplyMagic) return false;
    reply.result = get(bytes, 4);
    reply.delivered = get(bytes, 8) != 0;
    for (std::size_t i = 0; i < kStatusFields; ++i) {
        *statusFields(reply.status, i) = get(bytes, 12 + 4 * i);
    }
    return true;
}

std::filesystem::path servicesFolder() {
    const auto folder = stateRoot() / "services";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder;
    // Also narrows a folder that already existed to owner-only.
    chmod(folder.c_str(), 0700);
    return folder;
}

std::filesystem::path socketPath(const std::wstring& serviceName) {
    // Folding makes names that differ only in case share one socket.
    const std::string folded = RegistryStore::fold(toUtf8(serviceName));
    if (safeFileName(folded)) return servicesFolder() / (folded + ".sock");
    // Other names (long, or with characters unfit for a file name) go by their FNV-1a hash.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : folded) hash = (hash ^ c) * 0x100000001b3ull;
    // Sixteen hex digits plus the terminating zero.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return servicesFolder() / ("svc-" + std::string(text) + ".sock");
}

namespace {
// Shares the socket's stem: "mysvc.sock" gives "mysvc.exit", and a hashed name's exit file is
// hashed the same way.
std::filesystem::path exitCodesPath(const std::wstring& serviceName) {
    return std::filesystem::path(socketPath(serviceName)).replace_extension(".exit");
}
}  // namespace

void writeExitCodes(const std::wstring& serviceName, const ExitCodes& codes) {
    // Written aside and renamed, so that a reader sees the old codes or the new ones.
    const auto path = exitCodesPath(serviceName);
    auto partial = path;
    partial += ".new";
    // Errors in writing or renaming are ignored.
    std::ofstream(partial, std::ios::trunc) << codes.win32 << ' ' << codes.serviceSpecific << '\n';
    std::error_code ignored;
    std::filesystem::rename(partial, path, ignored);
}

ExitCodes readExitCodes(const std::wstring& serviceName) {
    ExitCodes codes;
    std::ifstream in(exitCodesPath(serviceName));
    // A missing or unreadable file reads as both codes 0, the state of a service that was never
    // started.
    if (!(in >> codes.win32 >> codes.serviceSpecific)) return {};
    return codes;
}

// SO_PEERCRED gives the credentials the peer had when the connection was made; the length check
// makes sure the whole structure was filled.
bool peerIsOwner(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof(cred) &&
           cred.uid == geteuid();
}

bool sendMessage(int fd, const std::vector<BYTE>& bytes) {
    // MSG_NOSIGNAL makes sending to a peer that has closed fail instead of raising SIGPIPE; a
    // seqpacket message goes whole, so anything short of the full size counts as failure.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

Received receiveMessage(int fd, std::vector<BYTE>& bytes, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        // A signal restarts the wait with the full timeoutMs again.
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return Received::TimedOut;
    if (ready < 0) return Received::Closed;
    // One byte more than the largest message, so a longer one shows as truncated.
    bytes.resize(kRequestHeader + kMaxPayload + 1);
    // One message is read without blocking, since poll has already said it is there.
    const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    // n == 0 is an orderly close by the peer; a buffer filled to its end means the message was
    // longer than any valid one, and both are reported as Closed.
    if (n <= 0 || static_cast<std::size_t>(n) == bytes.size()) return Received::Closed;
    bytes.resize(static_cast<std::size_t>(n));
    return Received::Message;
}

bool connectToService(const std::wstring& serviceName, UniqueFd& fd) {
    const UnixAddress address(socketPath(serviceName));
    // False when the path does not fit in a Unix socket address.
    if (!address.valid()) return false;
    UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!s) return false;
    if (::connect(s.get(), address.get(), address.size()) != 0) return false;
    if (!peerIsOwner(s.get())) return false;
    // fd is only replaced on success, so a caller's descriptor is untouched on failure.
    fd = std::move(s);
    return true;
}

LONG call(const std::wstring& serviceName, const Request& request, Reply& reply, int timeoutMs) {
    UniqueFd fd;
    if (!connectToService(serviceName, fd)) return ERROR_SERVICE_NOT_ACTIVE;
    std::vector<BYTE> bytes;
    // A peer that closes without a reply has ended (its socket was still queued when it went).
    if (!sendMessage(fd.get(), encode(request))) return ERROR_SERVICE_NOT_ACTIVE;
    switch (receiveMessage(fd.get(), bytes, timeoutMs)) {
        case Received::TimedOut:
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        case Received::Closed:
            return ERROR_SERVICE_NOT_ACTIVE;
        case Received::Message:
            break;
    }
    // A reply that does not decode is reported as a time-out, not as a service that is not active.
    return decode(bytes, reply) ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

}  // namespace channel
}  // namespace orbex::platform
