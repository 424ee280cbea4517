/*
 * Formats library output printf-style into a string and hands it to the installed sink. When none
 * is installed, it writes to standard output for diagnostics or standard error for log lines. One
 * mutex guards both sinks and every delivery, so lines from different threads never interleave and
 * a sink is never replaced mid-call. For the same reason a sink must not log through LibraryOutput
 * itself.
 */
#include "common/LibraryOutput.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace kw {
namespace {

std::mutex g_mutex;
LibraryOutput::Sink g_diagnostic;
LibraryOutput::LogSink g_log;

// Formats into a 1024-byte stack buffer through a copy of args, because vsnprintf consumes the
// list. A 1500-character result gives n=1500 and is formatted again, with the original args, into
// 1501 bytes. It is then trimmed to 1500. An encoding error gives an empty string.
std::string vformat(const char* format, va_list args) {
    char buf[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buf, sizeof(buf), format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof(buf))
        return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace

void LibraryOutput::setDiagnosticSink(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_diagnostic = std::move(sink);
}

void LibraryOutput::setLogSink(LogSink sink) {
    std::lock_guard lock(g_mutex);
    g_log = std::move(sink);
}

void LibraryOutput::diagnostic(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = vformat(format, args);
    va_end(args);
    // Formatting happens before the lock, so only delivery is serialised.
    std::lock_guard lock(g_mutex);
    if (g_diagnostic) {
        g_diagnostic(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void LibraryOutput::logInfo(const char* location, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = vformat(format, args);
    va_end(args);
    std::lock_guard lock(g_mutex);
    if (g_log) {
        g_log("info", location, line);
    } else {
        // The default log line leaves out the location.
        std::fprintf(stderr, "info %s\n", line.c_str());
    }
}

}  // namespace kw
