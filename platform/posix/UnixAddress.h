// The address of a Unix-domain socket whose path may be of any length. sockaddr_un holds little
// more than 100 bytes of path, and the sockets of the layer lie under the state root, wherever the
// environment puts it: a longer path is reached through its folder, opened on its own and named
// as /proc/self/fd/<n>/<socket name> for as long as the address lives.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

namespace orbex::platform {

class UnixAddress {
public:
    explicit UnixAddress(const std::filesystem::path& path);
    ~UnixAddress();
    UnixAddress(const UnixAddress&) = delete;
    UnixAddress& operator=(const UnixAddress&) = delete;

    // False when the socket's folder cannot be opened (or the name alone is too long).
    bool valid() const { return m_valid; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t size() const { return sizeof m_address; }

private:
    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_valid = false;
};

}  // namespace orbex::platform
