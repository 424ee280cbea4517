// Needs the POSIX platform's test hooks. It reads the package folder's mode bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "UpgradeDownloadTest.h"

namespace {

using orbex::test::UpgradeDownloadTest;

TEST_F(UpgradeDownloadTest, PackageFolderIsOwnerOnly) {
    part(0, 1, 10);
    download().waitForThread();
    ASSERT_EQ(fileBytes(), std::string(10, '\1'));
    struct stat st {};
    ASSERT_EQ(stat(m_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
