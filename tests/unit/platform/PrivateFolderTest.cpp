// The decision whether an existing folder may hold private files, on what was read of it, and
// the folder call on both builds: an own folder is used again, anything else refused saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempPlatformRoot.h"
#include "platform/privatefiles.h"

namespace {

namespace fs = std::filesystem;
using orbex::platform::FolderFacts;

// Each case starts from an accepted own folder, changes one or two facts, and checks the exact
// reason folderRefusal gives; an empty reason means the folder is accepted.
TEST(FolderRefusal, OnlyAnOwnFolderThatIsNoLinkAndClosedToOthersIsUsed) {
    struct Case {
        const char* name;
        FolderFacts facts;
        std::string reason;
    };
    const FolderFacts own{.folder = true, .ownerAccepted = true, .owner = "S-1-5-18"};
    // Copies the accepted facts and applies one change, so each refused case differs from the own
    // folder only in what its lambda sets.
    auto with = [&own](auto change) {
        FolderFacts facts = own;
        change(facts);
        return facts;
    };
    const std::vector<Case> cases = {
        {"own folder", own, ""},
        {"junction to an own folder", with([](FolderFacts& f) { f.link = true; }),
         "it is a link (symbolic link, junction or reparse point)"},
        {"a file", with([](FolderFacts& f) { f.folder = false; }), "it is not a folder"},
        {"a link to a file", with([](FolderFacts& f) {
             // A link that is also not a folder is refused for being a link, so the link check
             // decides before the folder check.
             f.folder = false;
             f.link = true;
         }),
         "it is a link (symbolic link, junction or reparse point)"},
        {"another owner", with([](FolderFacts& f) {
             f.ownerAccepted = false;
             f.owner = "S-1-5-21-1-2-3-1001";
         }),
         "its owner S-1-5-21-1-2-3-1001 is not the service's account"},
        {"open to others", with([](FolderFacts& f) {
             // The mode 040777 also carries the folder's type bits, but the expected reason prints
             // only its permission part, 0777.
             f.othersMayWrite = true;
             f.mode = 040777;
         }),
         "its mode 0777 lets other accounts in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orbex::platform::folderRefusal(c.facts), c.reason);
    }
}

TEST(PrivateFolder, OwnFolderIsUsedAgainAndAFileInItsPlaceIsRefusedSayingWhy) {
    orbex::platform::test::TempPlatformRoot root;
    const fs::path folder = root.path() / "install" / "upgrade";
    DWORD error = 0;
    std::string reason;
    ASSERT_TRUE(orbex::platform::createPrivateFolder(folder, error, &reason)) << reason;
    // A second call on the folder the first call made must also succeed, so an existing folder
    // that passes the checks is used again and not refused as already present.
    ASSERT_TRUE(orbex::platform::createPrivateFolder(folder, error, &reason)) << reason;
    EXPECT_TRUE(fs::is_directory(folder));

    const fs::path file = root.path() / "install" / "file";
    std::ofstream(file) << "not a folder";
    // A plain file where the folder should be fails with ERROR_ACCESS_DENIED, and the reason comes
    // back through the out pointer.
    EXPECT_FALSE(orbex::platform::createPrivateFolder(file, error, &reason));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reason, "it is not a folder");
}

}  // namespace
