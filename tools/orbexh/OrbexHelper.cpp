// orbexh.exe -start: the capture helper on Linux. It becomes x11vnc (same process, same program
// name, so the service's handle, its listening check by owner and its search by name all see it)
// serving the display of the session it was started in, on 127.0.0.1 port 5995 only (no IPv6 port,
// no HTTP port) and to one viewer at a time, the service, with VNC authentication under the helper
// password of the service's settings, turned into its key by the same rule as the service's
// (HelperPassword::toKey). The key goes to x11vnc through an owner-only file that x11vnc removes
// once read: never on a command line, never logged. It is the very process the service started
// that listens and serves the service's connection, so the service can check both by process id.
// For test rigs only, ORBEXH_PORT in the environment names another port (1 to 65535), so that a
// relay can hold port 5995 in front of x11vnc; the service never sets it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VncAgent/HelperPassword.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

constexpr const char* kPort = "5995";
constexpr const char* kAddress = "127.0.0.1";

int fail(const char* what) {
    std::fprintf(stderr, "orbexh: %s\n", what);
    return 1;
}

// 5995, or the port of ORBEXH_PORT; empty when that is not a port number.
std::string listenPort() {
    const char* text = std::getenv("ORBEXH_PORT");
    if (!text || !*text) return kPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(*text)) || port < 1 ||
        port > 65535) {
        return {};
    }
    return std::to_string(port);
}

// The key bytes of the helper password as x11vnc reads them: the line of its password file, which
// x11vnc pads with zeros to eight bytes as the service does. Empty, after saying why, when there is
// no password or its key cannot be used or carried in that file.
std::string keyLine() {
    std::wstring password = HelperPassword::read();
    std::uint8_t key[HelperPassword::kKeyLength];
    std::string why;
    const bool usable = HelperPassword::toKey(password, key, why);
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!usable) {
        fail(why.c_str());
        return {};
    }
    std::string line(reinterpret_cast<const char*>(key), sizeof key);
    SecureZeroMemory(key, sizeof key);
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
    // x11vnc skips a line that begins with '#' or holds one of its two 8-byte markers.
    if (line.empty()) {
        fail("no helper password is set");
    } else if (line[0] == '#' || line == "__SKIP__" || line == "__COMM__") {
        fail("the helper password cannot begin with '#' or be x11vnc's __SKIP__ or __COMM__");
        SecureZeroMemory(line.data(), line.size());
        line.clear();
    }
    return line;
}

// Writes the key into a new file only this user can read; empty on failure.
std::string writePasswordFile(const std::string& key) {
    const std::string folder = (orbex::platform::stateRoot() / "orbexh").string();
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), 0700);
    const std::string path = folder + "/passwd-" + std::to_string(getpid());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    std::string line = key + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    SecureZeroMemory(line.data(), line.size());
    if (!written) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "-start") != 0) return fail("usage: orbexh.exe -start");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return fail("no DISPLAY in the session's environment");
    const std::string port = listenPort();
    if (port.empty()) return fail("ORBEXH_PORT is not a port number");
    std::string key = keyLine();
    if (key.empty()) return 1;
    const std::string passwordFile = writePasswordFile(key);
    SecureZeroMemory(key.data(), key.size());
    if (passwordFile.empty()) return fail("cannot write the password file");

    const std::string passwdArgument = "rm:" + passwordFile;
    // x11vnc opens an IPv6 port on all interfaces (5900 by default) whatever -noipv6 says, unless
    // its IPv6 port is switched off by name. Not shared: a viewer never watches beside the service.
    // No MIT-SHM: the service ends the helper with TerminateProcess (SIGKILL), which would leave
    // x11vnc's shared-memory segments behind on every restart until the system runs out of them.
    std::vector<std::string> args = {argv[0],    "-display",     display,       "-rfbport",
                                     port,       "-rfbportv6",   "-1",          "-listen",
                                     kAddress,   "-noipv6",      "-passwdfile", passwdArgument,
                                     "-forever", "-nevershared", "-noshm",      "-quiet"};
    std::vector<char*> argvOut;
    for (auto& a : args) argvOut.push_back(a.data());
    argvOut.push_back(nullptr);
    execvp("x11vnc", argvOut.data());
    unlink(passwordFile.c_str());
    return fail("cannot run x11vnc");
}
