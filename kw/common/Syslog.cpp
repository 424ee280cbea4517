/*
 * Keeps one process-wide syslog client. openlog resolves the server, binds a UDP socket and
 * records the datagram size limit. vsyslog opens the client on demand, formats a BSD-style line
 * stamped with local time and sends it without waiting for any answer. closelog releases the
 * socket and Winsock, and is registered once to run at program exit.
 */
#include "common/Syslog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/win32.h"

namespace kw::syslog {
namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::uint16_t kDefaultPort = 514;
constexpr std::size_t kMaxDatagram = 1024;
// Up to 101 bind attempts in all, with a yield between failures.
constexpr int kBindRetries = 100;

struct Client {
    bool open = false;
    bool exitHookRegistered = false;
    SOCKET socket = INVALID_SOCKET;
    sockaddr_in server{};
    std::string computerName;
    std::string ident;
    int facility = kUserFacility;
    std::size_t limit = kMaxDatagram;
    std::string programPath;
};

Client& client() {
    // A function-local static, so the state is built on first call whatever the order of static
    // initialisation.
    static Client c;
    return c;
}

void defaultServer(sockaddr_in& server, std::uint16_t port) {
    server = sockaddr_in{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = inet_addr("127.0.0.1");
    server.sin_port = htons(port);
}

}  // namespace

void setProgramPath(const std::string& path) { client().programPath = path; }

bool isOpen() { return client().open; }

void readSyslogHost(const std::string& programPath) {
    Client& c = client();
    // The folder keeps its trailing separator, so "C:\app\run.exe" opens "C:\app\./syslog.host".
    // With no separator, the current folder is used.
    const auto slash = programPath.find_last_of("\\/");
    const std::string folder =
        slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
    std::string line;
    std::ifstream file(folder + "./syslog.host");
    if (file) std::getline(file, line);
    // The line is cut to 255 bytes and stripped of line endings, then split at its first colon
    // into host and port.
    if (line.size() > 255) line.resize(255);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const auto colon = line.find(':');
    const std::string host = line.substr(0, colon);
    bool havePort = false;
    unsigned long port = kDefaultPort;
    defaultServer(c.server, kDefaultPort);
    if (host.empty()) return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return;
    std::memcpy(&c.server, found->ai_addr, sizeof(c.server));
    freeaddrinfo(found);
    if (colon != std::string::npos) {
        // Base 0 accepts decimal, 0x hex or leading-zero octal, and the cast keeps 16 bits:
        // "host:70000" gives port 4464.
        port = std::strtoul(line.c_str() + colon + 1, nullptr, 0);
        havePort = true;
    }
    c.server.sin_port = htons(static_cast<u_short>(havePort ? port : kDefaultPort));
}

std::string serverText() {
    const Client& c = client();
    return std::string(inet_ntoa(c.server.sin_addr)) + ":" +
           std::to_string(ntohs(c.server.sin_port));
}

void openlog(const char* ident, int facility) {
    Client& c = client();
    // An open client is left as it is, so the first ident and facility stay until closelog.
    if (c.open) return;
    c.facility = facility == 0 ? kUserFacility : facility;
    char name[256] = {};
    if (gethostname(name, sizeof(name)) != 0) return;
    c.computerName = std::string(name).substr(0, 15);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    readSyslogHost(c.programPath);
    SOCKET s = INVALID_SOCKET;
    for (int attempt = 0; attempt <= kBindRetries && s == INVALID_SOCKET; ++attempt) {
        s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        // A failed socket call ends the loop at once, whereas a failed bind closes that socket and
        // tries a fresh one.
        if (s == INVALID_SOCKET) break;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
            closesocket(s);
            s = INVALID_SOCKET;
            std::this_thread::yield();
        }
    }
    const std::string identText = ident ? ident : "";
    int maxSize = 0;
    int length = sizeof(maxSize);
    // Setup is undone when no socket was bound, when the size limit cannot be read, or when it
    // would leave under 64 bytes beside host and ident. The client then stays closed.
    if (s == INVALID_SOCKET ||
        getsockopt(s, SOL_SOCKET, SO_MAX_MSG_SIZE, reinterpret_cast<char*>(&maxSize), &length) !=
            0 ||
        static_cast<std::size_t>(maxSize) < c.computerName.size() + identText.size() + 64) {
        if (s != INVALID_SOCKET) closesocket(s);
        WSACleanup();
        return;
    }
    c.limit = std::min<std::size_t>(static_cast<std::size_t>(maxSize), kMaxDatagram);
    if (!c.exitHookRegistered) {
        std::atexit(closelog);
        c.exitHookRegistered = true;
    }
    c.socket = s;
    c.ident = identText;
    c.open = true;
}

std::string formatDatagram(int priority, int month, int day, int hour, int minute, int second,
                           const std::string& host, const std::string& ident,
                           const std::string& message, std::size_t limit) {
    const char* monthText = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
    char head[kMaxDatagram];
    std::snprintf(head, sizeof(head), "<%d>%s %2d %02d:%02d:%02d %s %s%s: ", priority, monthText,
                  day, hour, minute, second, host.c_str(), ident.c_str(), "");
    std::string text = std::string(head) + message;
    if (text.size() > limit) text.resize(limit);
    // Everything from the first CR or LF is dropped, including any in the message, so each call
    // yields one line.
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

void vsyslog(int priority, const char* format, va_list args) {
    // Only the facility bits of priority reach openlog; with none set, openlog uses kUserFacility.
    openlog(nullptr, priority & 0x3F8);
    Client& c = client();
    if (!c.open) return;
    // A priority without facility bits takes the client's facility: 3 becomes 11 with the user
    // facility.
    if ((priority & 0x3F8) == 0) priority |= c.facility;
    char message[kMaxDatagram];
    std::vsnprintf(message, sizeof(message), format, args);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::string datagram =
        formatDatagram(priority, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                       c.computerName, c.ident, message, c.limit);
    sendto(c.socket, datagram.data(), static_cast<int>(datagram.size()), 0,
           reinterpret_cast<const sockaddr*>(&c.server), sizeof(c.server));
}

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void closelog() {
    Client& c = client();
    if (!c.open) return;
    closesocket(c.socket);
    c.socket = INVALID_SOCKET;
    WSACleanup();
    c.open = false;
}

}  // namespace kw::syslog
