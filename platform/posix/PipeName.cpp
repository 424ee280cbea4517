/*
 * Maps a pipe path to a per-name folder under stateRoot()/pipes and scans its slots. parse checks
 * the prefix without case and the name length, then lower-cases and escapes the name into a folder
 * name. An instance is live while its process holds an flock on "n.lock", so liveInstances tries a
 * shared non-blocking lock on each slot and counts a slot only when that attempt fails. Properties
 * travel as the one-line text written by toText and read back by fromText.
 */
#include "PipeName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "PipeFd.h"
#include "platform/testing.h"
#include "platform/text.h"

namespace orbex::platform {
namespace {

constexpr std::wstring_view kPrefix = L"\\\\.\\pipe\\";
// Longest name Windows accepts after the prefix.
constexpr std::size_t kMaxNameLength = 256;

bool hasPrefix(std::wstring_view path) {
    if (path.size() < kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        // Only the path's characters are lower-cased; kPrefix is already lower-case, so
        // "\\.\PIPE\" matches too.
        if (static_cast<wchar_t>(std::towlower(path[i])) != kPrefix[i]) return false;
    }
    return true;
}

// Pipe names compare without case; the folder name keeps only characters that are safe in a
// path and escapes every other byte of the name's UTF-8 as %XX.
std::string folderName(std::wstring_view name) {
    // Example: "My.Pipe" becomes "my%2Epipe", because '.' is escaped as its UTF-8 byte 0x2E.
    std::wstring lower(name);
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    std::string out;
    for (unsigned char c : toUtf8(lower)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            // Four bytes hold "%XX" and its terminating NUL.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string readAll(int fd) {
    std::string text;
    char chunk[128];
    ssize_t n;
    // pread at the amount read so far makes the result independent of the descriptor's file
    // position; reading stops at end of file or on error.
    while ((n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

std::string PipeProperties::toText() const {
    // Example: access 3, a message pipe and time-out 0 give "3 1 0\n".
    return std::to_string(access) + " " + (messageType ? "1" : "0") + " " +
           std::to_string(defaultTimeout) + "\n";
}

std::optional<PipeProperties> PipeProperties::fromText(const std::string& text) {
    unsigned access = 0, message = 0, timeout = 0;
    // Text missing any of the three numbers (e.g. still being written) yields no properties, and
    // the instance is listed with an empty optional.
    if (std::sscanf(text.c_str(), "%u %u %u", &access, &message, &timeout) != 3) {
        return std::nullopt;
    }
    return PipeProperties{access, message != 0, timeout};
}

std::optional<PipeName> PipeName::parse(std::wstring_view path, DWORD* error) {
    if (!hasPrefix(path)) {
        *error = ERROR_NOT_SUPPORTED;
        return std::nullopt;
    }
    const auto name = path.substr(kPrefix.size());
    // Anything longer than 256 characters after the prefix, or nothing at all, is refused before
    // the folder name is built.
    if (name.empty() || name.size() > kMaxNameLength) {
        *error = ERROR_INVALID_NAME;
        return std::nullopt;
    }
    return PipeName(stateRoot() / "pipes" / folderName(name));
}

std::string PipeName::socketPath(unsigned slot) const {
    return (m_folder / (std::to_string(slot) + ".sock")).native();
}

std::string PipeName::lockPath(unsigned slot) const {
    return (m_folder / (std::to_string(slot) + ".lock")).native();
}

bool PipeName::createFolder() const {
    // umask is process-wide, so it is narrowed only around the two mkdir calls to keep the folders
    // owner-only; the parent's result is ignored because it usually exists already.
    const mode_t old = umask(077);
    mkdir(m_folder.parent_path().c_str(), 0700);
    // An existing folder counts as success, since several instances share it.
    const bool ok = mkdir(m_folder.c_str(), 0700) == 0 || errno == EEXIST;
    umask(old);
    return ok;
}

std::vector<PipeName::Instance> PipeName::liveInstances() const {
    std::vector<Instance> live;
    DIR* dir = opendir(m_folder.c_str());
    if (dir == nullptr) return live;
    while (const dirent* entry = readdir(dir)) {
        unsigned slot = 0;
        char suffix[8] = {};
        // Only entries like "3.lock" pass; "3.sock", "." and ".." are skipped.
        if (std::sscanf(entry->d_name, "%u.%7s", &slot, suffix) != 2 ||
            std::string_view(suffix) != "lock") {
            continue;
        }
        PipeFd lock(open(lockPath(slot).c_str(), O_RDONLY | O_CLOEXEC));
        if (!lock.valid()) continue;
        // A slot that can be locked has no owner: its instance is gone.
        if (flock(lock.get(), LOCK_SH | LOCK_NB) == 0) continue;
        live.push_back({slot, PipeProperties::fromText(readAll(lock.get()))});
    }
    closedir(dir);
    // readdir returns entries in no set order, so the slots are sorted to make "first instance"
    // well defined for callers.
    std::sort(live.begin(), live.end(),
              [](const Instance& a, const Instance& b) { return a.slot < b.slot; });
    return live;
}

}  // namespace orbex::platform
