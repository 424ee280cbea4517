// Needs the POSIX platform's test hooks. It checks the POSIX layer's modes, links, stores and
// folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "TempPlatformRoot.h"
#include "platform/codesigning.h"
#include "platform/privatefiles.h"
#include "platform/stores.h"
#include "platform/taskscheduler.h"

namespace {

namespace fs = std::filesystem;
using orbex::platform::TaskSchedulerJob;

class UpgradeServicesTest : public ::testing::Test {
protected:
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    orbex::platform::test::TempPlatformRoot m_root;
};

TEST_F(UpgradeServicesTest, PrivateFolderIsOwnerOnlyAndAnOpenFolderIsRefused) {
    DWORD error = 0;
    const fs::path folder = m_root.path() / "install" / "upgrade";
    ASSERT_TRUE(orbex::platform::createPrivateFolder(folder, error));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(orbex::platform::createPrivateFolder(folder, error));  // already there

    const fs::path open = m_root.path() / "open";
    fs::create_directory(open);
    chmod(open.c_str(), 0777);
    EXPECT_FALSE(orbex::platform::createPrivateFolder(open, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(UpgradeServicesTest, FreshFileReplacesWhatWasThereAndNeverWritesThroughALink) {
    const fs::path file = m_root.path() / "package.msi";
    std::ofstream(file) << "an older package, longer than the new one";
    orbex::platform::FreshFile fresh;
    DWORD error = 0;
    ASSERT_TRUE(fresh.open(file, error));
    const std::string data = "new";
    ASSERT_TRUE(
        fresh.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), error));
    ASSERT_TRUE(fresh.close(error));
    EXPECT_FALSE(fresh.isOpen());
    EXPECT_EQ(read(file), "new");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link in the package's place is removed, not followed: its target stays as it was.
    const fs::path target = m_root.path() / "target";
    std::ofstream(target) << "keep";
    fs::remove(file);
    fs::create_symlink(target, file);
    ASSERT_TRUE(fresh.open(file, error));
    ASSERT_TRUE(
        fresh.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), error));
    ASSERT_TRUE(fresh.close(error));
    EXPECT_EQ(read(target), "keep");
    EXPECT_FALSE(fs::is_symlink(file));

    EXPECT_FALSE(fresh.open(m_root.path() / "missing" / "package.msi", error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fresh.write(reinterpret_cast<const std::uint8_t*>(data.data()), 1, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(UpgradeServicesTest, TaskStoreRegistersOnceDeletesAndAnswersNotFound) {
    std::unique_ptr<TaskSchedulerJob> job;
    ASSERT_EQ(orbex::platform::createTaskSchedulerJob(job), 0);
    EXPECT_LT(job->registerTask(L"Job", orbex::platform::kTaskCreate, 5), 0);  // not connected
    ASSERT_EQ(job->connect(), 0);
    ASSERT_EQ(job->getRootFolder(), 0);
    EXPECT_EQ(job->deleteTask(L"Job"), orbex::platform::kTaskNotFound);
    ASSERT_EQ(job->newTask(), 0);
    job->setAuthor(L"Corvisan Inc");
    job->setPrincipal(orbex::platform::kTaskLogonServiceAccount, L"system", L"system");
    job->createTimeTrigger();
    ASSERT_TRUE(job->setTimeTrigger(L"2026-01-02T03:04:05", L"Trigger1"));
    job->createExecAction();
    job->setPath(L"C:\\Windows\\system32\\msiexec");
    job->setArguments(L"/i \"a & b.msi\"");
    ASSERT_EQ(job->registerTask(L"Job", orbex::platform::kTaskCreate, 5), 0);
    EXPECT_EQ(job->registerTask(L"Job", orbex::platform::kTaskCreate, 5),
              static_cast<HRESULT>(0x800700B7u));  // ERROR_ALREADY_EXISTS: TASK_CREATE only
    EXPECT_EQ(job->registerTask(L"..\\escape", orbex::platform::kTaskCreate, 5),
              static_cast<HRESULT>(0x80070057u));

    const auto tasks = orbex::platform::registeredTasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name, "Job");
    EXPECT_EQ(tasks[0].startBoundary, "2026-01-02T03:04:05");
    EXPECT_NE(tasks[0].xml.find("<Arguments>/i &quot;a &amp; b.msi&quot;</Arguments>"),
              std::string::npos)
        << tasks[0].xml;
    EXPECT_NE(tasks[0].xml.find("<LogonType>ServiceAccount</LogonType>"), std::string::npos);

    EXPECT_EQ(job->deleteTask(L"Job"), 0);
    EXPECT_EQ(job->deleteTask(L"Job"), orbex::platform::kTaskNotFound);
    EXPECT_TRUE(orbex::platform::registeredTasks().empty());
}

TEST_F(UpgradeServicesTest, FolderCallsReportTheSizeNeeded) {
    // The process's own TMPDIR comes back afterwards: later cases make their folders under it.
    const char* own = std::getenv("TMPDIR");
    const std::optional<std::string> ownTemp = own ? std::optional<std::string>(own) : std::nullopt;
    setenv("TMPDIR", "/var/tmp", 1);
    char small[4] = {};
    EXPECT_EQ(GetTempPathA(sizeof small, small), 10u);  // "/var/tmp/" and its null
    char exact[10] = {};
    EXPECT_EQ(GetTempPathA(sizeof exact, exact), 9u);
    EXPECT_STREQ(exact, "/var/tmp/");
    if (ownTemp) {
        setenv("TMPDIR", ownTemp->c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    // The state root lies in the temporary folder, whose name may be of any length: the buffer
    // takes the size the first call reports.
    const std::string system = (m_root.path() / "system32").string();
    char none[1] = {};
    const UINT needed = GetSystemDirectoryA(none, sizeof none);
    EXPECT_EQ(needed, system.size() + 1);
    std::string buffer(needed, '\0');
    const UINT length = GetSystemDirectoryA(buffer.data(), needed);
    EXPECT_EQ(std::string(buffer.data(), length), system);
}

}  // namespace
