/*
 * Process-wide log writer that sends each message to syslog under the application name and, with
 * echo on, also to the library's diagnostic output. One function-local State holds the name, flags
 * and a mutex, so every call shares them; `write` drops everything until `init` has run, and
 * `init` also hands the name to the syslog layer.
 */
#include "common/LogFacility.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "common/LibraryOutput.h"
#include "common/Syslog.h"

namespace kw {
namespace {

struct State {
    std::mutex mutex;
    std::string appName = "Unnamed KW App";
    bool initialised = false;
    bool verbose = false;
    bool echo = false;
};

State& state() {
    // Built on first use, so any write, even one during static initialisation, finds the state
    // ready.
    static State s;
    return s;
}

}  // namespace

void LogFacility::init(const std::string& programPath) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.appName = programPath;
    syslog::setProgramPath(programPath);
    s.initialised = true;
}

void LogFacility::setVerbose(bool on) { state().verbose = on; }
void LogFacility::echoOn() { state().echo = true; }
bool LogFacility::echo() { return state().echo; }

void LogFacility::write(int level, const char* format, ...) {
    State& s = state();
    if (!s.initialised) return;
    if (level == kVerboseLevel) {
        if (!s.verbose) return;
        // A verbose message goes out at syslog severity 7, the lowest, since 8 is no syslog
        // severity.
        level = 7;
    }
    std::lock_guard lock(s.mutex);
    va_list args;
    va_start(args, format);
    va_list forEcho;
    // vsyslog consumes args, so the echo needs its own copy of the argument list.
    va_copy(forEcho, args);
    syslog::openlog(s.appName.c_str(), syslog::kUserFacility);
    syslog::vsyslog(level | syslog::kUserFacility, format, args);
    syslog::closelog();
    if (s.echo) {
        // A longer line is cut at 1023 characters plus its terminator; the syslog datagram is not
        // cut by this.
        char line[1024];
        std::vsnprintf(line, sizeof(line), format, forEcho);
        LibraryOutput::diagnostic("%s", line);
    }
    va_end(forEcho);
    va_end(args);
}

}  // namespace kw
