// Lookups over an INI file read by IniParser: sections, values, and the settings of channel N
// (one line "ChannelN" of section "Channels", completed from section "Defaults"). A failed lookup
// leaves its text in lastError().
#pragma once

#include <array>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/IniParser.h"

namespace kw {

class IniFile {
public:
    using Settings = std::map<std::string, std::string>;

    IniFile(std::istream& in, const IniParser::Known* known, char separator);

    Settings getSection(const std::string& name);
    std::string getValue(const std::string& section, const std::string& name);
    Settings channelSettings(int channel);
    // Items separated by itemDelimiter, each key pairDelimiter value; keys in upper case.
    bool parseKeyValues(const std::string& text, const std::string& itemDelimiter,
                        const std::string& pairDelimiter, Settings& out);
    // Numbers and ranges a-b separated by ",".
    bool parseRangeList(const std::string& text, std::vector<int>& out);
    bool parseFlags(const std::string& text, std::array<bool, 256>& flags);
    static std::vector<std::string> split(const std::string& text, const std::string& delimiter);
    static std::vector<std::string> split(const std::string& text, char delimiter);

    const std::string& lastError() const { return m_error; }
    const IniParser& parser() const { return m_parser; }

private:
    IniParser m_parser;
    std::string m_error;
};

}  // namespace kw
