// The messaging library's own log facility: each message goes out as one syslog datagram (see
// Syslog.h) and, with echo on, as a line of the library's diagnostic output. Process-wide.
#pragma once

#include <string>

namespace kw {

class LogFacility {
public:
    static constexpr int kVerboseLevel = 8;

    // The application name becomes the program path; writes are dropped before this.
    static void init(const std::string& programPath);
    static void setVerbose(bool on);
    static void echoOn();
    static bool echo();
    // level 0-7 is a syslog severity; 8 is written only in verbose mode, as severity 7.
    static void write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

}  // namespace kw
