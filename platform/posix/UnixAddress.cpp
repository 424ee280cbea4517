/*
 * Builds the sockaddr_un for a socket path. The path is used as it stands when it fits. Otherwise
 * the folder is opened on its own and the socket is named as /proc/self/fd/<n>/<name>, and the
 * destructor closes that descriptor.
 */
#include "UnixAddress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace orbex::platform {
namespace {

bool fill(sockaddr_un& address, const std::string& path) {
    // The >= leaves room for the terminating NUL, which is copied with the path.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

UnixAddress::UnixAddress(const std::filesystem::path& path) {
    m_address.sun_family = AF_UNIX;
    if (fill(m_address, path.native())) {
        m_valid = true;
        return;
    }
    m_folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) return;
    m_valid = fill(m_address,
                   "/proc/self/fd/" + std::to_string(m_folder) + "/" + path.filename().native());
}

UnixAddress::~UnixAddress() {
    if (m_folder >= 0) ::close(m_folder);
}

}  // namespace orbex::platform
