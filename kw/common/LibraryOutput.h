// Where the messaging library's own output goes. Two sinks, each a settable hook:
//  - diagnostics: the message layer's lines (standard output unless the owner installs another);
//  - log lines: the transport's and socket wrapper's lines at level "info" (standard error unless
//    the service installs its log writer).
// Formats are always the library's own texts; text from a peer is only ever an argument.
#pragma once

#include <functional>
#include <string_view>

namespace kw {

class LibraryOutput {
public:
    using Sink = std::function<void(std::string_view line)>;
    using LogSink = std::function<void(std::string_view level, std::string_view line)>;

    // Installs a sink; an empty one restores the default.
    static void setDiagnosticSink(Sink sink);
    static void setLogSink(LogSink sink);

    // One diagnostic line (the line end is the sink's business).
    static void diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // One log line at level "info".
    static void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace kw
