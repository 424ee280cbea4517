// Gives a test case its own platform state (a fresh temporary folder, removed afterwards; on
// Windows also a machine registry key of its own), so tests of the platform state run in parallel
// without touching each other or the machine.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/testing.h"

namespace orbex::platform::test {

class TempPlatformRoot {
public:
    TempPlatformRoot() : m_path(makeTestFolder("orbex-root")) { setTestStateRoot(m_path); }
    ~TempPlatformRoot() {
        setTestStateRoot({});
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempPlatformRoot(const TempPlatformRoot&) = delete;
    TempPlatformRoot& operator=(const TempPlatformRoot&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace orbex::platform::test
