// A file descriptor owned by one object and closed exactly once; used by the named-pipe ends.
#pragma once

#include <unistd.h>

#include <utility>

namespace orbex::platform {

class PipeFd {
public:
    PipeFd() = default;
    explicit PipeFd(int fd) : m_fd(fd) {}
    ~PipeFd() { reset(); }
    PipeFd(PipeFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    PipeFd& operator=(PipeFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    PipeFd(const PipeFd&) = delete;
    PipeFd& operator=(const PipeFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

}  // namespace orbex::platform
