// The one log of the service: a process-wide path, a lock and four free operations. Every record
// opens the file for append, writes one whole line and closes it again, so a crash loses nothing
// already logged and concurrent writers never interleave. Formats are always literals: outside text
// goes in as an argument.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// printf-style checking of log formats. GCC's own archetype also holds for the Windows build, whose
// plain "printf" would check against the Microsoft runtime's conversions; clang knows only
// "printf".
#if defined(__clang__)
#define FILELOG_PRINTF(formatIndex, first) __attribute__((format(printf, formatIndex, first)))
#else
#define FILELOG_PRINTF(formatIndex, first) __attribute__((format(gnu_printf, formatIndex, first)))
#endif

#define FILELOG_STRINGIFY2(x) #x
#define FILELOG_STRINGIFY(x) FILELOG_STRINGIFY2(x)
// The location text of the statement that uses it: the source path, " : " and the line.
#define FILELOG_LOCATION __FILE__ " : " FILELOG_STRINGIFY(__LINE__)

#define LOG_INFO(...) \
    ::FileLog::write("info", ::FileLog::locationTag(FILELOG_LOCATION), __VA_ARGS__)
#define LOG_WARNING(...) \
    ::FileLog::write("warning", ::FileLog::locationTag(FILELOG_LOCATION), __VA_ARGS__)
// Writes at level "error" and reports the same tag and message to the recorder.
#define LOG_ERROR(...) ::FileLog::error(::FileLog::locationTag(FILELOG_LOCATION), __VA_ARGS__)
// The same with a tag of its own, for statements whose tag must not follow the source line (it
// travels to the recorder and is read there).
#define LOG_INFO_TAGGED(tag, ...) ::FileLog::write("info", tag, __VA_ARGS__)
#define LOG_ERROR_TAGGED(tag, ...) ::FileLog::error(tag, __VA_ARGS__)

namespace FileLog {

// Longest formatted message; a longer one is cut to this many characters.
constexpr std::size_t kMaxMessage = 4095;
// A live file above this many bytes is moved to the older file 1 before the next record.
constexpr std::uintmax_t kRotationLimit = 10'000'000;
// Older files carry the digits 1 (newest) to 9 (oldest).
constexpr int kOlderFiles = 9;
// Records made before the path is set are kept, up to this many, and written once it is.
constexpr std::size_t kMaxEarlyRecords = 100;

// Receives every error-level statement (tag and formatted message) after it has been logged. The
// runtime state installs it once it is built; until then errors only reach the log.
using ReportHook = void (*)(const std::string& tag, const std::string& message);

// Sets the log file to base + ".log" and writes the records kept while no path was set.
void setPath(const std::wstring& base);
// The current log file; empty until setPath.
std::filesystem::path path();
// Forgets the log file and the records kept while none was set, as if the process had just
// started: for a process that runs one service after another (a test program runs case after
// case), whose earlier records belong to none of the later files.
void reset();

// "dir\\name.cpp : 65" (or with '/') -> "name[65]".
std::string locationTag(std::string_view location);

// Writes one line: UTC time, level, " [pid:tid-hex] ", tag, a blank and the message. Never fails
// outwardly: a record whose file cannot be opened (no "log" folder) is dropped.
void write(const char* level, const std::string& tag, const char* format, ...) FILELOG_PRINTF(3, 4);
void vwrite(const char* level, const std::string& tag, const char* format, va_list args)
    FILELOG_PRINTF(3, 0);

// write() at level "error", then the report hook with the same tag and message.
void error(const std::string& tag, const char* format, ...) FILELOG_PRINTF(2, 3);

void setReportHook(ReportHook hook);

// Decides, for the lines of one thread, which reach the log and which errors go on to the
// recorder: a failure met again and again while the same steps are retried writes its lines once
// (RepeatedFailure). Put in place on a thread with ThreadFold.
class LineFold {
public:
    // True when the line is left out of the log (an error left out is not reported either).
    virtual bool leaveOut(const char* level, const std::string& tag,
                          const std::string& message) = 0;
    // Asked for each error line that was written: whether it also goes to the recorder.
    virtual bool report() = 0;

protected:
    ~LineFold() = default;
};

// Puts a fold (or none) in place for the lines of the calling thread while it lives; the one in
// place before comes back at its end.
class ThreadFold {
public:
    explicit ThreadFold(LineFold* fold);
    ~ThreadFold();
    ThreadFold(const ThreadFold&) = delete;
    ThreadFold& operator=(const ThreadFold&) = delete;

private:
    LineFold* m_previous;
};

// Writes one line from a signal handler, with only the calls that are safe there: no lock, no
// allocation, no rotation; the message is text followed by number in decimal. Nothing is written
// before setPath.
void writeFromSignalHandler(const char* level, const char* tag, const char* text, unsigned number);

// printf-style formatting cut to kMaxMessage characters.
std::string format(const char* format, ...) FILELOG_PRINTF(1, 2);
std::string vformat(const char* format, va_list args) FILELOG_PRINTF(1, 0);

}  // namespace FileLog
