// The helper's side of the helper password: orbexh takes a password the service can make a key of
// and refuses one it cannot, before it starts x11vnc; x11vnc itself is given no password (only the
// helper reaches it). An x11vnc stand-in on the PATH keeps the arguments it was started with.
// That the helper's key is the service's is shown by authentication against the real helper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Control/ConfigurationFile.h"
#include "VncAgent/HelperPassword.h"
#include "VncAgent/HelperPasswordCases.h"
#include "WinApi/win_registry.h"
#include "platform/TempPlatformRoot.h"

namespace {

namespace fs = std::filesystem;

class HelperKey : public ::testing::TestWithParam<helperpassword::Case> {
protected:
    void SetUp() override {
        fs::create_directory(m_root.path() / "bin");
        std::ofstream script(m_root.path() / "bin" / "x11vnc");
        // Keeps its arguments, one a line, and ends at once.
        script << "#!/bin/sh\n"
                  "for a in \"$@\"; do echo \"$a\" >> \"$KEPT\"; done\n";
        script.close();
        fs::permissions(m_root.path() / "bin" / "x11vnc", fs::perms::owner_all);
    }

    void setPassword(const std::wstring& value) {
        corvisan::RegistryKey machine(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath);
        corvisan::RegistryKey service = machine.subkey(ConfigurationFile::kServiceKeyName);
        service.value(HelperPassword::kValueName).setWString(value);
    }
    // Runs "orbexh.exe -start"; its exit code.
    int runHelper() {
        const fs::path& r = m_root.path();
        const std::string command =
            "PATH=\"" + (r / "bin").string() + ":$PATH\" KEPT=\"" + (r / "kept").string() +
            "\" DISPLAY=:1 \"" ORBEXH "\" -start 2>\"" + (r / "stderr").string() + "\"";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read(const char* name) {
        std::ifstream in(m_root.path() / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    orbex::platform::test::TempPlatformRoot m_root;
};

TEST_P(HelperKey, PasswordIsTakenOrRefusedBeforeX11vncStarts) {
    const auto& c = GetParam();
    setPassword(c.value);
    const int code = runHelper();
    // The stand-in ends at once, and the helper with it.
    EXPECT_EQ(code, 1);
    if (*c.key) {
        EXPECT_EQ(read("stderr"), "orbexh: x11vnc ended at its start\n");
        const std::string arguments = read("kept");
        EXPECT_NE(arguments.find("\n-unixsock\n"), std::string::npos) << arguments;
        EXPECT_NE(arguments.find("\n-rfbport\n0\n"), std::string::npos) << arguments;
        EXPECT_NE(arguments.find("\n-nopw\n"), std::string::npos) << arguments;
        EXPECT_EQ(arguments.find("passwd"), std::string::npos) << arguments;
        EXPECT_EQ(arguments.find("rfbauth"), std::string::npos) << arguments;
    } else {
        EXPECT_EQ(read("stderr").rfind(std::string("orbexh: ") + c.error, 0), 0u) << read("stderr");
        EXPECT_FALSE(fs::exists(m_root.path() / "kept")) << "x11vnc is not started";
    }
    EXPECT_FALSE(fs::exists(m_root.path() / "orbexh") && !fs::is_empty(m_root.path() / "orbexh"))
        << "the helper leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperKey, ::testing::ValuesIn(helperpassword::cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(HelperKey, NoPasswordIsRefused) {
    setPassword(L"");
    EXPECT_EQ(runHelper(), 1);
    EXPECT_EQ(read("stderr"), "orbexh: no helper password is set\n");
    EXPECT_FALSE(fs::exists(m_root.path() / "kept"));
}

}  // namespace
