// pipe-server: serves the setup pipe "\\.\pipe\PHSetup" the way the configuration wizard's setup
// runner does (inbound, message mode, blocking, two instances, 256-byte buffers) and prints every
// message it reads as one line on standard output, and into a file with --out. Tests of the
// service's setup reports run it in place of the wizard.
//
//   pipe-server [--name NAME] [--timeout SECONDS] [--out FILE] [--keep-going]
//
// It ends at the first final word ("SETUPOK" or "SETUPDONE": exit 0; "SETUPFAIL",
// "SETUPCLAIMFAIL" or "SETUPLEGACYCLAIMFAIL": exit 1), with --keep-going only when the time is up
// or, without it, when the client closes the pipe before a final word (exit 3). The time-out
// (default 300 s) ends it with exit 2; a pipe that cannot be served, exit 4. Messages longer than
// the wizard's 256-byte buffer are put together whole, and the lines of a client that came and
// went before the server waited for it are still read, so a test sees exactly what was written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "platform/win32.h"

namespace {

constexpr DWORD kBufferBytes = 256;
constexpr DWORD kInstances = 2;

enum Exit { kSuccess = 0, kFailed = 1, kTimedOut = 2, kClosed = 3, kPipeError = 4, kUsage = 64 };

struct Options {
    std::string name = "PHSetup";
    unsigned timeoutSeconds = 300;
    std::string outFile;
    bool keepGoing = false;
};

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--name" && hasValue) {
            options->name = argv[++i];
        } else if (arg == "--timeout" && hasValue) {
            options->timeoutSeconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--out" && hasValue) {
            options->outFile = argv[++i];
        } else if (arg == "--keep-going") {
            options->keepGoing = true;
        } else {
            return false;
        }
    }
    return true;
}

// The final words the wizard knows, matched at the start of a message as the wizard matches them;
// -1 for a progress line.
int finalWordExit(const std::string& message) {
    struct Word {
        std::string_view text;
        int exit;
    };
    static constexpr Word kWords[] = {{"SETUPDONE", kSuccess},
                                      {"SETUPOK", kSuccess},
                                      {"SETUPFAIL", kFailed},
                                      {"SETUPCLAIMFAIL", kFailed},
                                      {"SETUPLEGACYCLAIMFAIL", kFailed}};
    for (const auto& word : kWords) {
        if (message.compare(0, word.text.size(), word.text) == 0) return word.exit;
    }
    return -1;
}

// Reads one whole message; false once the client has gone (or the pipe failed).
bool readMessage(HANDLE pipe, std::string* message) {
    message->clear();
    char buffer[kBufferBytes];
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
        message->append(buffer, got);
        if (ok) return true;
        if (GetLastError() != ERROR_MORE_DATA) return false;
    }
}

void emit(const std::string& message, FILE* out) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (out != nullptr) {
        std::fwrite(message.data(), 1, message.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: pipe-server [--name NAME] [--timeout SECONDS] [--out FILE] "
                     "[--keep-going]\n");
        return kUsage;
    }
    FILE* out = nullptr;
    if (!options.outFile.empty() && (out = std::fopen(options.outFile.c_str(), "ab")) == nullptr) {
        std::perror(options.outFile.c_str());
        return kUsage;
    }
    const std::wstring path = L"\\\\.\\pipe\\" + orbex::platform::fromUtf8(options.name);
    HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   kInstances, kBufferBytes, kBufferBytes, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "pipe-server: cannot create the pipe (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return kPipeError;
    }
    std::thread([seconds = options.timeoutSeconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "pipe-server: time-out after %u s\n", seconds);
        std::fflush(nullptr);
        std::_Exit(kTimedOut);
    }).detach();

    int result = kClosed;
    for (bool serving = true; serving;) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA) {
            std::fprintf(stderr, "pipe-server: cannot start pipe connection (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
            result = kPipeError;
            break;
        }
        std::string message;
        while (readMessage(pipe, &message)) {
            emit(message, out);
            const int word = finalWordExit(message);
            if (word >= 0 && !options.keepGoing) {
                result = word;
                serving = false;
                break;
            }
        }
        DisconnectNamedPipe(pipe);
        serving = serving && options.keepGoing;
    }
    CloseHandle(pipe);
    if (out != nullptr) std::fclose(out);
    return result;
}
