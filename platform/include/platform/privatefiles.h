// Files that only the service's own account may write: an owner-only folder and a fresh file in
// it that no one else can write while it is open (the upgrade package). Windows sets an ACL for
// SYSTEM and the administrators; POSIX uses owner-only modes and refuses a folder others may write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/win32.h"

namespace orbex::platform {

// Creates folder (and its parents) so that only the service's own account may write it; false
// with the Windows error code in error when that fails or the folder is writable by others.
bool createPrivateFolder(const std::filesystem::path& folder, DWORD& error);

// Appends count bytes to the file at path, creating it when missing so that only the service's own
// account and the administrators may read or write it (POSIX: mode 0600); a file that exists
// keeps its access. Other processes may read and append meanwhile. False when the file cannot be
// opened or not every byte was written.
bool appendToPrivateFile(const std::filesystem::path& path, const char* bytes, std::size_t count);

// A new file that no one else can write while it is open. Every operation returns false with the
// Windows error code in error on failure.
class FreshFile {
public:
    FreshFile();
    ~FreshFile();
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

    // Removes a file already at path, then creates it anew for writing.
    bool open(const std::filesystem::path& path, DWORD& error);
    bool write(const std::uint8_t* data, std::size_t size, DWORD& error);
    bool close(DWORD& error);
    bool isOpen() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace orbex::platform
