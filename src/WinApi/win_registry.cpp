/*
 * Opens, creates and copies registry keys and reads and writes single values. A RegistryKey keeps
 * its own duplicate of the parent handle and its path, so it can create the key later and copies
 * never share a handle. A RegistryValueIO holds a copy of the key and learns the value's type from
 * its first query or set. Every write or removal passes through finishChange, which flushes and
 * records whether the object stays usable.
 */
#include "WinApi/win_registry.h"

#include <cstring>
#include <utility>

#include "logging/FileLog.h"

namespace corvisan {
namespace {

constexpr std::size_t kEnumNameLength = 256;

bool isPredefinedRoot(HKEY key) {
    // These handles are never closed or duplicated, so a key opened directly on HKEY_LOCAL_MACHINE
    // holds that root itself as its parent.
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
           key == HKEY_USERS || key == HKEY_CURRENT_CONFIG;
}

void closeKey(HKEY key) {
    if (key != nullptr && !isPredefinedRoot(key)) RegCloseKey(key);
}

}  // namespace

HKEY duplicateKeyHandle(HKEY key) {
    if (key == nullptr || isPredefinedRoot(key)) return key;
    HANDLE copy = nullptr;
    // The copy keeps the source's access rights. A handle that cannot be duplicated gives null,
    // which leaves the new RegistryKey closed.
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(key), GetCurrentProcess(),
                         &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return static_cast<HKEY>(copy);
}

RegistryKey::RegistryKey(HKEY parent, std::wstring path, REGSAM rights)
    : m_parent(duplicateKeyHandle(parent)), m_path(std::move(path)) {
    if (m_parent == nullptr) return;
    // When opening fails for any reason, create() follows with full access. So even subkeyForRead
    // makes a missing key, and the requested rights apply only to a key that already exists.
    if (RegOpenKeyExW(m_parent, m_path.c_str(), 0, rights == 0 ? KEY_ALL_ACCESS : rights, &m_key) !=
        ERROR_SUCCESS)
        m_key = nullptr;
    if (m_key == nullptr) create();
}

RegistryKey::RegistryKey(const RegistryKey& other)
    : m_parent(duplicateKeyHandle(other.m_parent)),
      m_path(other.m_path),
      m_flushAfterChange(other.m_flushAfterChange),
      m_key(duplicateKeyHandle(other.m_key)) {}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : m_parent(std::exchange(other.m_parent, nullptr)),
      m_path(std::move(other.m_path)),
      m_flushAfterChange(other.m_flushAfterChange),
      m_key(std::exchange(other.m_key, nullptr)) {}

RegistryKey& RegistryKey::operator=(const RegistryKey& other) {
    // Copies into a temporary and moves it in, so the old handles are closed by the move
    // assignment and a failed duplicate leaves this object closed rather than half-copied.
    if (this != &other) *this = RegistryKey(other);
    return *this;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        close();
        m_parent = std::exchange(other.m_parent, nullptr);
        m_path = std::move(other.m_path);
        m_flushAfterChange = other.m_flushAfterChange;
        m_key = std::exchange(other.m_key, nullptr);
    }
    return *this;
}

RegistryKey::~RegistryKey() { close(); }

void RegistryKey::close() {
    closeKey(m_key);
    closeKey(m_parent);
    m_key = nullptr;
    m_parent = nullptr;
    m_path.clear();
}

bool RegistryKey::create() {
    if (m_parent == nullptr) return false;
    // Any key held before is closed first, so a failure leaves the object closed.
    closeKey(m_key);
    m_key = nullptr;
    HKEY created = nullptr;
    if (RegCreateKeyExW(m_parent, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &created, nullptr) != ERROR_SUCCESS)
        return false;
    if (m_flushAfterChange && RegFlushKey(created) != ERROR_SUCCESS) {
        closeKey(created);
        return false;
    }
    m_key = created;
    return true;
}

RegistryKey RegistryKey::subkey(const std::wstring& name) const {
    return RegistryKey(m_key, name, KEY_ALL_ACCESS);
}

RegistryKey RegistryKey::subkeyForRead(const std::wstring& name) const {
    return RegistryKey(m_key, name, KEY_READ);
}

void RegistryKey::subkeys(std::vector<RegistryKey>& keys) const {
    keys.clear();
    if (m_key == nullptr) return;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kEnumNameLength];
        // length is in characters on input. On success it is the name's length without its zero.
        // With three subkeys, indices 0 to 2 succeed and index 3 reports no more items, which ends
        // the loop.
        DWORD length = kEnumNameLength;
        if (RegEnumKeyExW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return;
        keys.push_back(subkeyForRead(std::wstring(name, length)));
    }
}

RegistryValueIO RegistryKey::value(const std::wstring& name) {
    return RegistryValueIO(*this, name);
}

namespace {

// The key a value object is made from is marked before it is copied, so both flush.
RegistryKey& markedForFlush(RegistryKey& key) {
    key.setFlushAfterChange(true);
    return key;
}

}  // namespace

RegistryValueIO::RegistryValueIO(RegistryKey& key, std::wstring name)
    : m_key(markedForFlush(key)), m_name(std::move(name)), m_usable(key.isOpen()) {}

bool RegistryValueIO::queryDword() {
    if (!m_key.isOpen()) return false;
    DWORD type = 0;
    DWORD size = 0;
    // The first call only asks for the size and type, and the second reads. Both checks are
    // repeated because the value may change between the calls.
    if (RegQueryValueExW(m_key.handle(), m_name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(DWORD))
        return false;
    BYTE data[sizeof(DWORD)];
    if (RegQueryValueExW(m_key.handle(), m_name.c_str(), nullptr, &type, data, &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(DWORD))
        return false;
    std::memcpy(&m_number, data, sizeof data);
    m_type = REG_DWORD;
    return true;
}

bool RegistryValueIO::queryString() {
    if (!m_key.isOpen()) return false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(m_key.handle(), m_name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // Whole characters, zero-filled: the stored data need not end in a zero, nor in a whole
    // character.
    std::vector<WCHAR> buffer((size + sizeof(WCHAR) - 1) / sizeof(WCHAR) + 1, L'\0');
    // size still holds the byte count from the first call. For 7 bytes the buffer has 5
    // characters: 4 for the data rounded up and one zero after them, which stays zero because the
    // call writes at most 7 bytes.
    if (RegQueryValueExW(m_key.handle(), m_name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // The text ends at its terminating zero; data without one keeps its last character.
    m_text.assign(buffer.data());
    m_type = REG_SZ;
    return true;
}

std::wstring RegistryValueIO::getWString() {
    if (!m_usable) return {};
    // A missing or differently typed value makes the object unusable, so later reads and writes do
    // nothing.
    if (queryString()) return m_text;
    m_usable = false;
    return {};
}

std::string RegistryValueIO::getString() {
    const std::wstring wide = getWString();
    std::string narrow;
    narrow.reserve(wide.size());
    // Each character keeps its low 8 bits: L'A' stays 'A', and U+20AC becomes byte 0xAC.
    for (WCHAR c : wide) narrow += static_cast<char>(static_cast<unsigned char>(c));
    return narrow;
}

DWORD RegistryValueIO::getDword() {
    if (!m_usable) throw FailedToReadRegValueError(FILELOG_LOCATION);
    if (queryDword()) return m_number;
    m_usable = false;
    throw FailedToReadRegValueError(FILELOG_LOCATION);
}

void RegistryValueIO::setWString(const std::wstring& text) {
    if (!m_usable) return;
    // A value learnt as REG_DWORD is never overwritten with text. The object turns unusable
    // instead and nothing is written.
    if (m_type == REG_DWORD) {
        m_usable = false;
        return;
    }
    m_type = REG_SZ;
    m_text = text;
    finishChange(write() ? ERROR_SUCCESS : ERROR_CANTWRITE);
}

void RegistryValueIO::setString(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text) wide += static_cast<WCHAR>(static_cast<unsigned char>(c));
    setWString(wide);
}

void RegistryValueIO::setDword(DWORD number) {
    if (!m_usable) return;
    if (m_type == REG_SZ) {
        m_usable = false;
        return;
    }
    m_type = REG_DWORD;
    m_number = number;
    finishChange(write() ? ERROR_SUCCESS : ERROR_CANTWRITE);
}

void RegistryValueIO::remove() {
    if (!m_usable) return;
    // The learnt type is kept after removal, so a removed REG_SZ value still refuses setDword.
    finishChange(RegDeleteValueW(m_key.handle(), m_name.c_str()));
}

bool RegistryValueIO::write() {
    if (!m_key.isOpen()) return false;
    if (m_type == REG_SZ) {
        // Counts the terminating zero: "abc" is stored as 4 characters, 8 bytes.
        const auto bytes = static_cast<DWORD>((m_text.size() + 1) * sizeof(WCHAR));
        return RegSetValueExW(m_key.handle(), m_name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(m_text.c_str()),
                              bytes) == ERROR_SUCCESS;
    }
    if (m_type == REG_DWORD) {
        BYTE data[sizeof(DWORD)];
        std::memcpy(data, &m_number, sizeof data);
        return RegSetValueExW(m_key.handle(), m_name.c_str(), 0, REG_DWORD, data, sizeof data) ==
               ERROR_SUCCESS;
    }
    return false;
}

void RegistryValueIO::finishChange(LSTATUS result) {
    // m_flushAfterWrite starts true and nothing here clears it, so each successful change is
    // flushed. A failed flush also makes the object unusable.
    if (result == ERROR_SUCCESS && m_flushAfterWrite) result = RegFlushKey(m_key.handle());
    m_usable = result == ERROR_SUCCESS;
}

}  // namespace corvisan
