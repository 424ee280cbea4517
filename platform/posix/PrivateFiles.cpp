/*
 * Creates owner-only folders and files on POSIX and reports failures as Windows error codes.
 * createPrivateFolder makes the folder with mode 0700, then inspects it with lstat and passes the
 * facts to folderRefusal; any non-empty reason refuses the folder. FreshFile keeps one descriptor
 * behind its Handle: open creates a new 0600 file, write loops until every byte lands, and seal
 * makes the file read-only (0400) before closing it. The descriptor is -1 whenever no file is
 * open, and each method checks this first.
 */
#include "platform/privatefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/signalsafe.h"

namespace orbex::platform {
namespace {

// ELOOP, which O_NOFOLLOW gives for a link, counts as access denied; any errno not listed becomes
// ERROR_CANTWRITE.
DWORD windowsError(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOSPC:
            return 112;  // ERROR_DISK_FULL
        default:
            return ERROR_CANTWRITE;
    }
}

}  // namespace

bool createPrivateFolder(const std::filesystem::path& folder, DWORD& error, std::string* reason) {
    std::error_code ec;
    // Errors making the parents are ignored here: if the parents are missing, mkdir below fails
    // and reports it.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // EEXIST is accepted, so an existing folder is reused, but it must still pass the checks
    // below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = windowsError(errno);
        if (reason != nullptr) *reason = std::string("it cannot be made: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat rather than stat, so a symbolic link at this path is seen as a link and refused, not
    // followed.
    if (::lstat(folder.c_str(), &st) != 0) {
        error = windowsError(errno);
        if (reason != nullptr) *reason = std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    // A folder someone else owns or may write is not ours to put a package in.
    const std::string why = folderRefusal({.folder = S_ISDIR(st.st_mode),
                                           .link = S_ISLNK(st.st_mode),
                                           .ownerAccepted = st.st_uid == ::geteuid(),
                                           .owner = "uid " + std::to_string(st.st_uid),
                                           .othersMayWrite = (st.st_mode & 0077) != 0,
                                           .mode = st.st_mode});
    if (!why.empty()) {
        error = ERROR_ACCESS_DENIED;
        if (reason != nullptr) *reason = why;
        return false;
    }
    return true;
}

bool deletePrivateFile(const std::filesystem::path& file, DWORD& error) {
    // A file that is already gone counts as deleted, so deleting twice succeeds.
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return true;
    error = windowsError(errno);
    return false;
}

bool appendToPrivateFile(const std::filesystem::path& path, const char* bytes, std::size_t count) {
    // The append that a signal handler may make creates the file for its owner alone already.
    return appendFromSignalHandler(path.c_str(), bytes, count);
}

struct FreshFile::Handle {
    int fd = -1;
};

FreshFile::FreshFile() : m_handle(std::make_unique<Handle>()) {}

FreshFile::~FreshFile() {
    if (m_handle->fd >= 0) ::close(m_handle->fd);
}

bool FreshFile::open(const std::filesystem::path& path, DWORD& error) {
    // Opening again closes any earlier descriptor first, so one FreshFile holds at most one file.
    if (m_handle->fd >= 0) ::close(m_handle->fd);
    // O_EXCL with O_NOFOLLOW: a file or link already there is refused, never written through.
    m_handle->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_handle->fd < 0) {
        error = windowsError(errno);
        return false;
    }
    return true;
}

bool FreshFile::write(const std::uint8_t* data, std::size_t size, DWORD& error) {
    if (m_handle->fd < 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    while (size > 0) {
        // write may take fewer bytes than asked: after 10 of 25 bytes, 15 remain for the next
        // pass. EINTR retries without advancing.
        const ssize_t n = ::write(m_handle->fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = windowsError(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FreshFile::close(DWORD& error) {
    if (m_handle->fd < 0) return true;
    const int result = ::close(m_handle->fd);
    // The descriptor is dropped even when close fails, so it is never closed twice and a later
    // close returns true.
    m_handle->fd = -1;
    if (result != 0) error = windowsError(errno);
    return result == 0;
}

bool FreshFile::seal(DWORD& error) {
    if (m_handle->fd < 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    // When fchmod fails the file is still closed, but the fchmod error is the one reported.
    if (::fchmod(m_handle->fd, 0400) != 0) {
        error = windowsError(errno);
        DWORD ignored = 0;
        close(ignored);
        return false;
    }
    return close(error);
}

bool FreshFile::isOpen() const { return m_handle->fd >= 0; }

}  // namespace orbex::platform
