// Where the instances of one named pipe live: the folder stateRoot()/pipes/<name>/ (owner-only),
// in which instance n owns the slot "n.lock" (an flock held by its process for the instance's
// life, holding the pipe's properties) and listens on "n.sock" while a client may connect.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/pipe.h"

namespace orbex::platform {

// What every instance of a pipe shares, written by the instance into its slot.
struct PipeProperties {
    DWORD access = 0;  // PIPE_ACCESS_* as the server sees it
    bool messageType = false;
    DWORD defaultTimeout = 0;

    std::string toText() const;
    static std::optional<PipeProperties> fromText(const std::string& text);
};

class PipeName {
public:
    // "\\.\pipe\NAME" (the prefix in any case); otherwise nothing, with ERROR_INVALID_NAME for a
    // pipe path that cannot be served and ERROR_NOT_SUPPORTED for any other path.
    static std::optional<PipeName> parse(std::wstring_view path, DWORD* error);

    const std::filesystem::path& folder() const { return m_folder; }
    std::string socketPath(unsigned slot) const;
    std::string lockPath(unsigned slot) const;
    bool createFolder() const;

    struct Instance {
        unsigned slot;
        // Empty while the owner is still writing them (it has not begun to listen either).
        std::optional<PipeProperties> properties;
    };
    // Instances whose slot is held by a live owner, in slot order.
    std::vector<Instance> liveInstances() const;

private:
    explicit PipeName(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    std::filesystem::path m_folder;
};

}  // namespace orbex::platform
