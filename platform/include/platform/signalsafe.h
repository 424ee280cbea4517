// Appending bytes to a file from a signal handler, with only the calls that are safe there: no
// lock, no allocation, no buffered stream. A narrow interface of ours, with a POSIX and a Windows
// implementation.
#pragma once

#include <cstddef>
#include <filesystem>

namespace orbex::platform {

// path: the file's zero-terminated native path; the file is created when missing. False when it
// cannot be opened or not every byte was written.
bool appendFromSignalHandler(const std::filesystem::path::value_type* path, const char* bytes,
                             std::size_t count);

}  // namespace orbex::platform
