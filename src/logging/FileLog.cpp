#include "logging/FileLog.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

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
    std::ofstream file(live, std::ios::binary | std::ios::app);
    if (!file) return;
    std::string bytes;
    bytes.reserve(line.size() + 8);
    for (char c : line) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    bytes += "\r\n";
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
    for (const std::string& line : w.early) appendLine(w.path, line);
    w.early.clear();
}

fs::path path() {
    Writer& w = writer();
    std::lock_guard guard(w.lock);
    return w.path;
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
    record(level, tag, vformat(format, args));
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
    record("error", tag, message);
    // Called outside the writer lock: the hook sends through locks of its own.
    if (ReportHook hook = g_reportHook.load()) hook(tag, message);
}

void setReportHook(ReportHook hook) { g_reportHook.store(hook); }

}  // namespace FileLog
