// recorder-sim: the recorder peer. Usage:
//   recorder-sim [--address A] [--folder DIR] [--loopback-only] [--login-result N]
//                [--claim-id ID] [--refuse-claims TEXT] [--tokens N] [--token-period-ms MS]
//                [--ping-period-ms MS] [--config det=3,fps=5,...] [--config-first]
//                [--control FILE] [--seconds S] [--quiet]
//   recorder-sim --report DIR
// Listens on A:2023 (default 127.0.0.1) until S seconds have passed (default: until killed).
// --config-first pushes the configuration right after the login, ahead of a claim's answer.
// Commands appended to the control file (one a line): callstart, callstop, restart,
// config [FIELDS], ping, pings on|off, tokens N, drip MS (a ping record one byte every MS ms), close.
// --report prints what a simulator that ran with --folder DIR received.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RecorderSim.h"
#include "Report.h"

int main(int argc, char** argv) {
    RecorderSim::Options options;
    RecorderSim::Behaviour behaviour;
    long seconds = -1;
    if (argc == 3 && std::strcmp(argv[1], "--report") == 0) {
        std::fputs(RecorderReport::read(argv[2]).text().c_str(), stdout);
        return 0;
    }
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
        } else if (arg == "--claim-id" && hasValue) {
            behaviour.claimId = argv[++i];
        } else if (arg == "--refuse-claims" && hasValue) {
            behaviour.refuseClaims = true;
            behaviour.refuseText = argv[++i];
        } else if (arg == "--tokens" && hasValue) {
            behaviour.tokens = static_cast<std::int16_t>(std::atoi(argv[++i]));
        } else if (arg == "--token-period-ms" && hasValue) {
            behaviour.tokenPeriodMs = std::atoi(argv[++i]);
        } else if (arg == "--ping-period-ms" && hasValue) {
            behaviour.pingPeriodMs = std::atoi(argv[++i]);
        } else if (arg == "--config" && hasValue) {
            behaviour.config = RecorderSim::parseConfig(argv[++i]);
            if (!behaviour.config) {
                std::fprintf(stderr, "recorder-sim: bad --config %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--config-first") {
            behaviour.configFirst = true;
        } else if (arg == "--control" && hasValue) {
            behaviour.controlFile = argv[++i];
        } else if (arg == "--loopback-only") {
            options.loopbackOnly = true;
        } else if (arg == "--quiet") {
            options.echo = false;
        } else {
            std::fprintf(stderr,
                         "usage: recorder-sim [--address A] [--folder DIR] [--loopback-only] "
                         "[--login-result N] [--claim-id ID] [--refuse-claims TEXT] "
                         "[--tokens N] [--token-period-ms MS] [--ping-period-ms MS] "
                         "[--config FIELDS] [--config-first] [--control FILE] [--seconds S] "
                         "[--quiet]\n"
                         "       recorder-sim --report DIR\n");
            return 2;
        }
    }
    RecorderSim sim(options, behaviour);
    if (!sim.start()) return 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    sim.run([&] { return seconds >= 0 && std::chrono::steady_clock::now() >= end; });
    return 0;
}
