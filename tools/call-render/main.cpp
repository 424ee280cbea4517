// call-render: pictures of what the recorder holds. Usage:
//   call-render --folder DIR [--out DIR] [--call K] [--every N]
// Replays each call of a recorder simulator's folder (only call K when given) from its first
// frame to libvncclient, which decodes it as a player would, and writes PNG files of the first
// frame, the last frame and every Nth: OUT/call-<k>-frame-<n>.png (OUT defaults to DIR/frames).
// Prints per call whether it decoded from its first frame to its last, and the last frame's
// picture. Exits with 1 when a call could not be decoded to its end.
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

// Renders one call; true when every frame decoded.
bool renderCall(const CallFiles& files, int call, const std::filesystem::path& out, int every) {
    const std::vector<CallFrame> frames = files.frames(call);
    const std::optional<CallStream> stream = CallStream::of(frames);
    if (!stream) {
        std::printf("call %d: %zu frames, not decodable: %s\n", call, frames.size(),
                    frames.empty() ? "no frame" : CallStream::why(frames).c_str());
        return false;
    }
    const int last = stream->updates() - 1;
    std::string lastPicture;
    bool written = true;
    replay::ReplayServer server(stream->bytes());
    const replay::ReadResult r = replay::libvncclientRead(
        server.port(), stream->updates(), kEncodings,
        [&](int frame, const replay::FrameBufferView& view) {
            if (frame != 0 && frame != last && (every <= 0 || frame % every != 0)) return;
            const std::string path = picturePath(out, call, frame);
            written = Picture::of(view).writePng(path) && written;
            if (frame == last) lastPicture = path;
        });
    std::printf("call %d: %d frames of %dx%d at %d bits per pixel: ", call, stream->updates(),
                stream->width(), stream->height(), stream->bitsPerPixel());
    if (r.updates == stream->updates()) {
        std::printf("decoded from its first frame\n");
    } else {
        std::printf("decoding stopped at frame %d: %s\n", r.updates, r.error.c_str());
    }
    if (!lastPicture.empty()) std::printf("call %d last frame: %s\n", call, lastPicture.c_str());
    if (!written)
        std::printf("call %d: a picture could not be written in %s\n", call, out.string().c_str());
    return r.updates == stream->updates() && written;
}

int usage() {
    std::fprintf(stderr, "usage: call-render --folder DIR [--out DIR] [--call K] [--every N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, out;
    int only = 0, every = 0;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--folder") == 0 && hasValue) {
            folder = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0 && hasValue) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--call") == 0 && hasValue) {
            only = std::atoi(argv[++i]);
            if (only <= 0) return usage();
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
        all = renderCall(files, call, out, every) && all;
    }
    return all ? 0 : 1;
}
