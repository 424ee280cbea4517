// A program run to its end under a time limit, which a stop can end sooner, with what it printed
// on its output and on its error output kept apart. It runs in a process group of its own, and
// the whole group is killed when the run ends (past the limit, at a stop, or after the program
// has exited), so nothing it started runs on or holds its output open.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orbex::platform {

struct ProgramRun {
    enum class End { Exited, TimedOut, Stopped, Failed };
    End end = End::Failed;
    // Once exited: its exit code, or -1 when a signal ended it.
    int exitCode = -1;
    std::string output;
    // The error output; when the run failed, why.
    std::string errors;
};

// args[0] is looked up on the PATH. stopFd polls readable once the run must stop (-1: no stop).
ProgramRun runBoundedProgram(std::vector<std::string> args,
                             std::chrono::steady_clock::time_point deadline, int stopFd);

}  // namespace orbex::platform
