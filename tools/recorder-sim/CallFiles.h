// Reading back the call files CallWriter writes: call-<k>.bin holds the frames' contents one after
// the other, call-<k>.idx a line "frame <offset> <length> <seconds>.<ms> key=<0|1>
// screen=<width>x<height>x<bits per pixel>" for each.
// Calls are numbered from 1 without gaps. Files may be read while the simulator still writes
// them: a frame whose bytes are not all there yet is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CallFrame {
    int call = 0;
    std::size_t index = 0;  // within its call
    bool key = false;
    // The screen the frame was made for (zero when the index does not give it).
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    std::size_t length = 0;
    std::vector<std::uint8_t> bytes;  // empty when longer than asked for
};

class CallFiles {
public:
    explicit CallFiles(std::string folder) : m_folder(std::move(folder)) {}

    // The number of calls whose files exist.
    int calls() const;
    // The frames of every call, calls in order (only of call `only` when given), with the bytes
    // of those of at most bytesUpTo bytes.
    std::vector<CallFrame> frames(int only = 0, std::size_t bytesUpTo = SIZE_MAX) const;

private:
    std::string m_folder;
};
