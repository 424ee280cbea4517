#include "platform/privatefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/signalsafe.h"

namespace orbex::platform {
namespace {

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

bool createPrivateFolder(const std::filesystem::path& folder, DWORD& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = windowsError(errno);
        return false;
    }
    struct stat st {};
    // A folder someone else owns or may write is not ours to put a package in.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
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
    if (m_handle->fd >= 0) ::close(m_handle->fd);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = windowsError(errno);
        return false;
    }
    // O_EXCL with O_NOFOLLOW: a file or link put there meanwhile is refused, never written through.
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
    m_handle->fd = -1;
    if (result != 0) error = windowsError(errno);
    return result == 0;
}

bool FreshFile::isOpen() const { return m_handle->fd >= 0; }

}  // namespace orbex::platform
