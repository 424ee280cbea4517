// Runs tools/pipe-server and plays the service's side of the setup pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempPlatformRoot.h"
#include "platform/win32.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each case spawns the tool with stdout and an --out file under the temporary root, then writes
// lines to \\.\pipe\PHSetup as the service would, and compares both files and the exit status.
class PipeServerTool : public ::testing::Test {
protected:
    // Starts the tool with the arguments; its standard output goes to a file.
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), PIPE_SERVER);
        // --out is always appended after the case's own arguments, so every run also writes its
        // lines file under the root.
        args.insert(args.end(), {"--out", (m_root.path() / "lines").string()});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 of the child is opened on the stdout file with O_TRUNC, so a later case
        // started in a loop does not see an earlier case's output.
        posix_spawn_file_actions_addopen(&actions, 1, (m_root.path() / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The service's side: opens the pipe once the tool serves it.
    HANDLE open() {
        // The tool may not have created the pipe yet, so opening is retried every 5 ms for up to
        // ten seconds; after that INVALID_HANDLE_VALUE is returned.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            HANDLE h = CreateFileW(L"\\\\.\\pipe\\PHSetup", GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE || std::chrono::steady_clock::now() > end) return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Blocks until the tool ends; a tool ended by a signal yields -1, which matches no expected
    // exit code.
    int exitCode() {
        int status = 0;
        EXPECT_EQ(waitpid(m_pid, &status, 0), m_pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string file(const char* name) const {
        std::ifstream in(m_root.path() / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One WriteFile per line with no newline: the tool is expected to print each write as its own
    // line, adding the newline itself.
    static void send(HANDLE h, const std::string& line) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
    }

    orbex::platform::test::TempPlatformRoot m_root;
    pid_t m_pid = -1;
};

TEST_F(PipeServerTool, PrintsEveryLineWholeAndEndsAtTheFinalWord) {
    start({});
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The prefix is 24 bytes, plus 487 gives 511.
    const std::string longLine = "Claiming resources for [" + std::string(487, 'n');  // 511 bytes
    for (const std::string& line :
         {std::string("Connected to recorder"), longLine, std::string("SETUPOK")}) {
        send(h, line);
    }
    // SETUPOK ends the run with exit 0 while the pipe is still open.
    EXPECT_EQ(exitCode(), 0);
    const std::string expected = "Connected to recorder\n" + longLine + "\nSETUPOK\n";
    EXPECT_EQ(file("stdout"), expected);
    EXPECT_EQ(file("lines"), expected);
    CloseHandle(h);
}

TEST_F(PipeServerTool, ExitTellsHowTheRunEnded) {
    // Exit 1 after a line beginning with SETUPFAILED, 3 when the pipe closes without a final word,
    // and 2 under --keep-going with a one-second timeout even after SETUPOK.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        bool close;
        int exit;
    } cases[] = {
        {{}, {"Channel claim failed: no room", "SETUPFAILED and more"}, false, 1},
        {{}, {"Attempting to connect again... (2/5)"}, true, 3},
        {{"--keep-going", "--timeout", "1"},
         {"SETUPOK", "Received configuration from recorder"},
         false,
         2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.exit);
        start(c.args);
        HANDLE h = open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        for (const auto& line : c.lines) send(h, line);
        // Only the close ends the second case; the others keep the handle open until after the
        // exit, so closing cannot be what ended them.
        if (c.close) CloseHandle(h);
        EXPECT_EQ(exitCode(), c.exit);
        std::string expected;
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(file("stdout"), expected);
        if (!c.close) CloseHandle(h);
        // The lines file is removed between cases, while the stdout file is truncated by the next
        // start.
        fs::remove(m_root.path() / "lines");
    }
}

}  // namespace
