// Judges a peer's version text against the own one with the three outcomes of a login answer:
// 1 accepted, 2 accepted with a warning, -1 refused. Diagnostics go to the library's output.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kw {

struct ParsedVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;
    std::string trail;
};

class VersionCheck {
public:
    explicit VersionCheck(bool strict = true) : m_strict(strict) {}

    void setVersion(std::string_view version);
    std::string version() const { return m_version.data(); }
    void setStrict(bool strict) { m_strict = strict; }

    int checkVersion(std::string_view clientVersion) const;
    // True when a major and a minor number were found.
    static bool parseVersion(std::string_view text, ParsedVersion& out);

private:
    std::array<char, 32> m_version{};
    bool m_strict;
};

}  // namespace kw
