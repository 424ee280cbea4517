#include "logging/FileLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/privatefiles.h"
#include "platform/signalsafe.h"
#include "platform/win32.h"

namespace FileLog {
namespace {

namespace fs = std::filesystem;

// Everything the writer lock guards. Built on first use, so that statements made during static
// initialisation find it, and never destroyed, so that destructors of other process-wide objects
// can still log at exit whatever order they were built in.
struct Writer {
    std::mutex lock;
    fs::path path;
    std::vector<std::string> early;
};

Writer& writer() {
    static Writer* const instance = new Writer;
    return *instance;
}

std::atomic<ReportHook> g_reportHook{nullptr};

thread_local LineFold* t_fold = nullptr;

bool leftOut(const char* level, const std::string& tag, const std::string& message) {
    return t_fold != nullptr && t_fold->leaveOut(level, tag, message);
}

// The log file's path as a signal handler reads it: a fixed buffer, filled by setPath.
constexpr std::size_t kSignalPathCapacity = 4096;
fs::path::value_type g_signalPath[kSignalPathCapacity];
std::atomic<bool> g_signalPathSet{false};

// A line assembled in a fixed buffer, without allocating; what does not fit is cut.
class FixedLine {
public:
    void add(const char* text) {
        while (*text && m_length < sizeof m_text) m_text[m_length++] = *text++;
    }
    void addNumber(unsigned long value, unsigned base, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && n < static_cast<int>(sizeof digits));
        while (n < width && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
        while (n > 0 && m_length < sizeof m_text) m_text[m_length++] = digits[--n];
    }
    const char* data() const { return m_text; }
    std::size_t length() const { return m_length; }

private:
    char m_text[kMaxMessage + 256];
    std::size_t m_length = 0;
};

// "YYYY-MM-DDTHH:MM:SS" of a count of seconds since 1970 (UTC), by arithmetic alone.
void addUtcTime(FixedLine& line, std::time_t unixSeconds) {
    const long long days = unixSeconds / 86400;
    const long long secondOfDay = unixSeconds % 86400;
    // Civil date of a day count, in eras of 400 years that begin on 1 March.
    const long long z = days + 719468;
    const long long era = z / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    line.addNumber(static_cast<unsigned long>(year), 10, 4);
    line.add("-");
    line.addNumber(static_cast<unsigned long>(month), 10, 2);
    line.add("-");
    line.addNumber(static_cast<unsigned long>(day), 10, 2);
    line.add("T");
    line.addNumber(static_cast<unsigned long>(secondOfDay / 3600), 10, 2);
    line.add(":");
    line.addNumber(static_cast<unsigned long>(secondOfDay / 60 % 60), 10, 2);
    line.add(":");
    line.addNumber(static_cast<unsigned long>(secondOfDay % 60), 10, 2);
}

std::string timeText() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{now.wYear},
                  unsigned{now.wMonth}, unsigned{now.wDay}, unsigned{now.wHour},
                  unsigned{now.wMinute}, unsigned{now.wSecond});
    return text;
}

fs::path olderFile(const fs::path& live, int digit) {
    fs::path older = live;
    older += std::to_string(digit);
    return older;
}

// Moves the live file to older file 1 (and every older file one digit up) once it has passed the
// limit. Failures are ignored: the next record still goes to the live file.
void rotate(const fs::path& live) {
    std::error_code ec;
    const auto size = fs::file_size(live, ec);
    if (ec || size <= kRotationLimit) return;
    for (int digit = kOlderFiles; digit >= 2; --digit) {
        const fs::path from = olderFile(live, digit - 1);
        if (!fs::exists(from, ec)) continue;
        const fs::path to = olderFile(live, digit);
        fs::remove(to, ec);
        fs::rename(from, to, ec);
    }
    const fs::path first = olderFile(live, 1);
    fs::remove(first, ec);
    fs::rename(live, first, ec);
}

// Appends one line with its line end. Line ends are stored as CR LF, as a text-mode file on the
// service's own platform stores them, so the file reads the same whichever build wrote it.
void appendLine(const fs::path& live, const std::string& line) {
    rotate(live);
    std::string bytes;
    bytes.reserve(line.size() + 8);
    for (char c : line) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    bytes += "\r\n";
    // The log holds user names: a new file is the service's and the administrators' alone.
    orbex::platform::appendToPrivateFile(live, bytes.data(), bytes.size());
}

void record(const char* level, const std::string& tag, const std::string& message) {
    char ids[48];
    std::snprintf(ids, sizeof ids, " [%lu:%lx] ", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetCurrentThreadId()));
    std::string line = timeText();
    line += ' ';
    line += level;
    line += ids;
    line += tag;
    line += ' ';
    line += message;

    Writer& w = writer();
    std::lock_guard guard(w.lock);
    if (w.path.empty()) {
        if (w.early.size() < kMaxEarlyRecords) w.early.push_back(std::move(line));
        return;
    }
    appendLine(w.path, line);
}

}  // namespace

void setPath(const std::wstring& base) {
    Writer& w = writer();
    std::lock_guard guard(w.lock);
    w.path = fs::path(base + L".log");
    const auto& native = w.path.native();
    g_signalPathSet = false;
    if (native.size() < kSignalPathCapacity) {
        std::copy(native.begin(), native.end(), g_signalPath);
        g_signalPath[native.size()] = 0;
        g_signalPathSet = true;
    }
    for (const std::string& line : w.early) appendLine(w.path, line);
    w.early.clear();
}

fs::path path() {
    Writer& w = writer();
    std::lock_guard guard(w.lock);
    return w.path;
}

void reset() {
    Writer& w = writer();
    std::lock_guard guard(w.lock);
    w.path.clear();
    w.early.clear();
    g_signalPathSet = false;
}

std::string locationTag(std::string_view location) {
    const auto lastBlank = location.rfind(' ');
    const std::string_view line =
        lastBlank == std::string_view::npos ? location : location.substr(lastBlank + 1);
    const std::string_view pathPart = location.substr(0, location.find(' '));
    const auto lastSeparator = pathPart.find_last_of("\\/");
    const std::string_view file =
        lastSeparator == std::string_view::npos ? pathPart : pathPart.substr(lastSeparator + 1);
    const std::string_view name = file.substr(0, file.rfind('.'));
    std::string tag(name);
    tag += '[';
    tag += line;
    tag += ']';
    return tag;
}

std::string vformat(const char* format, va_list args) {
    char buffer[kMaxMessage + 1];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (length <= 0) return {};
    return std::string(buffer,
                       std::min<std::size_t>(static_cast<std::size_t>(length), kMaxMessage));
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void vwrite(const char* level, const std::string& tag, const char* format, va_list args) {
    const std::string message = vformat(format, args);
    if (!leftOut(level, tag, message)) record(level, tag, message);
}

void write(const char* level, const std::string& tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(level, tag, format, args);
    va_end(args);
}

void error(const std::string& tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = vformat(format, args);
    va_end(args);
    if (leftOut("error", tag, message)) return;
    record("error", tag, message);
    if (t_fold != nullptr && !t_fold->report()) return;
    // Called outside the writer lock: the hook sends through locks of its own.
    if (ReportHook hook = g_reportHook.load()) hook(tag, message);
}

void setReportHook(ReportHook hook) { g_reportHook.store(hook); }

ThreadFold::ThreadFold(LineFold* fold) : m_previous(t_fold) { t_fold = fold; }

ThreadFold::~ThreadFold() { t_fold = m_previous; }

void writeFromSignalHandler(const char* level, const char* tag, const char* text, unsigned number) {
    if (!g_signalPathSet) return;
    FixedLine line;
    addUtcTime(line, std::time(nullptr));
    line.add(" ");
    line.add(level);
    line.add(" [");
    line.addNumber(GetCurrentProcessId(), 10, 1);
    line.add(":");
    line.addNumber(GetCurrentThreadId(), 16, 1);
    line.add("] ");
    line.add(tag);
    line.add(" ");
    line.add(text);
    line.addNumber(number, 10, 1);
    line.add("\r\n");
    orbex::platform::appendFromSignalHandler(g_signalPath, line.data(), line.length());
}

}  // namespace FileLog
