// orbexplat reg: query, add and delete registry keys and values, in the manner of reg.exe.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Command.h"
#include "platform/text.h"

namespace {

using orbex::platform::fromUtf8;
using orbex::platform::toUtf8;
using orbexplat::sameWord;

// Printed after each successful add or delete.
constexpr const char* kSuccess = "The operation completed successfully.";

struct Root {
    const char* shortName;
    const char* longName;
    HKEY key;
};

// parseKey matches these by short or long name, ignoring case.
const Root kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

struct KeyName {
    const Root* root = nullptr;
    std::wstring subKey;
    // Output always uses the long root name. For example, "hklm\Software" displays as
    // "HKEY_LOCAL_MACHINE\Software".
    std::string display() const {
        return std::string(root->longName) + (subKey.empty() ? "" : "\\" + toUtf8(subKey));
    }
};

std::optional<KeyName> parseKey(const std::string& text) {
    // head is the text before the first backslash, or all of it when there is none.
    const auto slash = text.find('\\');
    const std::string head = text.substr(0, slash);
    for (const auto& root : kRoots) {
        if (sameWord(head, root.shortName) || sameWord(head, root.longName)) {
            KeyName name{&root,
                         slash == std::string::npos ? L"" : fromUtf8(text.substr(slash + 1))};
            while (!name.subKey.empty() && name.subKey.back() == L'\\') name.subKey.pop_back();
            return name;
        }
    }
    // An unknown root name yields nullopt, which runReg reports as an invalid key name.
    return std::nullopt;
}

struct Type {
    const char* name;
    DWORD type;
};
// Serves both typeName for output and add's /t lookup.
const Type kTypes[] = {
    {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
    {"REG_NONE", REG_NONE},
};

std::string typeName(DWORD type) {
    for (const auto& t : kTypes) {
        if (t.type == type) return t.name;
    }
    // A type missing from kTypes, say 8, prints as "REG_UNKNOWN(8)".
    return "REG_UNKNOWN(" + std::to_string(type) + ")";
}

// The options of one reg command line after the key.
struct Options {
    std::optional<std::wstring> value;  // /v name, or /ve (the empty name)
    bool allValues = false;             // /va
    std::optional<std::string> type;    // /t
    std::optional<std::string> data;    // /d
    std::string separator = "\\0";      // /s, between REG_MULTI_SZ strings
    bool force = false;                 // /f
};

// Scans from index from to the end, and later repeats override earlier ones. An option missing its
// value, or any unknown word, rejects the whole line. Options a verb does not use, such as /t on
// query, are accepted and ignored.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::size_t from) {
    Options o;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < args.size();
        if (sameWord(a, "/v") && hasNext) {
            o.value = fromUtf8(args[++i]);
        } else if (sameWord(a, "/ve")) {
            o.value = L"";
        } else if (sameWord(a, "/va")) {
            o.allValues = true;
        } else if (sameWord(a, "/t") && hasNext) {
            o.type = args[++i];
        } else if (sameWord(a, "/d") && hasNext) {
            o.data = args[++i];
        } else if (sameWord(a, "/s") && hasNext) {
            o.separator = args[++i];
        } else if (sameWord(a, "/f")) {
            o.force = true;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

int syntaxError() {
    std::printf("ERROR: Invalid syntax.\n");
    return ERROR_INVALID_PARAMETER;
}

// ERROR_FILE_NOT_FOUND gets a fixed message and other codes get the system text. The code itself
// becomes the command's result.
int failure(LONG code) {
    if (code == ERROR_FILE_NOT_FOUND) {
        std::printf("ERROR: The system was unable to find the specified registry key or value.\n");
    } else {
        std::printf("ERROR: %s\n", orbexplat::systemMessage(static_cast<DWORD>(code)).c_str());
    }
    return static_cast<int>(code);
}

std::wstring wideFrom(const std::vector<BYTE>& data) {
    // Any odd trailing byte is dropped: 7 bytes give 3 wide characters.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::string formatData(DWORD type, const std::vector<BYTE>& data) {
    char number[32];
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::wstring text = wideFrom(data);
            // Text stops at the first zero, so the stored terminator and anything after it are not
            // printed.
            if (const auto zero = text.find(L'\0'); zero != std::wstring::npos) text.resize(zero);
            return toUtf8(text);
        }
        case REG_MULTI_SZ: {
            std::wstring text = wideFrom(data);
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            std::string out;
            for (wchar_t c : text) out += c == L'\0' ? std::string("\\0") : toUtf8({&c, 1});
            return out;
        }
        case REG_DWORD:
            // A DWORD or QWORD whose size is wrong falls through to the hex dump.
            if (data.size() == 4) {
                DWORD v;
                std::memcpy(&v, data.data(), 4);
                std::snprintf(number, sizeof(number), "0x%" PRIx32, v);
                return number;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                std::uint64_t v;
                std::memcpy(&v, data.data(), 8);
                std::snprintf(number, sizeof(number), "0x%" PRIx64, v);
                return number;
            }
            break;
        default:
            break;
    }
    // Hex dump used for binary, none, unknown types and wrong-sized numbers. Bytes 01 AB print as
    // "01AB", and empty data prints nothing.
    std::string hex;
    for (BYTE b : data) {
        std::snprintf(number, sizeof(number), "%02X", b);
        hex += number;
    }
    return hex;
}

// Owns an open key.
class Key {
public:
    // Closes only when an open or create call has filled the handle through out().
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The first query, with no buffer, learns the type and size; the second fills the buffer. size
// then holds the bytes actually written. Any failure of either query returns false.
bool readValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<BYTE>& data) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    data.resize(size);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    data.resize(size);
    return true;
}

void printValue(const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
    // The empty value name shows as "(Default)".
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : toUtf8(name).c_str(),
                typeName(type).c_str(), formatData(type, data).c_str());
}

int query(const KeyName& name, const Options& options) {
    Key key;
    if (LONG rc = RegOpenKeyExW(name.root->key, name.subKey.c_str(), 0, KEY_READ, key.out());
        rc != ERROR_SUCCESS) {
        return failure(rc);
    }
    // The key line prints before the value lookup, so a missing value still shows which key was
    // searched.
    std::printf("\n%s\n", name.display().c_str());
    if (options.value) {
        DWORD type = 0;
        std::vector<BYTE> data;
        // Any read failure is reported as not found.
        if (!readValue(key.get(), *options.value, type, data)) {
            std::printf("\n");
            return failure(ERROR_FILE_NOT_FOUND);
        }
        printValue(*options.value, type, data);
        std::printf("\n");
        return 0;
    }
    // Enumeration asks only for names and then rereads each value through readValue. 16384
    // characters hold the longest value name the registry allows. The loop ends at the first
    // non-success, normally when no items are left.
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[16384];
        DWORD length = 16384, type = 0, size = 0;
        if (RegEnumValueW(key.get(), i, valueName, &length, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            break;
        }
        DWORD valueType = 0;
        std::vector<BYTE> data;
        // On return, length counts the name without its terminator.
        const std::wstring valueText(valueName, length);
        // A value that cannot be reread is skipped without a message.
        if (readValue(key.get(), valueText, valueType, data))
            printValue(valueText, valueType, data);
    }
    std::printf("\n");
    // Subkeys are listed after the values, each with its full path. 256 characters hold the
    // longest key name.
    for (DWORD i = 0;; ++i) {
        wchar_t subName[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key.get(), i, subName, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        std::printf("%s\\%s\n", name.display().c_str(), toUtf8(subName).c_str());
    }
    return 0;
}

// Accepts decimal or 0x-prefixed hex and rejects empty text, signs and spaces. Each step checks v
// against (max - d) / base before it multiplies. With max 0xFF, "0x100" reaches v = 16, and the
// last digit fails because 16 > 255 / 16, which is 15.
bool parseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty()) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Caps the digit count so that padded input such as 21 decimal zeros is rejected.
    if (digits.empty() || digits.size() > (hex ? 16u : 20u)) return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (hex && std::isxdigit(static_cast<unsigned char>(c))) {
            // isxdigit has already let through only hex letters, so 'F' maps to 15.
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return false;
        }
        const std::uint64_t base = hex ? 16 : 10;
        if (v > (max - static_cast<std::uint64_t>(d)) / base) return false;
        v = v * base + static_cast<std::uint64_t>(d);
    }
    out = v;
    return true;
}

// The bytes Windows stores for the data as reg.exe takes it from the command line.
bool encodeData(DWORD type, const std::string& text, const std::string& separator,
                std::vector<BYTE>& out) {
    // Stores the UTF-16 text together with its terminating zero.
    const auto wideBytes = [&out](const std::wstring& wide) {
        const auto* p = reinterpret_cast<const BYTE*>(wide.c_str());
        out.assign(p, p + (wide.size() + 1) * sizeof(wchar_t));
    };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            wideBytes(fromUtf8(text));
            return true;
        case REG_MULTI_SZ: {
            std::wstring joined;
            std::size_t start = 0;
            // Each piece between separators gets its own zero, and wideBytes adds the final one.
            // With the default separator, "a\0b" becomes a 0 b 0 0. Empty text stores a single
            // zero. An empty separator keeps the whole text as one string.
            while (!text.empty()) {
                const auto at = separator.empty() ? std::string::npos : text.find(separator, start);
                joined += fromUtf8(text.substr(start, at - start));
                joined += L'\0';
                if (at == std::string::npos) break;
                start = at + separator.size();
            }
            wideBytes(joined);  // adds the final zero that ends the list
            return true;
        }
        case REG_DWORD:
        case REG_QWORD: {
            std::uint64_t v = 0;
            const bool dword = type == REG_DWORD;
            // An empty /d counts as 0, and REG_DWORD is limited to 32 bits. Bytes are stored low
            // first, so 0x12345678 becomes 78 56 34 12.
            if (!parseUnsigned(text.empty() ? "0" : text, dword ? 0xFFFFFFFFull : ~0ull, v)) {
                return false;
            }
            out.resize(dword ? 4 : 8);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BYTE>(v >> (8 * i));
            return true;
        }
        case REG_BINARY:
        case REG_NONE:
            out.clear();
            // The data must be hex digit pairs, so odd lengths are rejected. Each pair is parsed
            // with a 0x prefix, so "0A1b" gives 0A 1B, while a pair such as "0x" fails.
            if (text.size() % 2) return false;
            for (std::size_t i = 0; i < text.size(); i += 2) {
                std::uint64_t b = 0;
                if (!parseUnsigned("0x" + text.substr(i, 2), 0xFF, b)) return false;
                out.push_back(static_cast<BYTE>(b));
            }
            return true;
        default:
            return false;
    }
}

int add(const KeyName& name, const Options& options) {
    // With no /t, the value is stored as REG_SZ.
    DWORD type = REG_SZ;
    if (options.type) {
        const Type* found = nullptr;
        for (const auto& t : kTypes) {
            if (sameWord(*options.type, t.name)) found = &t;
        }
        if (!found) return syntaxError();
        type = found->type;
    }
    std::vector<BYTE> data;
    // Data is encoded before the registry is touched, so a bad /d changes nothing. Without /v or
    // /ve, only the key is created, and /t and /d are ignored.
    if (options.value && !encodeData(type, options.data.value_or(""), options.separator, data)) {
        return syntaxError();
    }
    Key key;
    // Creates the key together with any missing keys above it, or opens it if it already exists.
    if (LONG rc =
            RegCreateKeyExW(name.root->key, name.subKey.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
        rc != ERROR_SUCCESS) {
        return failure(rc);
    }
    if (options.value) {
        DWORD oldType = 0;
        std::vector<BYTE> old;
        // reg.exe asks before it overwrites; without a terminal to ask, only /f overwrites.
        if (!options.force && readValue(key.get(), *options.value, oldType, old)) {
            std::printf("ERROR: The value exists; add /f to overwrite it.\n");
            return ERROR_FILE_EXISTS;
        }
        if (LONG rc = RegSetValueExW(key.get(), options.value->c_str(), 0, type, data.data(),
                                     static_cast<DWORD>(data.size()));
            rc != ERROR_SUCCESS) {
            return failure(rc);
        }
    }
    std::printf("%s\n", kSuccess);
    return 0;
}

int remove(const KeyName& name, const Options& options) {
    // /v or /ve deletes that one value, and /va deletes every value but keeps the key and its
    // subkeys. When both are given, /v wins.
    if (options.value || options.allValues) {
        Key key;
        if (LONG rc =
                RegOpenKeyExW(name.root->key, name.subKey.c_str(), 0, KEY_ALL_ACCESS, key.out());
            rc != ERROR_SUCCESS) {
            return failure(rc);
        }
        std::vector<std::wstring> names;
        if (options.value) {
            names.push_back(*options.value);
        } else {
            // Names are collected first and deleted afterwards so that deleting does not shift the
            // enumeration indexes.
            for (DWORD i = 0;; ++i) {
                wchar_t valueName[16384];
                DWORD length = 16384;
                if (RegEnumValueW(key.get(), i, valueName, &length, nullptr, nullptr, nullptr,
                                  nullptr) != ERROR_SUCCESS) {
                    break;
                }
                names.emplace_back(valueName, length);
            }
        }
        // Stops at the first failed delete; values already deleted stay deleted.
        for (const auto& n : names) {
            if (LONG rc = RegDeleteValueW(key.get(), n.c_str()); rc != ERROR_SUCCESS) {
                return failure(rc);
            }
        }
    } else {
        // The key goes with everything below it, as with reg.exe.
        if (name.subKey.empty()) return failure(ERROR_ACCESS_DENIED);
        if (LONG rc = RegDeleteTreeW(name.root->key, name.subKey.c_str()); rc != ERROR_SUCCESS) {
            return failure(rc);
        }
    }
    std::printf("%s\n", kSuccess);
    return 0;
}

int runReg(const std::vector<std::string>& args) {
    // args[0] is the verb, args[1] the key, and options start at index 2. The key and options are
    // checked before the verb, so an unknown verb with a bad key reports the key.
    if (args.size() < 2) return syntaxError();
    const auto key = parseKey(args[1]);
    if (!key) {
        std::printf("ERROR: Invalid key name.\n");
        return ERROR_INVALID_PARAMETER;
    }
    const auto options = parseOptions(args, 2);
    if (!options) return syntaxError();
    if (sameWord(args[0], "query")) return query(*key, *options);
    if (sameWord(args[0], "add")) return add(*key, *options);
    if (sameWord(args[0], "delete")) return remove(*key, *options);
    return syntaxError();
}

const orbexplat::Registration reg{
    {"reg",
     "reg query|add|delete <key> [/v name | /ve | /va] [/t REG_SZ|REG_EXPAND_SZ|REG_MULTI_SZ|"
     "REG_DWORD|REG_QWORD|REG_BINARY|REG_NONE] [/s separator] [/d data] [/f]",
     &runReg}};

}  // namespace
