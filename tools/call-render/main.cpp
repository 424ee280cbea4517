// call-render: pictures of what the recorder holds. Usage:
//   call-render --folder DIR [--out DIR] [--call K] [--every N] [--from F]
// Replays each call of a recorder simulator's folder (only call K when given) to libvncclient,
// which decodes it as a player does. A player can only start at a key frame: the call that a split
// opens may begin with an update that was already on its way, which carries on the compression
// streams of the helper connection; the key frame the new call asked for follows it. So each call
// is decoded from its first key frame (the first at or after frame F when given); the frames
// before it are reported as not decodable alone, and a call without such a key frame fails. A key
// frame starts every compression stream afresh, so the player's decoders start afresh there too
// (each run from one key frame to the next goes to a libvncclient of its own). Writes PNG files of
// the first decoded frame, the last frame and every Nth: OUT/call-<k>-frame-<n>.png (OUT defaults
// to DIR/frames). Prints per call its key frames, the frames before the first one, whether it
// decoded to its last frame, and the last frame's picture. Exits with 1 when a call has no key
// frame to start from or could not be decoded from there to its end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CallFiles.h"
#include "CallStream.h"
#include "Picture.h"
#include "ReplayPeers.h"

namespace {

// Every encoding the service may ask the helper for.
constexpr const char* kEncodings = "tight zlib hextile corre rre copyrect raw";

std::string picturePath(const std::filesystem::path& out, int call, int frame) {
    char name[64];
    std::snprintf(name, sizeof name, "call-%d-frame-%05d.png", call, frame);
    return (out / name).string();
}

std::string framesText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// Renders one call from its first key frame at or after frame `from`; true when there is one and
// every frame from there decoded.
bool renderCall(const CallFiles& files, int call, const std::filesystem::path& out, int every,
                std::size_t from) {
    const std::vector<CallFrame> frames = files.frames(call);
    std::vector<std::size_t> starts;
    std::string keys;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].key) continue;
        keys += " " + std::to_string(i);
        if (i >= from) starts.push_back(i);
    }
    std::printf("call %d key frames:%s\n", call, keys.empty() ? " none" : keys.c_str());
    if (from >= frames.size()) {
        std::printf("call %d: %zu frames, not decodable from frame %zu: no such frame\n", call,
                    frames.size(), from);
        return false;
    }
    if (starts.empty()) {
        const std::string where = from == 0 ? "in its " + framesText(frames.size())
                                            : "from frame " + std::to_string(from) + " on";
        std::printf("call %d: no key frame %s, not decodable\n", call, where.c_str());
        return false;
    }
    const std::size_t start = starts.front();
    if (start > from) {
        const std::string before = from == 0 ? "before its first key frame"
                                             : "from frame " + std::to_string(from) +
                                                   " before key frame " + std::to_string(start);
        std::printf("call %d: %s %s, not decodable alone\n", call, framesText(start - from).c_str(),
                    before.c_str());
    }
    const std::optional<CallStream> whole = CallStream::of(frames, start);
    if (!whole) {
        std::printf("call %d: %zu frames, not decodable from frame %zu: %s\n", call, frames.size(),
                    start, CallStream::why(frames, start).c_str());
        return false;
    }
    const std::size_t last = frames.size() - 1;
    std::string lastPicture;
    bool written = true;
    std::size_t decoded = start;
    std::string error;
    for (std::size_t run = 0; run < starts.size() && error.empty(); ++run) {
        const std::size_t end = run + 1 < starts.size() ? starts[run + 1] : frames.size();
        const std::optional<CallStream> stream = CallStream::of(frames, starts[run], end);
        if (!stream) {
            error = CallStream::why(frames, starts[run], end);
            break;
        }
        replay::ReplayServer server(stream->bytes());
        const replay::ReadResult r = replay::libvncclientRead(
            server.port(), stream->updates(), kEncodings,
            [&](int update, const replay::FrameBufferView& view) {
                const std::size_t frame = starts[run] + static_cast<std::size_t>(update);
                if (frame != start && frame != last && (every <= 0 || frame % every != 0)) return;
                const std::string path = picturePath(out, call, static_cast<int>(frame));
                written = Picture::of(view).writePng(path) && written;
                if (frame == last) lastPicture = path;
            });
        decoded += static_cast<std::size_t>(r.updates);
        if (r.updates < stream->updates()) error = r.error.empty() ? "no reason given" : r.error;
    }
    std::printf("call %d: %d frames of %dx%d at %d bits per pixel: ", call,
                static_cast<int>(frames.size()), whole->width(), whole->height(),
                whole->bitsPerPixel());
    if (error.empty() && start == 0) {
        std::printf("decoded from its first frame\n");
    } else if (error.empty()) {
        std::printf("decoded from frame %zu to its last\n", start);
    } else {
        std::printf("decoding stopped at frame %zu: %s\n", decoded, error.c_str());
    }
    if (!lastPicture.empty()) std::printf("call %d last frame: %s\n", call, lastPicture.c_str());
    if (!written)
        std::printf("call %d: a picture could not be written in %s\n", call, out.string().c_str());
    return error.empty() && written;
}

int usage() {
    std::fprintf(stderr,
                 "usage: call-render --folder DIR [--out DIR] [--call K] [--every N] [--from F]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, out;
    int only = 0, every = 0, from = 0;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--folder") == 0 && hasValue) {
            folder = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0 && hasValue) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--call") == 0 && hasValue) {
            only = std::atoi(argv[++i]);
            if (only <= 0) return usage();
        } else if (std::strcmp(argv[i], "--from") == 0 && hasValue) {
            from = std::atoi(argv[++i]);
            if (from < 0) return usage();
        } else if (std::strcmp(argv[i], "--every") == 0 && hasValue) {
            every = std::atoi(argv[++i]);
            if (every <= 0) return usage();
        } else {
            return usage();
        }
    }
    if (folder.empty()) return usage();
    if (out.empty()) out = (std::filesystem::path(folder) / "frames").string();
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) {
        std::fprintf(stderr, "call-render: cannot make %s: %s\n", out.c_str(),
                     error.message().c_str());
        return 1;
    }
    const CallFiles files(folder);
    const int calls = files.calls();
    if (only > calls || calls == 0) {
        std::fprintf(stderr, "call-render: %s holds %d calls\n", folder.c_str(), calls);
        return 1;
    }
    bool all = true;
    for (int call = only ? only : 1; call <= (only ? only : calls); ++call) {
        all = renderCall(files, call, out, every, static_cast<std::size_t>(from)) && all;
    }
    return all ? 0 : 1;
}
