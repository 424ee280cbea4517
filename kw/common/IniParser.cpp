/*
 * Parses INI text line by line into a table of group and option names, both lower-cased. When a
 * Known map is given, groups and options are checked against it, and each rejected line is
 * reported on standard error with its line number. The constructor does all the reading, so a
 * parser is filled once; each option line is split at the first occurrence of the separator given.
 * dump writes the table back in map order, with upper-case group headings.
 */
#include "common/IniParser.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace kw {
namespace {

// Strips the six standard whitespace characters from both ends; an all-blank line becomes empty
// and is then skipped like a comment.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string iniLower(std::string s) {
    // Each char goes through unsigned char so that bytes above 127 reach tolower and toupper as
    // valid non-negative values.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string iniUpper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

IniParser::IniParser(std::istream& in, const Known* known, char separator)
    : m_separator(separator) {
    read(in, known);
}

void IniParser::read(std::istream& in, const Known* known) {
    std::string group;
    // Starts false, so every line before the first accepted [group] heading is dropped without a
    // message.
    bool groupValid = false;
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            groupValid = !known || known->count(group) != 0;
            if (!groupValid) {
                std::cerr << "Unknown group name '" << group << "' in line " << number
                          << ", ignoring.\n";
            }
            continue;
        }
        if (!groupValid) continue;
        std::cout << m_separator << '\n' << line << '\n';
        const auto at = line.find(m_separator);
        if (at == std::string::npos) {
            std::cerr << "Could not parse line " << number << ", ignoring.\n";
            continue;
        }
        // The name loses trailing spaces only; the value loses trailing spaces and tabs and then a
        // single leading blank. With '=', "port =  80" gives "port" and " 80".
        std::string name = line.substr(0, at);
        name.erase(name.find_last_not_of(' ') + 1);
        std::string value = line.substr(at + 1);
        value.erase(value.find_last_not_of(" \t") + 1);
        if (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
        if (known) {
            const auto& options = known->at(group);
            if (options.count(name) == 0) {
                std::cerr << "Option name '" << name << "' in line " << number << " (in group '"
                          << group << "' ) unknown, ignoring.\n";
                continue;
            }
        }
        // Known names are matched as written, but storage is lower-cased, so "Port" and "port"
        // land in one entry and the later line wins.
        m_table[iniLower(group)][iniLower(name)] = value;
    }
}

void IniParser::dump(std::ostream& out) const {
    for (const auto& [group, options] : m_table) {
        out << "[" << iniUpper(group) << "]\n";
        for (const auto& [name, value] : options) out << "  " << name << ": " << value << '\n';
    }
}

}  // namespace kw
