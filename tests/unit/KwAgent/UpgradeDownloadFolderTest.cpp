// Needs the POSIX platform's test hooks. It reads the package folder's and the package's mode bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "UpgradeDownloadTest.h"

namespace {

using orbex::test::UpgradeDownloadTest;

TEST_F(UpgradeDownloadTest, PackageFolderIsOwnerOnlyAndTheJobsPackageReadOnly) {
    part(0, 1, 10);
    download().waitForThread();
    ASSERT_EQ(m_job.registered, L"Corvisan Upgrade");
    ASSERT_EQ(fileBytes(), std::string(10, '\1'));
    struct stat st {};
    ASSERT_EQ(stat(m_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(download().packagePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
}

}  // namespace
