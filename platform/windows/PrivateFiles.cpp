// Owner-only folders and fresh files on Windows: an ACL for SYSTEM and the administrators only,
// and a file created new and shared for reading only.
#include "platform/privatefiles.h"

#include <sddl.h>

#include <system_error>

namespace orbex::platform {
namespace {

// Full control for the local system account and the administrators, nothing inherited.
constexpr const wchar_t* kOwnerOnlyAcl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The same for a file, with its owner besides (a program run by hand under another account).
constexpr const wchar_t* kPrivateFileAcl = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

}  // namespace

bool createPrivateFolder(const std::filesystem::path& folder, DWORD& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlyAcl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error = GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    bool made = CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
    if (!made && GetLastError() == ERROR_ALREADY_EXISTS) {
        // A folder left from before gets the same protection.
        made = SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor) != FALSE;
    }
    if (!made) error = GetLastError();
    LocalFree(descriptor);
    return made;
}

bool appendToPrivateFile(const std::filesystem::path& path, const char* bytes, std::size_t count) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFileAcl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::size_t written = 0;
    while (written < count) {
        DWORD n = 0;
        if (!WriteFile(file, bytes + written, static_cast<DWORD>(count - written), &n, nullptr) ||
            n == 0) {
            break;
        }
        written += n;
    }
    CloseHandle(file);
    return written == count;
}

struct FreshFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

FreshFile::FreshFile() : m_handle(std::make_unique<Handle>()) {}

FreshFile::~FreshFile() {
    if (m_handle->file != INVALID_HANDLE_VALUE) CloseHandle(m_handle->file);
}

bool FreshFile::open(const std::filesystem::path& path, DWORD& error) {
    if (m_handle->file != INVALID_HANDLE_VALUE) CloseHandle(m_handle->file);
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = GetLastError();
        return false;
    }
    m_handle->file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle->file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    return true;
}

bool FreshFile::write(const std::uint8_t* data, std::size_t size, DWORD& error) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(m_handle->file, data, static_cast<DWORD>(size), &written, nullptr)) {
            error = GetLastError();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool FreshFile::close(DWORD& error) {
    if (m_handle->file == INVALID_HANDLE_VALUE) return true;
    const bool closed = CloseHandle(m_handle->file) != FALSE;
    m_handle->file = INVALID_HANDLE_VALUE;
    if (!closed) error = GetLastError();
    return closed;
}

bool FreshFile::isOpen() const { return m_handle->file != INVALID_HANDLE_VALUE; }

}  // namespace orbex::platform
