// orbexh.exe -start: the capture helper on Linux. It becomes x11vnc (same process, same program
// name, so the service's handle, its listening check by owner and its search by name all see it)
// serving the display of the session it was started in, on 127.0.0.1 port 5995 only, with VNC
// authentication under the helper password of the service's settings. The password goes to x11vnc
// through an owner-only file that x11vnc removes once read: never on a command line, never logged.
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

#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

constexpr const char* kPort = "5995";
constexpr const char* kAddress = "127.0.0.1";
constexpr std::size_t kPasswordLength = 8;  // VNC authentication uses no more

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

// HKLM\Software\Corvisan\orbexd "HelperPassword", cut to the length VNC authentication uses.
std::string helperPassword() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexd", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t text[64] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, L"HelperPassword", nullptr, &type,
                                            reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    std::string password = orbex::platform::toUtf8(text);
    if (password.size() > kPasswordLength) password.resize(kPasswordLength);
    return password;
}

// Writes the password into a new file only this user can read; empty on failure.
std::string writePasswordFile(const std::string& password) {
    const std::string folder = (orbex::platform::stateRoot() / "orbexh").string();
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), 0700);
    const std::string path = folder + "/passwd-" + std::to_string(getpid());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    const std::string line = password + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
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
    const std::string password = helperPassword();
    if (password.empty()) return fail("no helper password is set");
    const std::string passwordFile = writePasswordFile(password);
    if (passwordFile.empty()) return fail("cannot write the password file");

    const std::string passwdArgument = "rm:" + passwordFile;
    // No MIT-SHM: the service ends the helper with TerminateProcess (SIGKILL), which would leave
    // x11vnc's shared-memory segments behind on every restart until the system runs out of them.
    std::vector<std::string> args = {
        argv[0],   "-display",    display,        "-rfbport", port,      "-listen", kAddress,
        "-noipv6", "-passwdfile", passwdArgument, "-forever", "-shared", "-noshm",  "-quiet"};
    std::vector<char*> argvOut;
    for (auto& a : args) argvOut.push_back(a.data());
    argvOut.push_back(nullptr);
    execvp("x11vnc", argvOut.data());
    unlink(passwordFile.c_str());
    return fail("cannot run x11vnc");
}
