// A server of revocation lists that accepts connections and never answers, as one behind a
// firewall that drops the replies: a check that fetches a list from it waits until it is cut
// short. It listens on an unused loopback port; the connections stay open, unanswered, until it
// goes. Kept apart from the tests' sources: the platform's Windows declarations and the BSD
// socket headers do not meet.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orbex::test {

class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // The address of a revocation list on it.
    const std::string& url() const { return m_url; }
    // Waits, with a bound, for the next connection and keeps it.
    bool connectionArrives(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    int m_fd;
    std::string m_url;
    std::vector<int> m_connections;
};

}  // namespace orbex::test
