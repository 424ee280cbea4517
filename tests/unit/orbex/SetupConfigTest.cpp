/*
 * Tests SetupConfig against the registry service key and the older channelConfig.xml under a
 * temporary platform root. The tests check loading, the order and types of values that Save
 * writes, password encoding with KWPwd, how text above Latin-1 is handled, RestoreFrom from a
 * copy, DeleteAll, and the key's access list. Each test reads and writes the key through the bare
 * registry helpers of ServiceKeyProbe, so its checks never depend on the code under test. The
 * tests expect each one to start with no service key, as the first test asserts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "../platform/TempPlatformRoot.h"
#include "../platform/WineDifference.h"
#include "ServiceKeyProbe.h"
#include "SetupConfig.h"
#include "common/KWPwd.h"
#include "platform/testing.h"

namespace orbex::platform {

// Access entries in failure messages: type, trustee, rights and flags.
void PrintTo(const KeyAccessEntry& entry, std::ostream* out) {
    *out << entry.type << " " << entry.sid << " rights 0x" << std::hex << entry.rights
         << " flags 0x" << entry.flags << std::dec;
}

}  // namespace orbex::platform

namespace {

using corvisan::SetupConfig;
using namespace orbex::wizard::test;

// Gives the expected stored form of a password: the KWPwd text under the given key, each narrow
// char widened to a wchar_t. The test fails if setKey refuses the key.
std::wstring encoded(const std::string& plain, std::string_view key = kw::KWPwd::kDefaultKey) {
    kw::KWPwd codec;
    EXPECT_TRUE(codec.setKey(key));
    codec.encode(plain);
    const std::string text = codec.text();
    return std::wstring(text.begin(), text.end());
}

class SetupConfigTest : public ::testing::Test {
protected:
    // An install without the older configuration: <root>/install/bin/ph_config.
    std::wstring programPath() const {
        return (m_root.path() / "install" / "bin" / "ph_config").wstring();
    }

    // A record as the new-channel page leaves it.
    void fillTyped(SetupConfig& config) {
        // A failed ASSERT here returns only from this helper. The calling test goes on, with the
        // failure recorded.
        ASSERT_TRUE(config.SetHost(L"10.1.2.3"));
        ASSERT_TRUE(config.SetUsername(L"ann"));
        ASSERT_TRUE(config.SetPassword(L"secret"));
        ASSERT_TRUE(config.SetChannelName(L"Desk 4"));
        // The numbers are public fields, so they are set directly and nothing checks them.
        config.DetectType = 11;
        config.MaxCallDuration = 43200;
        config.InactivityTimeout = 90;
    }

    // Holds the temporary root that programPath and the install/etc folders of some tests are
    // built under.
    orbex::platform::test::TempPlatformRoot m_root;
};

TEST_F(SetupConfigTest, LoadOnAnEmptyStoreCreatesTheKeyAndReadsNothing) {
    ASSERT_FALSE(serviceKeyExists());
    SetupConfig config(programPath());
    EXPECT_TRUE(serviceKeyExists());
    EXPECT_TRUE(storedValues().empty());
    EXPECT_EQ(config.GetHost(), L"");
    EXPECT_EQ(config.GetId(), L"");
    EXPECT_EQ(config.GetUsername(), L"");
    EXPECT_EQ(config.GetChannelName(), L"");
    // A load of an empty store gives 0 here, while DeleteAll and a RestoreFrom of a copy without
    // an id leave -1, as later tests show.
    EXPECT_EQ(config.DetectType, 0);
    EXPECT_EQ(config.MaxCallDuration, 0);
    EXPECT_EQ(config.InactivityTimeout, 0);
    EXPECT_EQ(config.ClaimExistingChannel, 0);
}

TEST_F(SetupConfigTest, SaveWritesItsValuesInOrderWithTheirTypes) {
    SKIP_WHERE_WINE_DIFFERS("its registry lists a key's values by name, not in the order written");
    SetupConfig config(programPath());
    fillTyped(config);
    config.Save();
    // storedValues lists values in enumeration order, which is creation order on Windows, so this
    // compares the order in which Save wrote them.
    const auto values = storedValues();
    // The id was never set, yet Save writes CLAIM for it. UseRecorderTime is also written, as 0,
    // though nothing set it.
    const struct {
        const wchar_t* name;
        DWORD type;
        std::wstring text;
        DWORD number;
    } expected[] = {
        {L"Host", REG_SZ, L"10.1.2.3", 0},           {L"Username", REG_SZ, L"ann", 0},
        {L"Password", REG_SZ, encoded("secret"), 0}, {L"id", REG_SZ, L"CLAIM", 0},
        {L"DetectType", REG_DWORD, L"", 11},         {L"ChannelName", REG_SZ, L"Desk 4", 0},
        {L"MaxCallDuration", REG_DWORD, L"", 43200}, {L"InactivityTimeout", REG_DWORD, L"", 90},
        {L"UseRecorderTime", REG_DWORD, L"", 0},
    };
    // The sizes are checked first so the loop below cannot index past the expected list.
    ASSERT_EQ(values.size(), std::size(expected));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Streaming i names the failing position in the message.
        EXPECT_EQ(values[i].name, expected[i].name) << i;
        EXPECT_EQ(values[i].type, expected[i].type) << i;
        EXPECT_EQ(values[i].text, expected[i].text) << i;
        EXPECT_EQ(values[i].number, expected[i].number) << i;
    }
    // The claim marker went into the record too.
    EXPECT_EQ(config.GetIdA(), "CLAIM");
}

TEST_F(SetupConfigTest, PasswordIsEncodedOnceWhetherTypedLoadedOrEmpty) {
    {
        SetupConfig config(programPath());
        fillTyped(config);
        // An empty password is stored as an empty REG_SZ and is not encoded.
        ASSERT_TRUE(config.SetPassword(L""));
        config.Save();
        const auto empty = storedValue(L"Password");
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(empty->text, L"");
        ASSERT_TRUE(config.SetPassword(L"secret"));
        config.Save();
        config.Save();  // encodes the typed text again, never its own result
        EXPECT_EQ(storedValue(L"Password")->text, encoded("secret"));
    }
    // A record that loaded the stored text writes it back as it is.
    SetupConfig reloaded(programPath());
    ASSERT_TRUE(reloaded.SetChannelName(L"Desk 5"));
    reloaded.Save();
    // This equals a single encoding of "secret", so encoding the loaded text a second time on this
    // save would fail the check.
    EXPECT_EQ(storedValue(L"Password")->text, encoded("secret"));
    EXPECT_EQ(storedValue(L"ChannelName")->text, L"Desk 5");
}

TEST_F(SetupConfigTest, PasswordKeySettingReplacesTheBuiltInKey) {
    const std::string key = "abcdefghijklmnop";
    // The 16-character key is stored as PasswordKey before the load, so the record uses it in
    // place of kDefaultKey.
    storeText(L"PasswordKey", std::wstring(key.begin(), key.end()));
    SetupConfig config(programPath());
    fillTyped(config);
    config.Save();
    EXPECT_EQ(storedValue(L"Password")->text, encoded("secret", key));
    // This shows that the two keys give different texts, so the check above truly tells them
    // apart.
    EXPECT_NE(storedValue(L"Password")->text, encoded("secret"));
}

TEST_F(SetupConfigTest, LoadReadsTextsAndNumbersOnlyOfTheirOwnType) {
    storeText(L"Host", L"10.0.0.9");
    storeText(L"id", L"17");
    storeText(L"DetectType", L"3");  // a number stored as text loads as 0
    storeNumber(L"Username", 5);     // a text stored as a number loads empty
    storeText(L"ChannelName", L"Front");
    storeText(L"Password", L"0123ABCD");
    storeNumber(L"MaxCallDuration", 600);
    storeNumber(L"InactivityTimeout", 30);
    storeNumber(L"ClaimExistingChannel", 1);
    SetupConfig config(programPath());
    EXPECT_EQ(config.GetHostA(), "10.0.0.9");
    EXPECT_EQ(config.GetIdA(), "17");
    EXPECT_EQ(config.DetectType, 0);
    EXPECT_EQ(config.GetUsername(), L"");
    EXPECT_EQ(config.GetChannelName(), L"Front");
    EXPECT_EQ(config.MaxCallDuration, 600);
    EXPECT_EQ(config.InactivityTimeout, 30);
    EXPECT_EQ(config.ClaimExistingChannel, 1);

    std::string text;
    // Value names match without regard to case, so channelname finds ChannelName.
    EXPECT_TRUE(config.ReadRegString(L"channelname", text));
    EXPECT_EQ(text, "Front");
    // A missing value still reads as success, with the text emptied.
    EXPECT_TRUE(config.ReadRegString(L"Missing", text));
    EXPECT_EQ(text, "");
    // number starts at 7 to show that ReadRegDword overwrites it: 600 on success, and 0 when
    // DetectType is stored as text.
    DWORD number = 7;
    EXPECT_TRUE(config.ReadRegDword(L"MaxCallDuration", number));
    EXPECT_EQ(number, 600u);
    EXPECT_FALSE(config.ReadRegDword(L"DetectType", number));
    EXPECT_EQ(number, 0u);
    // HOST deletes Host, again without regard to case.
    config.DeleteRegValue(L"HOST");
    EXPECT_FALSE(storedValue(L"Host"));
}

TEST_F(SetupConfigTest, TypedTextAboveLatin1IsRefusedAndLatin1StaysByteForByte) {
    SetupConfig config(programPath());
    fillTyped(config);
    // U+20AC, U+0100 and U+1F600 all lie above U+00FF. Each setter returns false and leaves the
    // field as fillTyped set it.
    EXPECT_FALSE(config.SetPassword(L"se\u20accret"));
    EXPECT_FALSE(config.SetUsername(L"\u0100nn"));
    EXPECT_FALSE(config.SetChannelName(L"Desk \U0001F600"));
    EXPECT_EQ(config.GetUsername(), L"ann");
    EXPECT_EQ(config.GetChannelName(), L"Desk 4");
    // é (U+00E9) and ÿ (U+00FF) are within Latin-1, so they are stored as the same code points.
    ASSERT_TRUE(config.SetChannelName(L"Caf\u00e9 \u00ff"));
    config.Save();
    EXPECT_EQ(storedValue(L"ChannelName")->text, L"Caf\u00e9 \u00ff");
    // The refused SetPassword left the typed "secret" to be encoded.
    EXPECT_EQ(storedValue(L"Password")->text, encoded("secret"));

    SetupConfig reloaded(programPath());
    EXPECT_EQ(reloaded.GetChannelName(), L"Caf\u00e9 \u00ff");
    ASSERT_TRUE(reloaded.SetPassword(L"pa\u00dfwort"));
    reloaded.Save();
    // ß reaches the encoder as the single byte 0xDF: the Latin-1 byte, not a multi-byte form.
    EXPECT_EQ(storedValue(L"Password")->text, encoded("pa\xdfwort"));
}

// A stored text above Latin-1 has no narrow form: the record shows it as it stands, a save
// writes it back unchanged while its field is not set to another text, and the older file is
// not imported over a stored address.
TEST_F(SetupConfigTest, StoredTextAboveLatin1IsKeptWholeUntilReplaced) {
    const std::wstring user = L"\u0410\u043d\u043d\u0430";
    const std::wstring host = L"recorder\u2024local";
    storeText(L"Username", user);
    storeText(L"Host", host);
    // This stored password cannot be the output of encoded, so a later check shows it written back
    // as stored rather than encoded again.
    storeText(L"Password", L"\u2603");
    // The older file holds an address that would be imported into an empty Host. The stored Host
    // must block that import.
    std::filesystem::create_directories(m_root.path() / "install" / "etc");
    std::ofstream(m_root.path() / "install" / "etc" / "channelConfig.xml")
        << "<channel><location>10.0.0.7</location></channel>";
    SetupConfig config(programPath());
    EXPECT_EQ(config.GetUsername(), user);
    EXPECT_EQ(config.GetHost(), host);
    EXPECT_FALSE(storedValue(L"NeedUpgrade")) << "no import over the stored address";

    EXPECT_TRUE(config.SetUsername(user)) << "the shown text, taken back, keeps the value";
    config.Save();
    EXPECT_EQ(storedValue(L"Username")->text, user);
    EXPECT_EQ(storedValue(L"Host")->text, host);
    EXPECT_EQ(storedValue(L"Password")->text, L"\u2603") << "the stored password, not encoded";

    // The copy is taken before the username and password change, for the restore at the end.
    SetupConfig copy(config);
    ASSERT_TRUE(config.SetUsername(L"ann"));
    ASSERT_TRUE(config.SetPassword(L"new"));
    config.Save();
    EXPECT_EQ(storedValue(L"Username")->text, L"ann");
    EXPECT_EQ(config.GetUsername(), L"ann");
    EXPECT_EQ(storedValue(L"Password")->text, encoded("new"));

    // What the copy kept goes back whole.
    config.RestoreFrom(&copy);
    EXPECT_EQ(storedValue(L"Username")->text, user);
    EXPECT_EQ(storedValue(L"Password")->text, L"\u2603");
}

TEST_F(SetupConfigTest, NonNumericIdTable) {
    SetupConfig config(programPath());
    // Only the empty id, the exact upper-case CLAIM and ids of digits alone count as numeric.
    // Lower case, other words, trailing letters, a leading space and a sign all count as
    // non-numeric.
    const struct {
        const wchar_t* id;
        bool nonNumeric;
    } cases[] = {
        {L"", false},       {L"CLAIM", false}, {L"17", false}, {L"0", false},  {L"claim", true},
        {L"MIGRATE", true}, {L"17a", true},    {L" 17", true}, {L"-17", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(config.SetId(c.id));
        // The id is narrowed into the message so that a failure names its case.
        EXPECT_EQ(config.HasNonNumericId(), c.nonNumeric) << std::string(c.id, c.id + wcslen(c.id));
    }
}

TEST_F(SetupConfigTest, ClaimFlagIsWrittenAtOnce) {
    SetupConfig config(programPath());
    // The flag reaches the key without any Save.
    config.SetClaimExistingChannel();
    EXPECT_EQ(config.ClaimExistingChannel, 1);
    const auto flag = storedValue(L"ClaimExistingChannel");
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(flag->number, 1u);
}

TEST_F(SetupConfigTest, RestoreFromACopyWithAnIdWritesItBackWithItsStoredPassword) {
    {
        SetupConfig first(programPath());
        fillTyped(first);
        ASSERT_TRUE(first.SetId(L"42"));
        first.Save();
    }
    SetupConfig config(programPath());
    const SetupConfig saved(config);
    // The reclaim page changes the record and marks the reclaim, then the user goes back.
    ASSERT_TRUE(config.SetId(L"7"));
    ASSERT_TRUE(config.SetHost(L"10.9.9.9"));
    ASSERT_TRUE(config.SetPassword(L"other"));
    config.MaxCallDuration = 60;
    config.Save();
    // The flag is written at once and is not part of Save, so RestoreFrom must remove it.
    config.SetClaimExistingChannel();

    config.RestoreFrom(&saved);
    EXPECT_EQ(storedValue(L"id")->text, L"42");
    EXPECT_EQ(storedValue(L"Host")->text, L"10.1.2.3");
    // The restore writes the loaded password text as it stands: still one encoding of "secret",
    // not an encoding of "other" nor a second encoding of the loaded text.
    EXPECT_EQ(storedValue(L"Password")->text, encoded("secret"));
    EXPECT_EQ(storedValue(L"MaxCallDuration")->number, 43200u);
    EXPECT_FALSE(storedValue(L"ClaimExistingChannel"));
    EXPECT_EQ(config.GetIdA(), "42");
    EXPECT_EQ(config.GetHostA(), "10.1.2.3");
    EXPECT_EQ(config.MaxCallDuration, 43200);
}

TEST_F(SetupConfigTest, RestoreFromACopyWithoutIdRemovesWhatThePagesWrote) {
    // None of the pages writes these three values, and RestoreFrom from a copy without an id must
    // leave them.
    storeNumber(L"NeedUpgrade", 1);
    storeText(L"LegacySerial", L"SN-1");
    storeNumber(L"UseRecorderTime", 0);
    SetupConfig config(programPath());
    const SetupConfig saved(config);
    fillTyped(config);
    ASSERT_TRUE(config.SetId(L"9"));
    config.Save();
    config.SetClaimExistingChannel();

    config.RestoreFrom(&saved);
    std::vector<std::wstring> names;
    for (const auto& value : storedValues()) names.push_back(value.name);
    std::sort(names.begin(), names.end());
    // Everything the save and the claim flag wrote is gone: Host, id, Password,
    // ClaimExistingChannel and the rest. Only the three values stored beforehand are left.
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"LegacySerial", L"NeedUpgrade", L"UseRecorderTime"}));
    EXPECT_EQ(config.GetHost(), L"");
    EXPECT_EQ(config.GetId(), L"");
    EXPECT_EQ(config.DetectType, 0);
    // The numbers come back as -1, not as the 0 that a load of an empty store gives.
    EXPECT_EQ(config.MaxCallDuration, -1);
    EXPECT_EQ(config.InactivityTimeout, -1);

    config.RestoreFrom(nullptr);  // nothing to restore: nothing changes
    EXPECT_EQ(storedValues().size(), 3u);
}

TEST_F(SetupConfigTest, DeleteAllRemovesTheKeyAndTheOlderFile) {
    const auto etc = m_root.path() / "install" / "etc";
    std::filesystem::create_directories(etc);
    std::ofstream(etc / "channelConfig.xml") << "<channel><location>10.0.0.5</location></channel>";
    SetupConfig config(programPath());  // imports the file
    ASSERT_EQ(config.GetHostA(), "10.0.0.5");
    // The import also marks NeedUpgrade in the key.
    ASSERT_TRUE(storedValue(L"NeedUpgrade"));

    // error starts at 1 so the test sees DeleteAll set it to ERROR_SUCCESS.
    DWORD error = 1;
    EXPECT_TRUE(config.DeleteAll(error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(serviceKeyExists());
    EXPECT_FALSE(std::filesystem::exists(etc / "channelConfig.xml"));
    EXPECT_EQ(config.GetHost(), L"");
    // DeleteAll also clears the record in memory, with -1 for the numbers as after a restore.
    EXPECT_EQ(config.MaxCallDuration, -1);
    // Nothing is imported again, and deleting what is gone is done at once.
    SetupConfig again(programPath());
    EXPECT_EQ(again.GetHost(), L"");
    EXPECT_FALSE(storedValue(L"NeedUpgrade"));
    EXPECT_TRUE(again.DeleteAll(error));
    EXPECT_TRUE(again.DeleteAll(error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
}

// Whatever another program put under the service key goes with it.
TEST_F(SetupConfigTest, DeleteAllRemovesSubkeysOfTheServiceKey) {
    SetupConfig config(programPath());
    fillTyped(config);
    config.Save();
    HKEY sub = nullptr;
    // Two nested levels of subkey, so DeleteAll must remove a whole tree and not only the key's
    // values.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexd\\Extra\\Deeper", 0,
                        nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(sub);
    DWORD error = 1;
    EXPECT_TRUE(config.DeleteAll(error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(serviceKeyExists());
}

// The older file's place taken by a folder: DeleteAll says so with the Windows code.
TEST_F(SetupConfigTest, DeleteAllThatCannotDeleteTheOlderFileReportsItsCode) {
    SetupConfig config(programPath());
    fillTyped(config);
    config.Save();
    const auto file = m_root.path() / "install" / "etc" / "channelConfig.xml";
    // create_directories makes the file's own path a folder. DeleteAll then fails on it with
    // ERROR_ACCESS_DENIED and leaves the folder in place.
    std::filesystem::create_directories(file);
    DWORD error = ERROR_SUCCESS;
    EXPECT_FALSE(config.DeleteAll(error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

// The key holds the stored password: on Windows only SYSTEM and the Administrators may open it,
// whether the wizard made it or found it made by someone else with inherited entries.
TEST_F(SetupConfigTest, ServiceKeyIsForSystemAndAdministratorsOnly) {
    constexpr std::uint32_t kPassedToSubkeys = 0x02;  // CONTAINER_INHERIT_ACE
    // Two entries, for SYSTEM and for the Administrators, each with KEY_ALL_ACCESS passed on to
    // subkeys, and no other entry.
    const std::vector<orbex::platform::KeyAccessEntry> adminsOnly = {
        {'A', "S-1-5-18", KEY_ALL_ACCESS, kPassedToSubkeys},      // SYSTEM
        {'A', "S-1-5-32-544", KEY_ALL_ACCESS, kPassedToSubkeys},  // Administrators
    };
    std::vector<orbex::platform::KeyAccessEntry> entries;
    bool isProtected = false;
    {
        SetupConfig config(programPath());  // the load makes the key
        if (!orbex::platform::readMachineKeyAccess(kServiceKeyPath, entries, isProtected)) {
            GTEST_SKIP() << "keys carry no access list here: the registry store is its owner's "
                            "alone";
        }
        EXPECT_EQ(entries, adminsOnly);
        // A protected key takes no entries from what its parent passes on.
        EXPECT_TRUE(isProtected);
    }
    // The key is removed and made again with the bare calls, so it carries its parent's entries.
    // The ASSERT_NE proves they differ before the wizard saves.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServiceKeyPath), ERROR_SUCCESS);
    storeText(L"Host", L"10.0.0.1");  // made with what its parent passes on
    ASSERT_TRUE(orbex::platform::readMachineKeyAccess(kServiceKeyPath, entries, isProtected));
    ASSERT_NE(entries, adminsOnly);
    SetupConfig config(programPath());
    fillTyped(config);
    config.Save();
    ASSERT_TRUE(orbex::platform::readMachineKeyAccess(kServiceKeyPath, entries, isProtected));
    // Save set the two entries again on a key it found already made, and its values still saved.
    EXPECT_EQ(entries, adminsOnly);
    EXPECT_TRUE(isProtected);
    EXPECT_EQ(storedValue(L"Password")->text, encoded("secret"));
}

TEST_F(SetupConfigTest, CopyKeepsTextsNumbersAndThePasswordsKind) {
    // The stored password is loaded as its text. fillTyped then types "secret" over it.
    storeText(L"Password", L"00FF00FF00FF00FF");
    SetupConfig config(programPath());
    fillTyped(config);
    ASSERT_TRUE(config.SetId(L"5"));
    // The copy is taken after typing, so it holds the plain password and the typed id 5.
    const SetupConfig typedCopy(config);
    EXPECT_EQ(typedCopy.GetHostA(), "10.1.2.3");
    EXPECT_EQ(typedCopy.GetUsername(), L"ann");
    EXPECT_EQ(typedCopy.GetChannelName(), L"Desk 4");
    EXPECT_EQ(typedCopy.GetIdA(), "5");
    EXPECT_EQ(typedCopy.DetectType, 11);
    EXPECT_EQ(typedCopy.MaxCallDuration, 43200);
    EXPECT_EQ(typedCopy.InactivityTimeout, 90);
    // A copy taken after the password was typed still holds the plain text: it is encoded.
    SetupConfig restored(programPath());
    // A fresh record that loaded the stored text is overwritten from the copy.
    restored.RestoreFrom(&typedCopy);
    EXPECT_EQ(storedValue(L"Password")->text, encoded("secret"));
    EXPECT_EQ(storedValue(L"id")->text, L"5");
}

}  // namespace
