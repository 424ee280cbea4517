/*
 * Tests how SetupConfig reads the older product's channelConfig.xml into the service key when it
 * is constructed from a program path. The fixtures under the legacy folder are each imported and
 * compared with a line of expected.txt, which was written by another reader. Further cases check
 * the order the values are written in, a password that the file lacks, a repeated import while the
 * address is empty, external entities, and program paths that give no install folder. Each case
 * has its own platform root, with the install folder at root/install.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../platform/TempPlatformRoot.h"
#include "../platform/WineDifference.h"
#include "ServiceKeyProbe.h"
#include "SetupConfig.h"
#include "common/KWPwd.h"
#include "platform/text.h"

namespace {

using corvisan::SetupConfig;
using namespace orbex::wizard::test;
namespace fs = std::filesystem;

// The folder of fixture files comes from a compile definition.
const fs::path kFixtures = ORBEX_LEGACY_FIXTURES;

// Puts a plain password through KWPwd and widens the result one character at a time, giving the
// form the service key is expected to hold.
std::wstring encoded(const std::string& plain) {
    kw::KWPwd codec;
    codec.encode(plain);
    const std::string text = codec.text();
    return std::wstring(text.begin(), text.end());
}

// Keeps the low byte of each wide character, which equals Latin-1 for characters up to U+00FF.
std::string latin1(const std::wstring& wide) {
    std::string narrow;
    for (const wchar_t c : wide) narrow += static_cast<char>(c);
    return narrow;
}

// One line of legacy/expected.txt: a fixture and what importing it must give.
struct Expected {
    std::string file;
    std::wstring username, location, serial, password;
    std::int32_t detectType, maxDuration, inactivityTimeout;
};

std::vector<Expected> expectedReadings() {
    std::vector<Expected> rows;
    std::ifstream in(kFixtures / "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
        // A line of exactly seven fields is padded to eight, so it reaches the checks below with
        // an empty eighth field.
        if (fields.size() == 7) fields.emplace_back();  // getline drops a last empty field
        // A malformed line fails the test, but the lines after it are still read.
        EXPECT_EQ(fields.size(), 8u) << line;
        if (fields.size() != 8) continue;
        // The text fields are UTF-8 in the file and wide in SetupConfig.
        const auto wide = [](const std::string& utf8) { return orbex::platform::fromUtf8(utf8); };
        rows.push_back({fields[0], wide(fields[1]), wide(fields[2]), wide(fields[3]),
                        wide(fields[4]), std::stoi(fields[5]), std::stoi(fields[6]),
                        std::stoi(fields[7])});
    }
    return rows;
}

class LegacyImportTest : public ::testing::Test {
protected:
    fs::path install() const { return m_root.path() / "install"; }
    std::wstring programPath() const { return (install() / "bin" / "ph_config").wstring(); }
    fs::path legacyFile() const { return install() / "etc" / "channelConfig.xml"; }

    void placeFile(const std::string& content) {
        fs::create_directories(legacyFile().parent_path());
        std::ofstream(legacyFile(), std::ios::binary) << content;
    }

    orbex::platform::test::TempPlatformRoot m_root;
};

TEST_F(LegacyImportTest, FixturesImportAsTheIndependentReaderReadsThem) {
    const auto rows = expectedReadings();
    // Ten rows are required, so a missing or truncated expected.txt cannot pass with an empty
    // loop.
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // A stored address stops any import, as the next test shows, so each row starts with the
        // tree cleared.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan");
        fs::create_directories(legacyFile().parent_path());
        // The fixtures are copied in turn to the same place, so an existing copy is replaced.
        fs::copy_file(kFixtures / row.file, legacyFile(), fs::copy_options::overwrite_existing);

        // Constructing SetupConfig runs the import.
        SetupConfig config(programPath());
        EXPECT_EQ(config.GetUsername(), row.username);
        EXPECT_EQ(config.GetHost(), row.location);
        EXPECT_EQ(config.DetectType, row.detectType);
        EXPECT_EQ(config.MaxCallDuration, row.maxDuration);
        EXPECT_EQ(config.InactivityTimeout, row.inactivityTimeout);

        EXPECT_EQ(storedValue(L"Username")->text, row.username);
        EXPECT_EQ(storedValue(L"Host")->text, row.location);
        EXPECT_EQ(storedValue(L"LegacySerial")->text, row.serial);
        const auto password = storedValue(L"Password");
        // An empty password in the row means no Password value is written.
        if (row.password.empty()) {
            EXPECT_FALSE(password);
        } else {
            ASSERT_TRUE(password);
            // Stored encoded like every password the wizard writes, never in the clear.
            EXPECT_EQ(password->text, encoded(latin1(row.password)));
        }
        EXPECT_EQ(storedValue(L"DetectType")->number, static_cast<DWORD>(row.detectType));
        EXPECT_EQ(storedValue(L"MaxCallDuration")->number, static_cast<DWORD>(row.maxDuration));
        EXPECT_EQ(storedValue(L"InactivityTimeout")->number,
                  static_cast<DWORD>(row.inactivityTimeout));
        // Each import marks the configuration for upgrade.
        EXPECT_EQ(storedValue(L"NeedUpgrade")->number, 1u);
    }
}

TEST_F(LegacyImportTest, ImportWritesInItsOrderAndNothingWithoutAFile) {
    // The check below compares the order values are listed in with the order they were written in.
    SKIP_WHERE_WINE_DIFFERS("its registry lists a key's values by name, not in the order written");
    // With no older file, nothing is stored.
    SetupConfig none(programPath());
    EXPECT_TRUE(storedValues().empty());

    fs::create_directories(legacyFile().parent_path());
    fs::copy_file(kFixtures / "normal.xml", legacyFile());
    SetupConfig config(programPath());
    std::vector<std::wstring> names;
    for (const auto& value : storedValues()) names.push_back(value.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Username", L"Host", L"LegacySerial", L"Password",
                                                L"DetectType", L"MaxCallDuration",
                                                L"InactivityTimeout", L"NeedUpgrade"}));
    // A stored address stops any further import.
    placeFile("<channel><location>10.7.7.7</location></channel>");
    SetupConfig later(programPath());
    EXPECT_EQ(later.GetHostA(), "10.20.30.40");
}

TEST_F(LegacyImportTest, StoredPasswordStaysWhenTheFileHasNone) {
    // No address is stored yet, so the import runs; it keeps this password because the file has
    // none.
    storeText(L"Password", L"0011223344556677");
    placeFile("<channel><location>10.0.0.8</location></channel>");
    SetupConfig config(programPath());
    EXPECT_EQ(config.GetHostA(), "10.0.0.8");
    EXPECT_EQ(storedValue(L"Password")->text, L"0011223344556677");
}

TEST_F(LegacyImportTest, EmptyLocationImportsAgainAtTheNextReload) {
    // An empty location stores an empty address, which does not stop a later import.
    placeFile("<channel><username>bob</username><location></location></channel>");
    SetupConfig config(programPath());
    EXPECT_EQ(config.GetHost(), L"");
    placeFile("<channel><username>carl</username><location></location></channel>");
    // Load() rereads the key and finds the address still empty, so ImportLegacyConfig imports
    // again and bob is replaced by carl.
    config.Load();
    ASSERT_EQ(config.GetHost(), L"");
    config.ImportLegacyConfig();
    EXPECT_EQ(storedValue(L"Username")->text, L"carl");
}

TEST_F(LegacyImportTest, ExternalEntitiesAreNotRead) {
    const fs::path secret = m_root.path() / "secret.txt";
    std::ofstream(secret) << "10.66.66.66";
    // The document declares an entity that refers to a file in the test root, whose text must not
    // end up in the address.
    placeFile("<?xml version=\"1.0\"?>\n<!DOCTYPE channel [<!ENTITY x SYSTEM \"file://" +
              secret.string() + "\">]>\n<channel><location>&x;</location></channel>\n");
    SetupConfig config(programPath());
    EXPECT_EQ(config.GetHostA().find("10.66.66.66"), std::string::npos);
    // NeedUpgrade shows that the import still ran; only the entity was left unread.
    EXPECT_EQ(storedValue(L"NeedUpgrade")->number, 1u);
}

TEST_F(LegacyImportTest, ProgramPathsThatGiveNoInstallRootSkipImportAndDeletion) {
    // A file where a reading that guessed a folder for a bare name would look.
    fs::create_directories(m_root.path() / "etc");
    // A reading that took the current folder as the install root would find this file.
    std::ofstream(m_root.path() / "etc" / "channelConfig.xml")
        << "<channel><location>10.0.0.1</location></channel>";
    const fs::path before = fs::current_path();
    // The loop uses only EXPECT, so the current folder is always set back after it.
    fs::current_path(m_root.path());
    for (const wchar_t* program : {L"ph_config", L"bin/ph_config", L"bin\\ph_config"}) {
        SetupConfig config(program);
        EXPECT_EQ(config.GetHost(), L"");
        EXPECT_FALSE(storedValue(L"NeedUpgrade"));
        DWORD error = 1;
        // DeleteAll still succeeds when it has no install folder, and the file it would have found
        // is left in place.
        EXPECT_TRUE(config.DeleteAll(error));
        EXPECT_TRUE(fs::exists(m_root.path() / "etc" / "channelConfig.xml"));
    }
    fs::current_path(before);

    // A path too long to build whole: the file is neither read nor deleted.
    const fs::path deep = m_root.path() / std::string(250, 'd');
    fs::create_directories(deep / "etc");
    std::ofstream(deep / "etc" / "channelConfig.xml")
        << "<channel><location>10.0.0.1</location></channel>";
    SetupConfig config((deep / "bin" / "ph_config").wstring());
    EXPECT_EQ(config.GetHost(), L"");
    DWORD error = 1;
    EXPECT_TRUE(config.DeleteAll(error));
    EXPECT_TRUE(fs::exists(deep / "etc" / "channelConfig.xml"));
}

}  // namespace
