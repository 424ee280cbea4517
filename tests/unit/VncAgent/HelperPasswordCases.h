// Helper passwords as they stand in the registry, with the VNC key both the service and the helper
// must make of them (hex), or the start of the error when no key can be made. Shared by the
// service's test and the helper's.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace helperpassword {

struct Case {
    const char* name;
    std::wstring value;
    const char* key;    // 16 hex digits; empty when refused
    const char* error;  // start of the reason when refused
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::vector<Case> cases() {
    return {
        {"Ascii", L"s3cret!", "7333637265742100", ""},
        {"Latin1", L"p\u00e4ssw\u00f6rd", "70e4737377f67264", ""},
        {"EightCharacters", L"abcdefgh", "6162636465666768", ""},
        {"NineCharacters", L"abcdefghi", "6162636465666768", ""},
        {"SeventyCharacters", L"\u00ff" + std::wstring(69, L'x'), "ff78787878787878", ""},
        {"AboveLatin1", L"pass\u20acwd", "", "character 5 of the helper password"},
        {"ControlCharacter", L"tab\there", "", "character 4 of the helper password"},
        {"AboveLatin1AfterTheEighth", L"abcdefgh\u20ac", "6162636465666768", ""},
    };
}

}  // namespace helperpassword
