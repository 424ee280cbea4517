#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/testing.h"

namespace orbex::platform {
namespace {

[[noreturn]] void refuse(const std::string& reason) {
    // Said once per process and reason on standard error, for the programs that cannot show the
    // exception's text: every call of the layer needs the root and fails the same way.
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        std::lock_guard lock(mutex);
        if (said.insert(reason).second)
            std::fprintf(stderr, "orbex platform: %s\n", reason.c_str());
    }
    throw StateRootError(reason);
}

bool absolute(const char* path) { return path && path[0] == '/'; }

// Where the root is by the environment; never a shared folder such as /tmp.
std::filesystem::path rootPath() {
    if (const char* env = std::getenv("ORBEX_PLATFORM_ROOT"); env && *env) {
        if (!absolute(env))
            refuse("ORBEX_PLATFORM_ROOT is not an absolute path: " + std::string(env));
        return env;
    }
    if (geteuid() == 0) return "/var/lib/orbex";
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); absolute(xdg)) {
        return std::filesystem::path(xdg) / "orbex";
    }
    if (const char* home = std::getenv("HOME"); absolute(home)) {
        return std::filesystem::path(home) / ".local/state/orbex";
    }
    refuse("no state root: set ORBEX_PLATFORM_ROOT, XDG_STATE_HOME or HOME to an absolute path");
}

}  // namespace

std::filesystem::path stateRoot() {
    const std::filesystem::path root = rootPath();
    struct stat st {};
    if (lstat(root.c_str(), &st) != 0) {
        if (errno != ENOENT)
            refuse("cannot read the state root " + root.string() + ": " + std::strerror(errno));
        // The parents as private as the root itself; a root made meanwhile by someone else is
        // checked below like any other.
        const mode_t old = umask(077);
        std::error_code ec;
        std::filesystem::create_directories(root.parent_path(), ec);
        const int made = mkdir(root.c_str(), 0700);
        const int error = errno;
        umask(old);
        if (made != 0 && error != EEXIST) {
            refuse("cannot create the state root " + root.string() + ": " + std::strerror(error));
        }
        if (lstat(root.c_str(), &st) != 0) {
            refuse("cannot read the state root " + root.string() + ": " + std::strerror(errno));
        }
    }
    if (S_ISLNK(st.st_mode)) refuse("the state root " + root.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) refuse("the state root " + root.string() + " is not a folder");
    if (st.st_uid != geteuid()) {
        refuse("the state root " + root.string() + " belongs to user " + std::to_string(st.st_uid) +
               ", not to this user (" + std::to_string(geteuid()) + ")");
    }
    // Nobody else may add, remove or replace what the root holds (the registry database among it).
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        chmod(root.c_str(), st.st_mode & 07755 & ~(S_IWGRP | S_IWOTH)) != 0) {
        refuse("cannot take the group and other write permission from the state root " +
               root.string() + ": " + std::strerror(errno));
    }
    return root;
}

}  // namespace orbex::platform
