// The helper's side of the helper password: orbexh hands x11vnc the same key bytes the service
// answers with. An x11vnc stand-in on the PATH keeps the password file x11vnc would read.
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
        // Keeps the file named by "-passwdfile rm:<file>" and removes it, as x11vnc does.
        script << "#!/bin/sh\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  if [ \"$1\" = -passwdfile ]; then f=${2#rm:}; cp \"$f\" \"$KEPT\"; rm \"$f\"; "
                  "fi\n"
                  "  shift\n"
                  "done\n";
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

std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

TEST_P(HelperKey, PasswordFileHoldsTheServicesKeyBytes) {
    const auto& c = GetParam();
    setPassword(c.value);
    const int code = runHelper();
    if (*c.key) {
        EXPECT_EQ(code, 0) << read("stderr");
        // x11vnc pads the line to eight bytes with zeros, as the service pads the key.
        std::string key = c.key;
        while (key.size() >= 2 && key.substr(key.size() - 2) == "00") key.resize(key.size() - 2);
        EXPECT_EQ(hex(read("kept")), key + "0a");
    } else {
        EXPECT_EQ(code, 1);
        EXPECT_EQ(read("stderr").rfind(std::string("orbexh: ") + c.error, 0), 0u) << read("stderr");
        EXPECT_FALSE(fs::exists(m_root.path() / "kept")) << "x11vnc is not started";
    }
    EXPECT_FALSE(fs::exists(m_root.path() / "orbexh") && !fs::is_empty(m_root.path() / "orbexh"))
        << "no password file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperKey, ::testing::ValuesIn(helperpassword::cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(HelperKey, KeyThatX11vncsFileCannotCarryIsRefused) {
    for (const wchar_t* value : {L"#secret", L"__SKIP__", L"__COMM__x", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(value)));
        setPassword(value);
        EXPECT_EQ(runHelper(), 1);
        EXPECT_FALSE(fs::exists(m_root.path() / "kept"));
        EXPECT_EQ(read("stderr").rfind("orbexh: ", 0), 0u);
    }
}

}  // namespace
