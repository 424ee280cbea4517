// Registry access of the service and the wizard: RegistryKey, an open key with the parent handle
// and path it came from, and RegistryValueIO, one named REG_DWORD or REG_SZ value of such a key.
// A key that cannot be opened is created; a value object turns unusable at its first failure and
// stays so; every value write is flushed at once. Only getDword reports failure by an exception.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace corvisan {

class RegistryValueIO;

// A predefined root is returned as it is; any other handle is duplicated within this process
// (null when that fails).
HKEY duplicateKeyHandle(HKEY key);

// Owns its open key and its own duplicate of a non-root parent; copies duplicate both.
class RegistryKey {
public:
    // Opens parent\path with rights (0: KEY_ALL_ACCESS), creating the key when that fails. Never
    // fails outwardly: isOpen() tells.
    RegistryKey(HKEY parent, std::wstring path, REGSAM rights = 0);
    RegistryKey(const RegistryKey& other);
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(const RegistryKey& other);
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    ~RegistryKey();

    // Creates parent\path with full access (flushed with flushAfterChange); false and no key on
    // failure.
    bool create();
    // A key on this one, created when missing, opened with full access or for reading.
    RegistryKey subkey(const std::wstring& name) const;
    RegistryKey subkeyForRead(const std::wstring& name) const;
    // Replaces keys by the direct subkeys (opened for reading) in enumeration order, up to the
    // first index that fails.
    void subkeys(std::vector<RegistryKey>& keys) const;
    // The named value of this key; nothing is read yet. Sets flushAfterChange on this key.
    RegistryValueIO value(const std::wstring& name);

    void assign(const RegistryKey& other) { *this = other; }
    bool isOpen() const { return m_key != nullptr; }
    HKEY handle() const { return m_key; }
    HKEY parent() const { return m_parent; }
    const std::wstring& path() const { return m_path; }
    bool flushAfterChange() const { return m_flushAfterChange; }
    void setFlushAfterChange(bool flush) { m_flushAfterChange = flush; }

private:
    void close();

    HKEY m_parent = nullptr;
    std::wstring m_path;
    bool m_flushAfterChange = false;
    HKEY m_key = nullptr;
};

class RegistryValueIO {
public:
    // Thrown by getDword; its text is the source location of the throw.
    class FailedToReadRegValueError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Copies key (and sets its flushAfterChange); usable when the key is open.
    RegistryValueIO(RegistryKey& key, std::wstring name);

    // Read the value only when it is present with the right type; usable stays as it is.
    bool queryDword();
    bool queryString();

    // Empty when unusable or when the value is missing or no REG_SZ (which makes it unusable).
    std::wstring getWString();
    // getWString with each character cut to 8 bits.
    std::string getString();
    // Throws FailedToReadRegValueError when unusable or when the value is missing or no REG_DWORD
    // (which makes it unusable).
    DWORD getDword();

    // Write and flush; a failure, or a change of the type this object has learnt, makes the
    // object unusable. Nothing happens while it is unusable.
    void setWString(const std::wstring& text);
    void setString(const std::string& text);  // each character widened
    void setDword(DWORD number);
    void remove();

    bool usable() const { return m_usable; }
    DWORD type() const { return m_type; }
    DWORD number() const { return m_number; }
    const std::wstring& text() const { return m_text; }

private:
    bool write();
    // The result of a write or removal: usable only when it and the flush succeeded.
    void finishChange(LSTATUS result);

    std::wstring m_text;
    DWORD m_number = 0;
    DWORD m_type = 0;  // 0 until learnt by a query or the first set
    bool m_flushAfterWrite = true;
    RegistryKey m_key;
    std::wstring m_name;
    bool m_usable;
};

}  // namespace corvisan
