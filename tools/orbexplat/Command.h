// The command table of orbexplat. Each source file of the tool registers its own top-level
// commands ("reg", "sc", "session", "power", ...) at static initialisation, without touching the
// others:
//
//     namespace {
//     int runPower(const std::vector<std::string>& args) { ... }
//     const orbexplat::Registration power{
//         {"power", "power suspend|resume|preshutdown", &runPower}};
//     }
//
// main() looks up argv[1] and calls the command with the remaining arguments. A command returns 0
// on success, else the Windows error code of the failure (see exitStatus).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace orbexplat {

using CommandMain = int (*)(const std::vector<std::string>& args);

struct Command {
    std::string_view name;
    std::string_view usage;  // one or more lines shown by "orbexplat" without arguments
    CommandMain run;
};

class CommandTable {
public:
    static CommandTable& instance();
    void add(const Command& command) { m_commands.push_back(command); }
    const Command* find(std::string_view name) const;
    const std::vector<Command>& all() const { return m_commands; }

private:
    std::vector<Command> m_commands;
};

// Adds a command to the table when the program starts.
struct Registration {
    explicit Registration(const Command& command) { CommandTable::instance().add(command); }
};

// The system's message text of a Windows error code, without its line end ("" when none).
std::string systemMessage(DWORD code);

// The process exit status for a command's result. POSIX keeps only 8 bits of it: the Windows code
// is cut to them, and a code whose low 8 bits are all zero becomes 1, so a failure never exits 0.
int exitStatus(int result);

// Case-insensitive comparison of ASCII option words ("/f", "start=", "REG_SZ").
bool sameWord(std::string_view a, std::string_view b);

}  // namespace orbexplat
