#include "Report.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool has(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

}  // namespace

RecorderReport RecorderReport::read(const std::string& folder) {
    RecorderReport r;
    std::ifstream records(std::filesystem::path(folder) / "records.log");
    for (std::string line; std::getline(records, line);) {
        if (has(line, " data SAMPLEREADER_MSG_TYPE_DATA ")) ++r.blocks;
        if (has(line, "block error: ") || has(line, "frame lost: ")) ++r.blockErrors;
        const auto event = line.find(" event=");
        if (has(line, " msg REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT ") &&
            event != std::string::npos) {
            ++r.sessionEvents[std::atoi(line.c_str() + event + 7)];
        }
    }
    for (int call = 1;; ++call) {
        std::ifstream index(std::filesystem::path(folder) /
                            ("call-" + std::to_string(call) + ".idx"));
        if (!index) break;
        r.calls = call;
        for (std::string line; std::getline(index, line);) {
            if (line.rfind("frame ", 0) != 0) continue;
            std::istringstream fields(line.substr(6));
            std::uint64_t offset = 0, count = 0;
            fields >> offset >> count;
            ++r.frames;
            r.frameBytes += count;
            if (has(line, " key=1")) ++r.keyFrames;
        }
    }
    return r;
}

std::string RecorderReport::text() const {
    std::ostringstream out;
    out << "calls          " << calls << "\n"
        << "frames         " << frames << " (key frames " << keyFrames << ")\n"
        << "frame bytes    " << frameBytes << "\n"
        << "data blocks    " << blocks << "\n"
        << "session events";
    if (sessionEvents.empty()) out << " none";
    const char* separator = " ";
    for (const auto& [code, count] : sessionEvents) {
        out << separator << "code " << code << ": " << count;
        separator = ", ";
    }
    out << "\nblock errors   " << blockErrors << "\n";
    return out.str();
}
