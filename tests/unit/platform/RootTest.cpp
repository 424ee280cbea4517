// Needs the POSIX platform's test hooks. It tests the POSIX layer's state root.
// The state root: a real folder of the running user that nobody else can write to; anything else
// is refused with a text that says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempPlatformRoot.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;
using orbex::platform::stateRoot;
using orbex::platform::StateRootError;

// A user id that owns nothing on the machine.
constexpr uid_t kOtherUser = 54321;

class StateRoot : public ::testing::Test {
protected:
    // Points ORBEX_PLATFORM_ROOT at a path inside the case's own folder.
    fs::path useRoot(const std::string& name) {
        const fs::path root = m_folder.path() / name;
        setenv("ORBEX_PLATFORM_ROOT", root.c_str(), 1);
        return root;
    }
    static std::string refusal() {
        try {
            stateRoot();
        } catch (const StateRootError& e) {
            return e.what();
        }
        return "(not refused)";
    }
    static mode_t mode(const fs::path& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    orbex::platform::test::TempPlatformRoot m_folder;
};

TEST_F(StateRoot, MissingRootIsCreatedOwnerOnly) {
    const fs::path root = useRoot("new/orbex");
    EXPECT_EQ(stateRoot(), root);
    EXPECT_EQ(mode(root), 0700u);
}

TEST_F(StateRoot, WritableFolderOfOursLosesGroupAndOtherWrite) {
    const fs::path root = useRoot("open");
    fs::create_directory(root);
    chmod(root.c_str(), 0777);
    EXPECT_EQ(stateRoot(), root);
    EXPECT_EQ(mode(root), 0755u);
    // The registry then works in it, its database owner-only.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(mode(root / "registry.db"), 0600u);
}

TEST_F(StateRoot, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    const fs::path root = useRoot("theirs");
    fs::create_directory(root);
    ASSERT_EQ(chown(root.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(refusal(), "the state root " + root.string() + " belongs to user 54321, not to " +
                             "this user (" + std::to_string(geteuid()) + ")");
    // The registry refuses to work there rather than use another user's database.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(root / "registry.db"));
}

TEST_F(StateRoot, SymbolicLinkIsRefusedEvenToAFolderOfOurs) {
    const fs::path target = m_folder.path() / "real";
    fs::create_directory(target);
    chmod(target.c_str(), 0700);
    const fs::path root = useRoot("link");
    fs::create_directory_symlink(target, root);
    EXPECT_EQ(refusal(), "the state root " + root.string() + " is a symbolic link");
}

TEST_F(StateRoot, FileIsRefused) {
    const fs::path root = useRoot("file");
    {
        std::FILE* f = std::fopen(root.c_str(), "w");
        std::fclose(f);
    }
    EXPECT_EQ(refusal(), "the state root " + root.string() + " is not a folder");
}

TEST_F(StateRoot, RelativePathIsRefused) {
    setenv("ORBEX_PLATFORM_ROOT", "state/orbex", 1);
    EXPECT_EQ(refusal(), "ORBEX_PLATFORM_ROOT is not an absolute path: state/orbex");
}

// A user without HOME, XDG_STATE_HOME or ORBEX_PLATFORM_ROOT gets no root, least of all one in a
// folder every user shares.
TEST_F(StateRoot, UserWithoutHomeIsRefusedInsteadOfFallingBackToTmp) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        unsetenv("ORBEX_PLATFORM_ROOT");
        unsetenv("XDG_STATE_HOME");
        unsetenv("HOME");
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
        const std::string text = refusal();
        const bool inTmp = fs::exists("/tmp/.local/state/orbex");
        const ssize_t n = write(pipeFds[1], text.data(), text.size());
        _exit(n == static_cast<ssize_t>(text.size()) && !inTmp ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text,
              "no state root: set ORBEX_PLATFORM_ROOT, XDG_STATE_HOME or HOME to an absolute path");
}

}  // namespace
