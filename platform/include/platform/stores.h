// The trusted-root certificate store and the registered scheduled tasks of the POSIX layer, for
// the layer's tools and tests (POSIX build only): what `orbexplat certutil` and
// `orbexplat schtasks` manage and show.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orbex::platform {

// The PEM file of trusted root certificates that the signature verification chains to.
std::filesystem::path trustedRootStore();
// Adds the certificates of a PEM or DER file to the store; false with a message when the file
// holds none.
bool addTrustedRoot(const std::filesystem::path& certificateFile, std::string& error);

struct RegisteredTask {
    std::string name;
    std::string startBoundary;  // of its time trigger, local time
    std::string xml;            // the task's definition in the Task Scheduler schema
};
// The tasks of the root folder, by name.
std::vector<RegisteredTask> registeredTasks();

}  // namespace orbex::platform
