// Needs the POSIX platform's test hooks. It reads the log file's mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../platform/TempPlatformRoot.h"
#include "logging/FileLog.h"

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The log holds user names: the live file, first made or made anew by a rotation, is its owner's
// alone, whatever the umask of the process.
TEST(LogFileAccess, LiveFileIsCreatedForItsOwnerAlone) {
    orbex::platform::test::TempPlatformRoot root;
    const fs::path folder = root.path() / "log";
    fs::create_directories(folder);
    FileLog::setPath((folder / "Orbexd").wstring());
    const mode_t umaskBefore = umask(0);
    FileLog::write("info", "x[1]", "logon of %s", "LAB/ann");
    EXPECT_EQ(modeOf(folder / "Orbexd.log"), 0600u);
    fs::resize_file(folder / "Orbexd.log", FileLog::kRotationLimit + 1);
    FileLog::write("info", "x[2]", "after the rotation");
    umask(umaskBefore);
    EXPECT_EQ(modeOf(folder / "Orbexd.log1"), 0600u);
    EXPECT_EQ(modeOf(folder / "Orbexd.log"), 0600u);
    EXPECT_LT(fs::file_size(folder / "Orbexd.log"), 200u);
}

}  // namespace
