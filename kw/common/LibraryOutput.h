// Where the messaging library's own output goes. Two sinks, each a settable hook:
//  - diagnostics: the message layer's lines (standard output unless the owner installs another);
//  - log lines: the transport's and socket wrapper's lines at level "info", each with the source
//    location of its statement (standard error unless the service installs its log writer).
// Formats are always the library's own texts; text from a peer is only ever an argument.
#pragma once

#include <functional>
#include <string_view>

namespace kw {

class LibraryOutput {
public:
    using Sink = std::function<void(std::string_view line)>;
    // location: "file : line" of the statement that logged.
    using LogSink = std::function<void(std::string_view level, std::string_view location,
                                       std::string_view line)>;

    // Installs a sink; an empty one restores the default.
    static void setDiagnosticSink(Sink sink);
    static void setLogSink(LogSink sink);

    // One diagnostic line (the line end is the sink's business).
    static void diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // One log line at level "info" (through KW_LOG_INFO, which supplies the location).
    static void logInfo(const char* location, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
};

}  // namespace kw

#define KW_LOG_STRINGIFY2(x) #x
#define KW_LOG_STRINGIFY(x) KW_LOG_STRINGIFY2(x)
#define KW_LOG_INFO(...) \
    ::kw::LibraryOutput::logInfo(__FILE__ " : " KW_LOG_STRINGIFY(__LINE__), __VA_ARGS__)
