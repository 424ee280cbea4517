// recorder-sim: the recorder peer. Usage:
//   recorder-sim [--address A] [--folder DIR] [--loopback-only] [--login-result N]
//                [--seconds S] [--quiet]
// Listens on A:2023 (default 127.0.0.1) until S seconds have passed (default: until killed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RecorderSim.h"

int main(int argc, char** argv) {
    RecorderSim::Options options;
    long seconds = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            options.folder = argv[++i];
        } else if (arg == "--login-result" && hasValue) {
            options.loginResult = std::atoi(argv[++i]);
        } else if (arg == "--seconds" && hasValue) {
            seconds = std::atol(argv[++i]);
        } else if (arg == "--loopback-only") {
            options.loopbackOnly = true;
        } else if (arg == "--quiet") {
            options.echo = false;
        } else {
            std::fprintf(stderr,
                         "usage: recorder-sim [--address A] [--folder DIR] [--loopback-only] "
                         "[--login-result N] [--seconds S] [--quiet]\n");
            return 2;
        }
    }
    RecorderSim sim(options);
    if (!sim.start()) return 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    sim.run([&] { return seconds >= 0 && std::chrono::steady_clock::now() >= end; });
    return 0;
}
