// The recorder simulator's reading of the screen data: checks every data block it receives (magic
// numbers, flags, framing records, block sequence numbers rising by one, frame byte counts),
// reassembles each frame's bytes and writes, per call, a file of the frames' contents
// (call-<k>.bin) with an index of frame offsets, times, key flags and the screen of each frame's
// start record (call-<k>.idx), so that a player can decode the frames later. A malformed
// block is reported and skipped, never trusted. The simulator serves one workstation, so calls
// and frames continue across the client's reconnects.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CallWriter {
public:
    // folder: where the call files go (empty: checked, not written).
    explicit CallWriter(std::string folder);

    // Each answers the report lines of what it found ("block error: ...", "frame lost: ...").
    std::vector<std::string> callStart(std::uint32_t seconds, std::uint32_t milliseconds);
    std::vector<std::string> callStop(std::uint32_t blocks);
    std::vector<std::string> block(std::span<const std::uint8_t> record);

    int errors() const { return m_errors; }

private:
    struct FrameInProgress {
        std::vector<std::uint8_t> bytes;
        std::uint32_t seconds = 0;
        std::uint16_t milliseconds = 0;
        bool key = false;
        // From the frame-start record: width, height, bits per pixel (zero when it has none).
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::uint8_t bitsPerPixel = 0;
    };

    void error(std::vector<std::string>& report, const std::string& text);
    // Drops the frame being assembled, reporting why.
    void loseFrame(std::vector<std::string>& report, const std::string& why);
    // Writes the completed frame, cut to its byte count, into the call files.
    void finishFrame(std::uint32_t count);
    void parsePayload(std::vector<std::string>& report, std::uint16_t flags,
                      std::span<const std::uint8_t> block);

    std::string m_folder;
    int m_errors = 0;
    int m_calls = 0;
    bool m_inCall = false;
    std::uint32_t m_blocksInCall = 0;
    std::uint64_t m_callOffset = 0;
    std::ofstream m_bin;
    std::ofstream m_index;
    std::optional<std::uint32_t> m_lastSequence;
    std::optional<FrameInProgress> m_frame;
    // Blocks after a loss inside a frame are skipped until the next frame's first block.
    bool m_skipping = false;
};
