/*
 * Stores the own version text in a fixed 32-character array and judges a client's text against it.
 * An exact match is accepted, and a lax check accepts anything else with a warning. A strict check
 * requires both texts to have a dot and to share everything up to the own text's last dot, then
 * compares the revision numbers after the last dots. parseVersion separately splits a text into
 * major, minor, revision and trailing text.
 */
#include "common/VersionCheck.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/LibraryOutput.h"

namespace kw {
namespace {

// The number after the last dot (0 when no digits follow) and the text from that dot on.
int revisionAfterLastDot(const std::string& text, std::string* tail) {
    // Callers only pass texts known to contain a dot. atoi reads the leading digits after it, so
    // ".7b" gives 7 and "." gives 0.
    const auto dot = text.rfind('.');
    *tail = text.substr(dot);
    return std::atoi(text.c_str() + dot + 1);
}

}  // namespace

void VersionCheck::setVersion(std::string_view version) {
    m_version.fill(0);
    // At most 31 characters are kept, so the last element stays zero and data() is always a
    // terminated string.
    std::copy_n(version.begin(), std::min(version.size(), m_version.size() - 1), m_version.begin());
}

int VersionCheck::checkVersion(std::string_view clientVersion) const {
    const std::string client(clientVersion.substr(0, 32));
    const std::string server = m_version.data();
    // If the first 32 client characters equal the own version, it is accepted at once. With strict
    // off, any other version is accepted with a warning.
    if (client == server.substr(0, 32)) return 1;
    if (!m_strict) return 2;
    if (client.find('.') == std::string::npos || server.find('.') == std::string::npos) {
        LibraryOutput::diagnostic("client or server version is a bad format. client=%s server=%s",
                                  client.c_str(), server.c_str());
        return -1;
    }
    // n spans the own text up to and including its last dot, and the client must match that
    // exactly. Example: with own 4.2.7, n is 4, so client 4.2.9 passes and 4.3.1 is refused.
    const std::size_t n = server.rfind('.') + 1;
    LibraryOutput::diagnostic("debug. chars=%llu", static_cast<unsigned long long>(n));
    if (client.compare(0, n, server, 0, n) != 0) {
        LibraryOutput::diagnostic("major.minor mis-match");
        return -1;
    }
    std::string clientTail;
    std::string serverTail;
    const int clientRevision = revisionAfterLastDot(client, &clientTail);
    const int serverRevision = revisionAfterLastDot(server, &serverTail);
    LibraryOutput::diagnostic("clientRevision=%s", clientTail.c_str());
    LibraryOutput::diagnostic("serverRevision=%s", serverTail.c_str());
    LibraryOutput::diagnostic("clientRevision=%i", clientRevision);
    LibraryOutput::diagnostic("serverRevision=%i", serverRevision);
    // The revision then decides. Client 4.2.9 against own 4.2.7 gives 9 > 7, so it is accepted
    // with a warning; 4.2.3 gives 1.
    return clientRevision > serverRevision ? 2 : 1;
}

bool VersionCheck::parseVersion(std::string_view text, ParsedVersion& out) {
    // Reset first, so a false return leaves zeros and an empty trail.
    out = ParsedVersion{};
    const std::string t(text);
    LibraryOutput::diagnostic("get=%s", t.c_str());
    const auto first = t.find('.');
    const std::string major = t.substr(0, first);
    std::string minor;
    std::string rest;
    if (first != std::string::npos) {
        LibraryOutput::diagnostic("have major");
        const auto second = t.find('.', first + 1);
        minor = t.substr(first + 1,
                         second == std::string::npos ? std::string::npos : second - first - 1);
        LibraryOutput::diagnostic("have minor");
        if (second != std::string::npos) rest = t.substr(second + 1);
    }
    if (major.empty() || minor.empty()) {
        LibraryOutput::diagnostic("no major,minor version");
        return false;
    }
    // The revision is the leading digits after the second dot, and trail is whatever follows them.
    // "10.4.3rc1" gives 10, 4, 3 and "rc1"; "10.4" gives revision 0; "10" returns false.
    const auto digits =
        std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; }) -
        rest.begin();
    out.trail = rest.substr(static_cast<std::size_t>(digits));
    if (!out.trail.empty()) LibraryOutput::diagnostic("have trailStr");
    out.major = std::atoi(major.c_str());
    out.minor = std::atoi(minor.c_str());
    out.revision = std::atoi(rest.substr(0, static_cast<std::size_t>(digits)).c_str());
    return true;
}

}  // namespace kw
