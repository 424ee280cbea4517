// Reads an INI-style text stream into a two-level table: group -> (option -> value), names in
// lower case. Optionally limited to known groups and options; bad lines are reported on standard
// error and skipped.
#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace kw {

// Case folding of INI group and key names (ASCII, as the files are written).
std::string iniLower(std::string s);
std::string iniUpper(std::string s);

class IniParser {
public:
    using Section = std::map<std::string, std::string>;
    using Table = std::map<std::string, Section>;
    // Group -> its known option names (compared as written).
    using Known = std::map<std::string, std::set<std::string>>;

    IniParser(std::istream& in, const Known* known, char separator);

    const Table& table() const { return m_table; }
    char separator() const { return m_separator; }
    void setSeparator(char separator) { m_separator = separator; }
    void dump(std::ostream& out) const;

private:
    void read(std::istream& in, const Known* known);

    Table m_table;
    char m_separator;
};

}  // namespace kw
