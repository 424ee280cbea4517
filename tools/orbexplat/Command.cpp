/*
 * Provides the command table lookup, its shared helpers and main. main looks up argv[1]
 * case-insensitively in the table that Registration objects fill at static initialisation. When
 * the name is missing or unknown, main prints every usage; otherwise it runs the command on the
 * remaining arguments and maps the returned Windows code to an exit status.
 */
#include "Command.h"

#include <cctype>
#include <cstdio>

#include "platform/testing.h"
#include "platform/text.h"

namespace orbexplat {

CommandTable& CommandTable::instance() {
    // A function-local static is built on first use, so Registration objects in other files can
    // add to it whatever order the statics start in.
    static CommandTable table;
    return table;
}

const Command* CommandTable::find(std::string_view name) const {
    for (const auto& command : m_commands) {
        // The first registered command with a matching name wins.
        if (sameWord(command.name, name)) return &command;
    }
    return nullptr;
}

std::string systemMessage(DWORD code) {
    wchar_t text[512];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, 512, nullptr);
    // n is 0 when FormatMessageW fails, which yields an empty string.
    std::wstring message(text, n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    return orbex::platform::toUtf8(message);
}

int exitStatus(int result) {
    if (result == 0) return 0;
    // For example, 5 exits as 5, while 1784 (0x6F8) exits as 0xF8, which is 248.
    return (result & 0xFF) ? (result & 0xFF) : 1;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace orbexplat

int main(int argc, char** argv) {
    const auto& table = orbexplat::CommandTable::instance();
    const orbexplat::Command* command = argc > 1 ? table.find(argv[1]) : nullptr;
    if (!command) {
        std::fprintf(stderr, "Usage:\n");
        for (const auto& c : table.all()) {
            std::fprintf(stderr, "  orbexplat %.*s\n", static_cast<int>(c.usage.size()),
                         c.usage.data());
        }
        return orbexplat::exitStatus(ERROR_INVALID_PARAMETER);
    }
    try {
        // The command sees only the words after its own name.
        return orbexplat::exitStatus(command->run(std::vector<std::string>(argv + 2, argv + argc)));
    } catch (const orbex::platform::StateRootError&) {
        // The layer has said why on standard error.
        return orbexplat::exitStatus(ERROR_ACCESS_DENIED);
    }
}
