/*
 * Answers lookups over the table IniParser builds, passing section and name through iniLower
 * first. Each lookup sets m_error on failure and clears it on success, so lastError() speaks of
 * the latest call. channelSettings chains getValue, parseKeyValues and getSection, and the parse
 * helpers turn value text into key maps, number lists and a 256-entry flag set.
 */
#include "common/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kw {

IniFile::IniFile(std::istream& in, const IniParser::Known* known, char separator)
    : m_parser(in, known, separator) {}

IniFile::Settings IniFile::getSection(const std::string& name) {
    const auto it = m_parser.table().find(iniLower(name));
    if (it == m_parser.table().end()) {
        m_error = "The section: " + name + " is not found.";
        return {};
    }
    m_error.clear();
    return it->second;
}

std::string IniFile::getValue(const std::string& section, const std::string& name) {
    // A missing section has already set its error and given an empty map, so the name lookup fails
    // too and its message replaces the section's.
    const Settings s = getSection(section);
    const auto it = s.find(iniLower(name));
    if (it == s.end()) {
        m_error = "The name: " + name + " is not found in section: " + section;
        return {};
    }
    m_error.clear();
    return it->second;
}

std::vector<std::string> IniFile::split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    // An empty delimiter would be found at every position, so the text comes back whole as one
    // part.
    if (delimiter.empty()) return {text};
    std::size_t start = 0;
    // Empty parts are kept: "a,,b" split on "," gives "a", "" and "b", and a trailing delimiter
    // adds an empty last part.
    for (auto at = text.find(delimiter); at != std::string::npos;
         at = text.find(delimiter, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::vector<std::string> IniFile::split(const std::string& text, char delimiter) {
    return split(text, std::string(1, delimiter));
}

bool IniFile::parseKeyValues(const std::string& text, const std::string& itemDelimiter,
                             const std::string& pairDelimiter, Settings& out) {
    out.clear();
    // Fails only when neither delimiter occurs, so a single "k=v" without the item delimiter still
    // parses.
    if (text.find(itemDelimiter) == std::string::npos &&
        text.find(pairDelimiter) == std::string::npos) {
        m_error = "Could not parse expression: " + text + " Indicated delimiter " + itemDelimiter +
                  " was not found.";
        return false;
    }
    for (const std::string& item : split(text, itemDelimiter)) {
        if (item.empty()) continue;
        const auto at = item.find(pairDelimiter);
        if (at == std::string::npos) {
            m_error =
                "Could not parse expression: " + text + " No inner delimiter found in: " + item;
            return false;
        }
        // Only the first pairDelimiter splits: "a=b=c" gives value "b=c"; a repeated key keeps its
        // last value.
        out[iniUpper(item.substr(0, at))] = item.substr(at + pairDelimiter.size());
    }
    return true;
}

bool IniFile::parseRangeList(const std::string& text, std::vector<int>& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ' && c != '\t' && c != ',' &&
            c != '-') {
            m_error = "Could not parse expression: " + text +
                      " Error found at position: " + std::to_string(i);
            return false;
        }
    }
    for (const std::string& item : split(text, ',')) {
        const auto dash = item.find('-');
        // atoi reads up to the first non-digit: "3-5" gives 3, 4, 5; "5-3" gives nothing; an empty
        // item, as after a trailing comma, gives 0.
        const int first = std::atoi(item.substr(0, dash).c_str());
        const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
        // A range is at most the 256 flags wide that its users hold.
        for (int n = first; n <= last && n - first < 256; ++n) out.push_back(n);
    }
    return true;
}

bool IniFile::parseFlags(const std::string& text, std::array<bool, 256>& flags) {
    flags.fill(false);
    std::vector<int> numbers;
    if (!parseRangeList(text, numbers)) return false;
    for (int n : numbers) {
        if (n >= 0 && n < 256) flags[static_cast<std::size_t>(n)] = true;
    }
    return true;
}

IniFile::Settings IniFile::channelSettings(int channel) {
    const std::string entry = "Channel" + std::to_string(channel);
    const std::string line = getValue("Channels", entry);
    if (!m_error.empty()) {
        m_error = "Unable to locate string.  The entry: " + entry + " does not exist.";
        return {};
    }
    Settings settings;
    // The parse result is not checked; after a bad item the map holds the pairs read before it.
    parseKeyValues(line, " ", "=", settings);
    const Settings defaults = getSection("Defaults");
    // Defaults fill in only keys the channel line lacks, uppercased to match, and only when both
    // maps are non-empty; the getSection call decides lastError(), clearing it when Defaults is
    // found even after a failed parse and leaving its own message when Defaults is missing.
    if (!settings.empty() && !defaults.empty()) {
        for (const auto& [key, value] : defaults) settings.try_emplace(iniUpper(key), value);
        m_error.clear();
    }
    return settings;
}

}  // namespace kw
