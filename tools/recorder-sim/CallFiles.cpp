#include "CallFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::vector<CallFrame> CallFiles::frames(int only) const {
    std::vector<CallFrame> frames;
    const int last = calls();
    for (int call = only ? only : 1; call <= (only ? std::min(only, last) : last); ++call) {
        std::ifstream bin(callFile(m_folder, call, ".bin"), std::ios::binary);
        const std::vector<std::uint8_t> content{std::istreambuf_iterator<char>(bin), {}};
        std::ifstream index(callFile(m_folder, call, ".idx"));
        std::size_t n = 0;
        for (std::string line; std::getline(index, line);) {
            std::istringstream fields(line);
            std::string word, time, key, screen;
            std::size_t offset = 0, length = 0;
            if (!(fields >> word >> offset >> length >> time >> key) || word != "frame") continue;
            if (offset + length > content.size()) break;
            const auto begin = content.begin() + static_cast<std::ptrdiff_t>(offset);
            CallFrame frame;
            frame.call = call;
            frame.index = n++;
            frame.key = key == "key=1";
            if (fields >> screen) {
                std::sscanf(screen.c_str(), "screen=%dx%dx%d", &frame.width, &frame.height,
                            &frame.bitsPerPixel);
            }
            frame.bytes.assign(begin, begin + static_cast<std::ptrdiff_t>(length));
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}
