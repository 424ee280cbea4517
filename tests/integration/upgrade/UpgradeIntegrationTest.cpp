// The upgrade with real packages: the platform's signature verification of packages signed by the
// trusted publisher, by another signer, unsigned and altered after signing; and orbexd, installed
// in a folder of the test's own, receiving a package from recorder-sim in file parts and
// registering its install job, which `orbexplat schtasks` then shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../ChannelSettings.h"
#include "../Support.h"
#include "WinApi/win_registry.h"
#include "platform/TempPlatformRoot.h"
#include "platform/codesigning.h"
#include "platform/privatefiles.h"
#include "platform/stores.h"
#include "platform/taskscheduler.h"
#include "platform/win32.h"

namespace {

using Process = orbex::test::ChildProcess;
using orbex::test::contains;
using orbex::test::eventually;
using orbex::test::readText;
namespace fs = std::filesystem;

constexpr const char* kPublisher = "Orbex Test Publisher";

// The packages, made once for the whole run and removed when it ends.
class Packages {
public:
    Packages() {
        std::string pattern = (fs::temp_directory_path() / "orbex-packages-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_folder = pattern;
        const std::string command =
            std::string("'") + MAKE_PACKAGES + "' '" + pattern + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("make-packages failed");
    }
    ~Packages() {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    const fs::path& folder() const { return m_folder; }

private:
    fs::path m_folder;
};

const fs::path& packages() {
    static const Packages made;
    return made.folder();
}

orbex::test::ToolRun orbexplat(const std::string& arguments) {
    return orbex::test::runTool(ORBEXPLAT, arguments);
}

class UpgradeIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            orbexplat("certutil -addstore Root '" + (packages() / "ca.crt").string() + "'").status,
            0);
    }

    orbex::platform::test::TempPlatformRoot m_root;
};

TEST_F(UpgradeIntegrationTest, SignatureVerificationOfRealPackages) {
    struct Case {
        const char* file;
        bool valid;
        const char* signer;  // nullptr: not looked at
        const char* error;
    };
    for (const Case& c :
         {Case{"publisher.msi", true, kPublisher, ""},
          Case{"other.msi", true, "Other Test Publisher", ""},
          Case{"unsigned.msi", false, "", "MSI file has no signature"},
          Case{"altered.msi", false, nullptr, "the file was changed after it was signed"}}) {
        SCOPED_TRACE(c.file);
        const orbex::platform::SignatureCheck check =
            orbex::platform::verifyFileSignature(packages() / c.file);
        EXPECT_EQ(check.valid, c.valid) << check.error;
        if (c.signer != nullptr) {
            EXPECT_EQ(check.signer, c.signer);
        }
        EXPECT_EQ(check.error, c.error);
    }
    // A root the store does not hold makes every signature untrusted.
    fs::remove(orbex::platform::trustedRootStore());
    std::ofstream(orbex::platform::trustedRootStore())
        << readText(packages() / "publisher.crt");  // not a root
    EXPECT_FALSE(orbex::platform::verifyFileSignature(packages() / "publisher.msi").valid);
}

class ServiceUpgradeTest : public UpgradeIntegrationTest {
protected:
    void SetUp() override {
        UpgradeIntegrationTest::SetUp();
        // A service installation of the test's own: install root\bin\orbexd, install root\log.
        fs::create_directories(m_install / "bin");
        fs::create_directories(m_install / "log");
        fs::copy_file(ORBEXD, m_install / "bin" / "orbexd");
        corvisan::RegistryKey key = orbex::test::writeChannelSettings(m_address, "CH-7", "Desk 7", 4);
        key.value(L"MaxCallDuration").setDword(600);
        key.value(L"InactivityTimeout").setDword(90);
        key.value(L"UpgradePublisher").setString(kPublisher);

        m_sim = std::make_unique<Process>(std::vector<std::string>{
            RECORDER_SIM, "--address", m_address, "--folder", (m_root.path() / "sim").string(),
            "--control", m_control.string(), "--quiet"});
        ASSERT_TRUE(m_sim->started());
        ASSERT_TRUE(eventually([&] { return contains(simText(), "listening on"); }));
        m_orbexd =
            std::make_unique<Process>(std::vector<std::string>{(m_install / "bin" / "orbexd")});
        ASSERT_TRUE(m_orbexd->started());
        ASSERT_TRUE(eventually([&] { return contains(simText(), "login answered"); },
                               std::chrono::seconds(30)));
    }

    std::string simText() { return readText(m_root.path() / "sim" / "records.log"); }
    std::string serviceLog() { return readText(m_install / "log" / "Orbexd.log"); }
    void send(const std::string& package) {
        std::ofstream(m_control, std::ios::app)
            << "sendfile " << (packages() / package).string() << '\n';
    }
    fs::path package() const { return m_install / "upgrade" / "corvisan_upgrade.msi"; }

    fs::path m_install = m_root.path() / "install";
    fs::path m_control = m_root.path() / "control";
    std::string m_address = orbex::test::ownLoopbackAddress(200);
    std::unique_ptr<Process> m_sim;
    std::unique_ptr<Process> m_orbexd;
};

TEST_F(ServiceUpgradeTest, SignedPackageFromTheRecorderGetsItsInstallJob) {
    send("publisher.msi");
    ASSERT_TRUE(
        eventually([&] { return orbexplat("schtasks /query /tn 'Corvisan Upgrade'").status == 0; },
                   std::chrono::seconds(30)))
        << serviceLog();
    EXPECT_EQ(readText(package()), readText(packages() / "publisher.msi"));
    struct stat folder {};
    ASSERT_EQ(stat(package().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const std::string xml = orbexplat("schtasks /query /tn 'Corvisan Upgrade' /xml").output;
    char system[300] = {};
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_TRUE(contains(xml, "<Command>" + std::string(system) + "\\msiexec</Command>")) << xml;
    EXPECT_TRUE(contains(xml, "<Arguments>/i &quot;" + package().string() + "&quot; /quiet /L*V"))
        << xml;
    EXPECT_TRUE(contains(xml, "<Author>Corvisan Inc</Author>")) << xml;
    EXPECT_TRUE(contains(xml, "<UserId>system</UserId>")) << xml;
    const std::string list = orbexplat("schtasks /query").output;
    EXPECT_TRUE(contains(list, "Corvisan Upgrade")) << list;
    EXPECT_TRUE(contains(serviceLog(), "File download is complete"));
    EXPECT_TRUE(contains(serviceLog(), "Upgrade task scheduled to run at"));
}

TEST_F(ServiceUpgradeTest, UnsignedPackageIsDeletedAndGetsNoJob) {
    send("unsigned.msi");
    ASSERT_TRUE(eventually([&] { return contains(serviceLog(), "refused and deleted"); },
                           std::chrono::seconds(30)))
        << serviceLog();
    EXPECT_TRUE(contains(serviceLog(), "Upgrade file " + package().string() +
                                           " refused and deleted: the signature is not valid"))
        << serviceLog();
    EXPECT_FALSE(fs::exists(package()));
    EXPECT_NE(orbexplat("schtasks /query /tn 'Corvisan Upgrade'").status, 0);
    EXPECT_EQ(orbexplat("schtasks /query").output.find("Corvisan Upgrade"), std::string::npos);
}

}  // namespace
