#include "CallFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
std::filesystem::path callFile(const std::string& folder, int call, const char* extension) {
    return std::filesystem::path(folder) / ("call-" + std::to_string(call) + extension);
}
}  // namespace

int CallFiles::calls() const {
    int call = 0;
    while (std::filesystem::exists(callFile(m_folder, call + 1, ".idx"))) ++call;
    return call;
}

std::vector<CallFrame> CallFiles::frames(int only, std::size_t bytesUpTo) const {
    std::vector<CallFrame> frames;
    const int last = calls();
    for (int call = only ? only : 1; call <= (only ? std::min(only, last) : last); ++call) {
        std::ifstream bin(callFile(m_folder, call, ".bin"), std::ios::binary | std::ios::ate);
        const auto size = static_cast<std::size_t>(std::max<std::streamoff>(bin.tellg(), 0));
        std::ifstream index(callFile(m_folder, call, ".idx"));
        std::size_t n = 0;
        for (std::string line; std::getline(index, line);) {
            std::istringstream fields(line);
            std::string word, time, key, screen;
            std::size_t offset = 0, length = 0;
            if (!(fields >> word >> offset >> length >> time >> key) || word != "frame") continue;
            if (offset + length > size) break;
            CallFrame frame;
            frame.call = call;
            frame.index = n++;
            frame.key = key == "key=1";
            frame.length = length;
            if (fields >> screen) {
                std::sscanf(screen.c_str(), "screen=%dx%dx%d", &frame.width, &frame.height,
                            &frame.bitsPerPixel);
            }
            if (length <= bytesUpTo) {
                frame.bytes.resize(length);
                bin.seekg(static_cast<std::streamoff>(offset));
                bin.read(reinterpret_cast<char*>(frame.bytes.data()),
                         static_cast<std::streamsize>(length));
            }
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}
