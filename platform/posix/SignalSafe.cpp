/*
 * Appends bytes to path using only open, write and close, creating the file with mode 0600. Writes
 * resume after EINTR or short writes, and the call succeeds only when every byte is written.
 */
#include "platform/signalsafe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orbex::platform {

bool appendFromSignalHandler(const char* path, const char* bytes, std::size_t count) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return written == count;
}

}  // namespace orbex::platform
