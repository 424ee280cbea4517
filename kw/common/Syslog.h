// The library's BSD syslog sender (RFC 3164 datagrams over UDP), in the shape of the POSIX
// openlog/syslog/closelog interface but in its own namespace, so it never meets the C library's.
// The server is named by the first line of "syslog.host" beside the program ("host[:port]"),
// else 127.0.0.1:514. Process-wide; meant to be used under LogFacility's mutex.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace kw::syslog {

constexpr int kUserFacility = 8;

void setProgramPath(const std::string& path);
void openlog(const char* ident, int facility);
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void closelog();
bool isOpen();

// Reads "syslog.host" beside programPath into the server address.
void readSyslogHost(const std::string& programPath);
// The server address now in use, as "a.b.c.d:port".
std::string serverText();
// The datagram for a message at the given local time (month 1-12; anything else shows "???").
std::string formatDatagram(int priority, int month, int day, int hour, int minute, int second,
                           const std::string& host, const std::string& ident,
                           const std::string& message, std::size_t limit);

}  // namespace kw::syslog
