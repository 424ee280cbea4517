// Gives one test case its own temporary platform state root (ORBEX_PLATFORM_ROOT) and removes it
// afterwards, so test cases run in parallel without sharing registry, pipes or files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

class ScopedPlatformRoot {
public:
    ScopedPlatformRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orbex-test-XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        setenv("ORBEX_PLATFORM_ROOT", m_root.c_str(), 1);
    }
    ~ScopedPlatformRoot() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
    ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

    const std::filesystem::path& path() const { return m_root; }

private:
    std::filesystem::path m_root;
};
