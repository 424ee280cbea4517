// Reads and writes the service key "Software\Corvisan\orbexd" with the bare registry calls, so the
// wizard's tests check what the record wrote without going through the code under test.
#pragma once

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace orbex::wizard::test {

struct StoredValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::wstring text;  // REG_SZ without its terminator
    DWORD number = 0;   // REG_DWORD
};

inline constexpr const wchar_t* kServiceKeyPath = L"Software\\Corvisan\\orbexd";

inline bool serviceKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Every value of the service key in enumeration order (the order of their creation).
inline std::vector<StoredValue> storedValues() {
    std::vector<StoredValue> values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameSize = 256;
        BYTE data[1024];
        DWORD dataSize = sizeof data;
        StoredValue value;
        if (RegEnumValueW(key, index, name, &nameSize, nullptr, &value.type, data, &dataSize) !=
            ERROR_SUCCESS)
            break;
        value.name.assign(name, nameSize);
        if (value.type == REG_SZ) {
            value.text.assign(reinterpret_cast<const wchar_t*>(data), dataSize / sizeof(wchar_t));
            if (!value.text.empty() && value.text.back() == L'\0') value.text.pop_back();
        } else if (value.type == REG_DWORD && dataSize == sizeof(DWORD)) {
            std::memcpy(&value.number, data, sizeof(DWORD));
        }
        values.push_back(value);
    }
    RegCloseKey(key);
    return values;
}

// Value names compare without regard to case, as the registry compares them.
inline std::optional<StoredValue> storedValue(const std::wstring& name) {
    const auto same = [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); };
    for (auto& value : storedValues()) {
        if (std::equal(value.name.begin(), value.name.end(), name.begin(), name.end(), same))
            return value;
    }
    return std::nullopt;
}

inline void storeValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServiceKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

inline void storeText(const wchar_t* name, const std::wstring& text) {
    storeValue(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline void storeNumber(const wchar_t* name, DWORD number) {
    storeValue(name, REG_DWORD, &number, sizeof number);
}

}  // namespace orbex::wizard::test
