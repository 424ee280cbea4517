#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/testing.h"

namespace orbex::platform {

std::filesystem::path stateRoot() {
    std::filesystem::path root;
    if (const char* env = std::getenv("ORBEX_PLATFORM_ROOT"); env && *env) {
        root = env;
    } else if (geteuid() == 0) {
        root = "/var/lib/orbex";
    } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
        root = std::filesystem::path(xdg) / "orbex";
    } else {
        const char* home = std::getenv("HOME");
        root = std::filesystem::path(home ? home : "/tmp") / ".local/state/orbex";
    }
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) {
        const mode_t old = umask(077);
        std::filesystem::create_directories(root, ec);
        umask(old);
        chmod(root.c_str(), 0700);
    }
    return root;
}

}  // namespace orbex::platform
