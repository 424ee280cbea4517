// Files that only the service's own account may write: an owner-only folder and a fresh file in
// it that no one else can write while it is open and no one can write once it is sealed (the
// upgrade package). Windows sets an ACL for SYSTEM and the administrators; POSIX uses owner-only
// modes. Either refuses an existing folder that another account owns or that is a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/win32.h"

namespace orbex::platform {

// What was read of an existing folder, for the decision whether it may hold private files.
struct FolderFacts {
    bool folder = false;  // a directory, not a file
    bool link = false;    // a symbolic link, junction or other reparse point
    bool ownerAccepted =
        false;          // owned by the service's account (Windows: or SYSTEM, Administrators)
    std::string owner;  // the owner as text: a uid or a SID
    bool othersMayWrite = false;
    unsigned mode = 0;  // POSIX mode bits, for the reason
};
// Why the folder may not be used; empty when it may.
std::string folderRefusal(const FolderFacts& facts);

// Creates folder (and its parents) so that only the service's own account may write it; false
// with the Windows error code in error when that fails or the folder is refused, and then why in
// reason when it is given.
bool createPrivateFolder(const std::filesystem::path& folder, DWORD& error,
                         std::string* reason = nullptr);

// Deletes a file of a private folder, sealed or not; true when it is gone (or was never there),
// else false with the Windows error code in error.
bool deletePrivateFile(const std::filesystem::path& file, DWORD& error);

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

    // Creates a new file at path for writing; a file or link already there is left alone and the
    // open fails with ERROR_FILE_EXISTS.
    bool open(const std::filesystem::path& path, DWORD& error);
    bool write(const std::uint8_t* data, std::size_t size, DWORD& error);
    // Makes the written file read-only for everyone and closes it.
    bool seal(DWORD& error);
    bool close(DWORD& error);
    bool isOpen() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace orbex::platform
