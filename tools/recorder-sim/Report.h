// What the recorder simulator received, read back from its folder: records.log and the call
// files. The main job prints it; tests compare against it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct RecorderReport {
    int calls = 0;
    std::uint64_t frames = 0;
    std::uint64_t keyFrames = 0;
    std::uint64_t frameBytes = 0;
    std::uint64_t blocks = 0;
    std::map<int, int> sessionEvents;  // count by event code
    int blockErrors = 0;               // "block error" and "frame lost" lines

    static RecorderReport read(const std::string& folder);
    std::string text() const;
};
