// Gives a test case its own ORBEX_PLATFORM_ROOT (a fresh temporary folder, removed afterwards),
// so tests of the platform state run in parallel without touching each other or the machine.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace orbex::platform::test {

class TempPlatformRoot {
public:
    TempPlatformRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orbex-root-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        setenv("ORBEX_PLATFORM_ROOT", m_path.c_str(), 1);
    }
    ~TempPlatformRoot() {
        unsetenv("ORBEX_PLATFORM_ROOT");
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
