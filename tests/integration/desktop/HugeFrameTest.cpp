// orbexd records a helper that sends one update of the largest screen the service takes, 16384 x
// 16384 at 16 bits per pixel, all Raw: 512 MB, held as data blocks until the recorder has them
// all. Once it has, the service's resident memory is back near where it was before the update.
// The helper is fake-helper, told by a file when to send.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CallFiles.h"
#include "RecordingDesk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kPixelBytes = std::uint64_t{16384} * 16384 * 2;
// FramebufferUpdate header and one rectangle header before the pixels.
constexpr std::uint64_t kUpdateBytes = 4 + 12 + kPixelBytes;
constexpr long kAllowanceKb = 16 * 1024;

// A line of /proc/<pid>/status ("VmRSS", "VmHWM") in KB; -1 when it cannot be read.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

class HugeFrameTest : public orbex::test::RecordingDesk {};

TEST_F(HugeFrameTest, MemoryComesBackOnceTheUpdateIsSent) {
    const fs::path go = m_root.path() / "go";
    const fs::path script = m_root.path() / "helper.script";
    std::ofstream(script) << "handshake 16384 16384 16 h3lp!x7q\n"
                          << "recv 10\n"
                          << "await " << go.string() << "\n"
                          << "send 00000001 0000 0000 4000 4000 00000000\n"
                          << "fill " << kPixelBytes << " 5a\n"
                          << "hold\n";
    const fs::path helper = m_install / "bin" / "orbexh.exe";
    fs::remove(helper);
    std::ofstream(helper) << "#!/bin/bash\nexec -a \"$0\" '" << FAKE_HELPER << "' --script '"
                          << script.string()
                          << "' --listen 127.0.0.1:5995 --linger yes >/dev/null 2>&1\n";
    chmod(helper.c_str(), 0700);

    Setup setup;
    setup.bitsPerPixel = 16;
    setup.maxBlocksInMemory = 1'000'000;
    // Tokens for the update's 537,000 blocks within seconds.
    setup.recorderArgs = {"--tokens", "32000", "--token-period-ms", "10"};
    start(setup);
    // A call is open: the service's empty updates for the silent screen reach the recorder.
    ASSERT_TRUE(recordingWith(2, 60s)) << log();
    const auto pid = servicePid();
    ASSERT_TRUE(pid);
    const long before = statusKb(*pid, "VmRSS");

    std::ofstream(go).close();
    const auto updateArrived = [&] {
        for (const CallFrame& frame : CallFiles(m_recorderFolder.string()).frames(0, 0)) {
            if (frame.length == kUpdateBytes) return true;
        }
        return false;
    };
    ASSERT_TRUE(orbex::test::eventually(updateArrived, 300s)) << log();
    const long peak = statusKb(*pid, "VmHWM");
    const long after = statusKb(*pid, "VmRSS");
    std::printf("orbexd resident: %ld KB before the update, %ld KB at the peak, %ld KB after\n",
                before, peak, after);
    EXPECT_GT(peak, before + static_cast<long>(kPixelBytes / 1024)) << "the update was held";
    EXPECT_LT(after, before + kAllowanceKb);
}

}  // namespace
