// rfb-tap: stands in for the capture helper in a test's install folder (installed there as
// orbexh.exe), so a test can see exactly what the helper sent to the service. Started as
// "orbexh.exe -start", it
// - starts the real helper (the program named by RFB_TAP_HELPER, with "-start") on a free
//   loopback port given to it in ORBEXH_PORT, and waits until that port listens;
// - listens itself on 127.0.0.1:5995, so the service finds the process it started as the owner
//   of the helper port;
// - relays every connection k (counted from 1, across the taps started one after the other) to
//   the real helper and writes the helper's bytes into RFB_TAP_OUT/tap-k.bin and the service's
//   bytes into RFB_TAP_OUT/tap-k-client.bin, each chunk before it is passed on, so the files hold
//   at least what the other side has received.
// With RFB_TAP_ENCODINGS set (numbers separated by commas), every SetEncodings the service sends
// reaches the real helper with that list instead, so a test can record any encoding; the client
// file then holds what the helper received.
// The real helper dies with the tap (the service ends the helper with SIGKILL, which the tap
// cannot catch), and the tap ends with the real helper's exit code when the helper ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::uint16_t kHelperPort = 5995;
constexpr auto kHelperStartLimit = std::chrono::seconds(10);

int fail(const char* what) {
    std::fprintf(stderr, "rfb-tap: %s\n", what);
    return 1;
}

// A socket or file of the process's own, closed once; none is inherited by the real helper.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Descriptor listenOn(std::uint16_t port) {
    Descriptor s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.fd(), 8) != 0) {
        return Descriptor();
    }
    return s;
}

// A loopback port nobody listens on at the moment, for the real helper.
std::uint16_t freePort() {
    Descriptor s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in any = loopback(0);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        getsockname(s.fd(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        return 0;
    }
    return ntohs(bound.sin_port);
}

// Whether the system's TCP table has a listening row for 127.0.0.1:port. Reading the table, not
// connecting, leaves the helper without a stray client.
bool listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool appendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What passes from one side to the other: the chunk read, changed or not.
using Filter = std::function<std::string(const char*, std::size_t)>;

// Copies from one socket to the other until either side ends, keeping each chunk (as passed on)
// in the file first; then ends both directions, so the opposite copy returns too.
void pump(int from, int to, int file, const Filter& filter) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        const std::string chunk = filter(buffer, static_cast<std::size_t>(n));
        if (!appendAll(file, chunk.data(), chunk.size()) ||
            !writeAll(to, chunk.data(), chunk.size())) {
            break;
        }
    }
    shutdown(from, SHUT_RDWR);
    shutdown(to, SHUT_RDWR);
}

std::string unchanged(const char* data, std::size_t size) { return std::string(data, size); }

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// Follows the service's side of RFB 3.3 (version, authentication response, ClientInit, then
// SetPixelFormat, SetEncodings and FramebufferUpdateRequest) and puts the tap's encodings into
// every SetEncodings. securityType is the helper's choice, set by the other direction's copy as
// soon as it passes; the service sends its version before it and the rest after it. A message it
// does not know ends the rewriting: the rest passes unchanged.
class EncodingRewriter {
public:
    EncodingRewriter(std::vector<std::int32_t> encodings,
                     const std::atomic<std::uint32_t>& securityType)
        : m_encodings(std::move(encodings)), m_securityType(securityType) {}

    std::string operator()(const char* data, std::size_t size) {
        m_pending.append(data, size);
        std::string out;
        for (;;) {
            const std::size_t need = unitLength();
            if (need == 0 || m_pending.size() < need) break;
            out += m_phase == Phase::Messages && m_pending[0] == 2 ? setEncodings()
                                                                   : m_pending.substr(0, need);
            m_pending.erase(0, need);
            advance();
        }
        if (m_phase == Phase::Unknown) {
            out += m_pending;
            m_pending.clear();
        }
        return out;
    }

private:
    enum class Phase { Version, Authentication, ClientInit, Messages, Unknown };

    // The bytes of the unit in front; 0 while that is not yet known.
    std::size_t unitLength() {
        switch (m_phase) {
            case Phase::Version:
                return 12;
            case Phase::Authentication:
                // The service answers the security type only once it has it: when its next
                // bytes are here, the tap has seen the type too.
                if (m_pending.empty()) return 0;
                if (m_securityType == 2) return 16;
                m_phase = Phase::ClientInit;
                return 1;
            case Phase::ClientInit:
                return 1;
            case Phase::Messages:
                if (m_pending.empty()) return 0;
                if (m_pending[0] == 0) return 20;
                if (m_pending[0] == 3) return 10;
                if (m_pending[0] == 2) {
                    if (m_pending.size() < 4) return 0;
                    return 4 + 4 * ((static_cast<std::uint8_t>(m_pending[2]) << 8) |
                                    static_cast<std::uint8_t>(m_pending[3]));
                }
                m_phase = Phase::Unknown;
                return 0;
            case Phase::Unknown:
                return 0;
        }
        return 0;
    }

    void advance() {
        if (m_phase == Phase::Version) {
            m_phase = Phase::Authentication;
        } else if (m_phase == Phase::Authentication) {
            m_phase = Phase::ClientInit;
        } else if (m_phase == Phase::ClientInit) {
            m_phase = Phase::Messages;
        }
    }

    std::string setEncodings() const {
        std::string m = {2, 0, static_cast<char>(m_encodings.size() >> 8),
                         static_cast<char>(m_encodings.size() & 0xFF)};
        for (const std::int32_t e : m_encodings) {
            const auto v = static_cast<std::uint32_t>(e);
            m += {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                  static_cast<char>(v)};
        }
        return m;
    }

    std::vector<std::int32_t> m_encodings;
    const std::atomic<std::uint32_t>& m_securityType;
    std::string m_pending;
    Phase m_phase = Phase::Version;
};

// The list of RFB_TAP_ENCODINGS; empty when it is not set.
std::vector<std::int32_t> tapEncodings() {
    std::vector<std::int32_t> list;
    const char* text = std::getenv("RFB_TAP_ENCODINGS");
    std::istringstream items(text ? text : "");
    for (std::string item; std::getline(items, item, ',');) list.push_back(std::stoi(item));
    return list;
}

// The files of the next connection: the first number k without a tap-k.bin. Numbers go on across
// the taps the service starts one after the other, so a restart of the helper overwrites nothing.
struct Record {
    int number = 0;
    Descriptor serverBytes;
    Descriptor clientBytes;
};

Record newRecord(const std::string& out) {
    for (int number = 1;; ++number) {
        const std::string base = out + "/tap-" + std::to_string(number);
        Descriptor server(
            open((base + ".bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (server.fd() < 0 && errno == EEXIST) continue;
        Descriptor client(
            open((base + "-client.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        return {number, std::move(server), std::move(client)};
    }
}

void relay(Descriptor service, std::uint16_t helperPort, const std::string& out) {
    Descriptor helper(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(helperPort);
    if (connect(helper.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "rfb-tap: the real helper does not answer\n");
        return;
    }
    const Record record = newRecord(out);
    if (record.serverBytes.fd() < 0 || record.clientBytes.fd() < 0) {
        std::fprintf(stderr, "rfb-tap: cannot write the files of connection %d\n", record.number);
        return;
    }
    // The helper's security type: the word after its 12-byte version, known before it goes on.
    std::string serverStart;
    std::atomic<std::uint32_t> securityType{0};
    const Filter fromHelper = [&](const char* data, std::size_t size) {
        if (serverStart.size() < 16) {
            serverStart.append(data, std::min(size, 16 - serverStart.size()));
            if (serverStart.size() == 16) securityType = be32(serverStart, 12);
        }
        return unchanged(data, size);
    };
    const std::vector<std::int32_t> encodings = tapEncodings();
    const Filter fromService =
        encodings.empty() ? Filter(unchanged) : Filter(EncodingRewriter(encodings, securityType));
    std::thread upstream(pump, service.fd(), helper.fd(), record.clientBytes.fd(),
                         std::cref(fromService));
    pump(helper.fd(), service.fd(), record.serverBytes.fd(), fromHelper);
    upstream.join();
}

// Starts the real helper; it is killed when the tap ends, however the tap ends.
pid_t startHelper(const char* program, std::uint16_t port) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0) return child;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    setenv("ORBEXH_PORT", std::to_string(port).c_str(), 1);
    execl(program, program, "-start", static_cast<char*>(nullptr));
    _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "-start") != 0) return fail("usage: orbexh.exe -start");
    const char* program = std::getenv("RFB_TAP_HELPER");
    const char* out = std::getenv("RFB_TAP_OUT");
    if (!program || !*program || !out || !*out) {
        return fail("RFB_TAP_HELPER and RFB_TAP_OUT must be set");
    }
    signal(SIGPIPE, SIG_IGN);
    const std::uint16_t helperPort = freePort();
    if (helperPort == 0) return fail("no free port for the real helper");
    const pid_t helper = startHelper(program, helperPort);
    if (helper < 0) return fail("cannot start the real helper");

    const auto limit = std::chrono::steady_clock::now() + kHelperStartLimit;
    while (!listening(helperPort)) {
        if (waitpid(helper, nullptr, WNOHANG) == helper) return fail("the real helper ended");
        if (std::chrono::steady_clock::now() >= limit)
            return fail("the real helper does not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another helper may still hold the port for a moment (one ended just before this start).
    Descriptor listener = listenOn(kHelperPort);
    while (listener.fd() < 0) {
        if (std::chrono::steady_clock::now() >= limit)
            return fail("cannot listen on 127.0.0.1:5995");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        listener = listenOn(kHelperPort);
    }

    std::thread([listener = std::move(listener), helperPort, base = std::string(out)] {
        for (;;) {
            Descriptor service(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (service.fd() < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::thread(relay, std::move(service), helperPort, base).detach();
        }
    }).detach();

    int status = 0;
    pid_t collected;
    while ((collected = waitpid(helper, &status, 0)) < 0 && errno == EINTR) {
    }
    if (collected != helper) return fail("the real helper's exit status was not collected");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
