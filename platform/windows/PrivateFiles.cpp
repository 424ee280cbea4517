// Owner-only folders and fresh files on Windows: an ACL for SYSTEM and the administrators only,
// an existing folder used only when one of them (or the service's own account) owns it and it is
// no reparse point, and a file created new, shared for reading only, sealed read-only.
#include "platform/privatefiles.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <system_error>
#include <vector>

#include "SddlDescriptor.h"

namespace orbex::platform {
namespace {

// Full control for the local system account and the administrators, nothing inherited.
constexpr const wchar_t* kOwnerOnlyAcl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// A sealed file: read access for them only; no one may write it without changing the ACL first.
constexpr const wchar_t* kReadOnlyAcl = L"D:P(A;;FR;;;SY)(A;;FR;;;BA)";
// The same for a file, with its owner besides (a program run by hand under another account).
constexpr const wchar_t* kPrivateFileAcl = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

class LocalMemory {
public:
    ~LocalMemory() { LocalFree(m_memory); }
    HLOCAL* out() { return &m_memory; }
    void* get() const { return m_memory; }

private:
    HLOCAL m_memory = nullptr;
};

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "(unreadable)";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    LocalFree(text);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

// The user of this process's token: the service's own account.
bool isOwnAccount(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool own = size > 0 &&
                     GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                     EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
    CloseHandle(token);
    return own;
}

// Reads what decides whether an existing folder may be used; false with error when it cannot.
bool readFolderFacts(const std::filesystem::path& folder, FolderFacts& facts, DWORD& error) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
        return false;
    }
    facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    PSID owner = nullptr;
    LocalMemory descriptor;
    const DWORD read = GetNamedSecurityInfoW(
        folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
        nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.out()));
    if (read != ERROR_SUCCESS || owner == nullptr) {
        error = read != ERROR_SUCCESS ? read : ERROR_INVALID_SECURITY_DESCR;
        return false;
    }
    facts.owner = sidText(owner);
    facts.ownerAccepted = IsWellKnownSid(owner, WinLocalSystemSid) ||
                          IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || isOwnAccount(owner);
    return true;
}

}  // namespace

bool createPrivateFolder(const std::filesystem::path& folder, DWORD& error, std::string* reason) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    const SddlDescriptor descriptor(kOwnerOnlyAcl);
    if (descriptor.error() != ERROR_SUCCESS) {
        error = descriptor.error();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (CreateDirectoryW(folder.c_str(), &attributes)) return true;
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
        if (reason != nullptr) *reason = "it cannot be made: error " + std::to_string(error);
        return false;
    }
    // A folder left from before: used only when it is a folder of ours, then protected anew.
    FolderFacts facts;
    if (!readFolderFacts(folder, facts, error)) {
        if (reason != nullptr) *reason = "it cannot be read: error " + std::to_string(error);
        return false;
    }
    const std::string why = folderRefusal(facts);
    if (!why.empty()) {
        error = ERROR_ACCESS_DENIED;
        if (reason != nullptr) *reason = why;
        return false;
    }
    if (!SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor.get())) {
        error = GetLastError();
        if (reason != nullptr) *reason = "its ACL cannot be set: error " + std::to_string(error);
        return false;
    }
    return true;
}

bool deletePrivateFile(const std::filesystem::path& file, DWORD& error) {
    if (DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) return false;
    // A sealed file: its owner gives it the folder's ACL back first.
    const SddlDescriptor descriptor(kOwnerOnlyAcl);
    if (descriptor.error() != ERROR_SUCCESS ||
        !SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor.get()) ||
        !DeleteFileW(file.c_str())) {
        error = GetLastError();
        return false;
    }
    return true;
}

bool appendToPrivateFile(const std::filesystem::path& path, const char* bytes, std::size_t count) {
    const SddlDescriptor descriptor(kPrivateFileAcl);
    if (descriptor.error() != ERROR_SUCCESS) return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // WRITE_DAC: the seal sets the read-only ACL through this handle, before it is closed.
    m_handle->file = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool FreshFile::seal(DWORD& error) {
    if (m_handle->file == INVALID_HANDLE_VALUE) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    const SddlDescriptor descriptor(kReadOnlyAcl);
    PACL acl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    DWORD result = ERROR_SUCCESS;
    if (descriptor.error() != ERROR_SUCCESS ||
        !GetSecurityDescriptorDacl(descriptor.get(), &present, &acl, &defaulted)) {
        result = descriptor.error() != ERROR_SUCCESS ? descriptor.error() : GetLastError();
    } else {
        result = SetSecurityInfo(m_handle->file, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, acl, nullptr);
    }
    DWORD closeError = 0;
    const bool closed = close(closeError);
    if (result != ERROR_SUCCESS) {
        error = result;
        return false;
    }
    if (!closed) error = closeError;
    return closed;
}

bool FreshFile::isOpen() const { return m_handle->file != INVALID_HANDLE_VALUE; }

}  // namespace orbex::platform
