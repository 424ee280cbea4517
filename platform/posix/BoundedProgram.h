// A program run to its end under a time limit, which a stop can end sooner, with what it printed
// on its output and on its error output kept apart. It runs under a supervisor of its own, a
// child of this process that collects the program's exit whatever this process does with its
// children's exits, and in the supervisor's process group; the whole group is killed when the
// run ends (past the limit, at a stop, or after the program has exited), so nothing it started
// runs on or holds its output open. Both end when the thread that runs them ends, however this
// process ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orbex::platform {

struct ProgramRun {
    // Uncollected: the program ended, but how it ended is not known (another waiter of this
    // process took the supervisor's exit, or the supervisor ended without the program's).
    enum class End { Exited, TimedOut, Stopped, Uncollected, Failed };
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
