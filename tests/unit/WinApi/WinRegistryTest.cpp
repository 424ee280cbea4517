/*
 * Exercises RegistryKey and RegistryValueIO against the service key under HKEY_LOCAL_MACHINE, with
 * a TempPlatformRoot member set up for each test. The fixture's rawSet and rawType reach that key
 * through plain Reg* calls. This lets a test plant unusual data, or see what was really stored,
 * without going through the classes under test. A RegistryValueIO keeps a usable flag that failed
 * reads, refused writes and failed deletions clear, and once it is cleared that object's writes
 * store nothing. A new value object taken from the key starts usable again. Copied, assigned and
 * child keys open their own handles, which one test checks against openHandleCount.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "WinApi/win_registry.h"
#include "platform/testing.h"

namespace {

using corvisan::RegistryKey;
using corvisan::RegistryValueIO;
using orbex::platform::openHandleCount;

const std::wstring kMachineKey = L"Software\\Corvisan";

class WinRegistryTest : public ::testing::Test {
protected:
    // Stores raw data under the service key, bypassing the objects under test.
    void rawSet(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        // Creates the key when missing, so a value can be planted before the code under test has
        // ever opened it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexd", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Type and data as stored, or REG_NONE when missing.
    DWORD rawType(const wchar_t* name, std::vector<BYTE>* data = nullptr) {
        HKEY key = nullptr;
        // A key that cannot be opened reads as REG_NONE, the same as a missing value.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\orbexd", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return REG_NONE;
        DWORD type = REG_NONE;
        // 64 bytes holds each value these tests store; a larger value would make the query fail
        // and read as REG_NONE.
        std::vector<BYTE> bytes(64);
        DWORD size = static_cast<DWORD>(bytes.size());
        if (RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS)
            type = REG_NONE;
        // After a successful query, size holds the number of bytes actually stored, so the buffer
        // is trimmed to the real data.
        bytes.resize(size);
        if (data) *data = bytes;
        RegCloseKey(key);
        return type;
    }
    RegistryKey serviceKey() {
        // Opening the subkey creates it when it is missing, which the first test relies on.
        return RegistryKey(HKEY_LOCAL_MACHINE, kMachineKey).subkey(L"orbexd");
    }

    orbex::platform::test::TempPlatformRoot m_root;
};

TEST_F(WinRegistryTest, MissingKeyIsCreatedAndValuesRoundTrip) {
    RegistryKey key = serviceKey();
    ASSERT_TRUE(key.isOpen());
    key.value(L"MaxCallDuration").setDword(600);
    key.value(L"Host").setString("10.0.0.7");
    key.value(L"ChannelName").setWString(L"Desk \u00e9");
    EXPECT_EQ(key.value(L"maxcallduration").getDword(), 600u);  // names ignore case
    EXPECT_EQ(key.value(L"Host").getString(), "10.0.0.7");
    EXPECT_EQ(key.value(L"ChannelName").getWString(), L"Desk \u00e9");
    std::vector<BYTE> data;
    ASSERT_EQ(rawType(L"Host", &data), REG_SZ);
    EXPECT_EQ(data.size(), 9 * sizeof(WCHAR));  // eight characters and the terminating zero
    ASSERT_EQ(rawType(L"MaxCallDuration", &data), REG_DWORD);
    // 600 is 0x258, stored little-endian as 58 02 00 00.
    EXPECT_EQ(data, (std::vector<BYTE>{0x58, 0x02, 0, 0}));
}

TEST_F(WinRegistryTest, DwordReadOfTextThrowsAndStaysUnusable) {
    // Four wide characters, the three digits and the terminating zero, stored as REG_SZ so that a
    // DWORD read meets the wrong type.
    rawSet(L"MaxCallDuration", REG_SZ, L"600", 4 * sizeof(WCHAR));
    RegistryKey key = serviceKey();
    RegistryValueIO value = key.value(L"MaxCallDuration");
    try {
        value.getDword();
        FAIL() << "no exception";
    } catch (const RegistryValueIO::FailedToReadRegValueError& e) {
        // The message carries the source file name, so a logged failure shows where the read went
        // wrong.
        EXPECT_NE(std::string(e.what()).find("win_registry.cpp : "), std::string::npos);
    }
    EXPECT_FALSE(value.usable());
    // Once the object is unusable, a second attempt throws as well.
    EXPECT_THROW(value.getDword(), RegistryValueIO::FailedToReadRegValueError);
    // A value that does not exist throws in the same way.
    EXPECT_THROW(key.value(L"Missing").getDword(), RegistryValueIO::FailedToReadRegValueError);
    // The object that failed writes nothing; a fresh one replaces the text by a number.
    value.setDword(600);
    // Still text: the write through the failed object was dropped.
    EXPECT_EQ(rawType(L"MaxCallDuration"), REG_SZ);
    key.value(L"MaxCallDuration").setDword(600);
    EXPECT_EQ(rawType(L"MaxCallDuration"), REG_DWORD);
}

TEST_F(WinRegistryTest, SetRefusesTheOtherTypeOnceLearnt) {
    rawSet(L"id", REG_SZ, L"CLAIM", 6 * sizeof(WCHAR));
    RegistryKey key = serviceKey();
    RegistryValueIO value = key.value(L"id");
    ASSERT_TRUE(value.queryString());
    EXPECT_EQ(value.text(), L"CLAIM");
    EXPECT_TRUE(value.usable());  // a query leaves usable as it was
    // Setting a DWORD over a value already known to be text is refused, which clears usable and
    // leaves the REG_SZ data in place.
    value.setDword(7);
    EXPECT_FALSE(value.usable());
    EXPECT_EQ(rawType(L"id"), REG_SZ);
    value.setWString(L"later");  // unusable for good
    // The write through the unusable object was dropped too, so the text is unchanged.
    EXPECT_EQ(key.value(L"id").getString(), "CLAIM");
}

TEST_F(WinRegistryTest, FailedTextReadBlocksLaterWrites) {
    RegistryKey key = serviceKey();
    RegistryValueIO value = key.value(L"Username");
    // A missing value reads as an empty string instead of throwing, unlike getDword, but it still
    // clears usable.
    EXPECT_EQ(value.getWString(), L"");
    EXPECT_FALSE(value.usable());
    value.setWString(L"ann");
    // Nothing was written, so the value still does not exist.
    EXPECT_EQ(rawType(L"Username"), REG_NONE);
}

TEST_F(WinRegistryTest, TextDataEdgeCases) {
    const WCHAR abc[] = {L'a', L'b', L'c', L'\0'};
    const WCHAR unterminated[] = {L'x', L'y', L'z'};
    const WCHAR embedded[] = {L'a', L'\0', L'b', L'\0'};
    // A null pointer with size zero stores an empty REG_SZ value.
    rawSet(L"Empty", REG_SZ, nullptr, 0);
    rawSet(L"Abc", REG_SZ, abc, sizeof abc);
    rawSet(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
    // Five bytes: two whole characters and one stray byte.
    rawSet(L"OddSize", REG_SZ, abc, sizeof(WCHAR) * 2 + 1);
    rawSet(L"Embedded", REG_SZ, embedded, sizeof embedded);
    rawSet(L"Number", REG_DWORD, "\x01\x00\x00\x00", 4);
    RegistryKey key = serviceKey();
    // Embedded text stops at the first zero. A DWORD or a missing value reads as empty and leaves
    // the object unusable.
    const struct {
        const wchar_t* name;
        const wchar_t* text;
        bool read;
    } cases[] = {
        {L"Empty", L"", true},     {L"Abc", L"abc", true},  {L"Unterminated", L"xyz", true},
        {L"Embedded", L"a", true}, {L"Number", L"", false}, {L"Missing", L"", false},
    };
    for (const auto& c : cases) {
        RegistryValueIO value = key.value(c.name);
        EXPECT_EQ(value.getWString(), c.text) << c.name;
        EXPECT_EQ(value.usable(), c.read) << c.name;
    }
    // A partial last character keeps the whole ones before it.
    const std::wstring odd = key.value(L"OddSize").getWString();
    EXPECT_EQ(odd.substr(0, 2), L"ab");
}

TEST_F(WinRegistryTest, DwordIsReadOnlyWithFourBytes) {
    // Two and eight bytes of REG_DWORD data are both refused; only exactly four bytes are
    // accepted.
    rawSet(L"Short", REG_DWORD, "\x05\x00", 2);
    rawSet(L"Long", REG_DWORD, "\x05\x00\x00\x00\x00\x00\x00\x00", 8);
    rawSet(L"Exact", REG_DWORD, "\x10\x00\x01\x00", 4);
    RegistryKey key = serviceKey();
    EXPECT_FALSE(key.value(L"Short").queryDword());
    EXPECT_FALSE(key.value(L"Long").queryDword());
    EXPECT_THROW(key.value(L"Short").getDword(), RegistryValueIO::FailedToReadRegValueError);
    RegistryValueIO exact = key.value(L"Exact");
    ASSERT_TRUE(exact.queryDword());
    // The bytes 10 00 01 00 read little-endian give 0x00010010, which is 65536 + 16 = 65552.
    EXPECT_EQ(exact.number(), 65552u);
    EXPECT_EQ(exact.type(), REG_DWORD);
}

TEST_F(WinRegistryTest, RemoveDeletesTheValue) {
    RegistryKey key = serviceKey();
    key.value(L"ClaimExistingChannel").setDword(1);
    RegistryValueIO value = key.value(L"ClaimExistingChannel");
    value.remove();
    // A successful deletion keeps the object usable.
    EXPECT_TRUE(value.usable());
    EXPECT_EQ(rawType(L"ClaimExistingChannel"), REG_NONE);
    value.remove();  // already gone: the deletion fails
    EXPECT_FALSE(value.usable());
}

TEST_F(WinRegistryTest, WriteThroughReadOnlyKeyFailsAndDisablesTheValue) {
    // Called only so that the service key exists and the read-only open below succeeds.
    serviceKey();
    RegistryKey readOnly(HKEY_LOCAL_MACHINE, kMachineKey + L"\\orbexd", KEY_READ);
    ASSERT_TRUE(readOnly.isOpen());
    RegistryValueIO value = readOnly.value(L"DetectType");
    // The write fails for lack of access and clears usable instead of throwing.
    value.setDword(3);
    EXPECT_FALSE(value.usable());
    EXPECT_EQ(rawType(L"DetectType"), REG_NONE);
}

TEST_F(WinRegistryTest, KeyWithoutParentIsClosedAndItsValuesUnusable) {
    // A null parent leaves the key closed, and anything derived from it is closed or unusable.
    RegistryKey key(nullptr, L"Software\\Corvisan");
    EXPECT_FALSE(key.isOpen());
    EXPECT_FALSE(key.create());
    RegistryValueIO value = key.value(L"x");
    EXPECT_FALSE(value.usable());
    EXPECT_THROW(value.getDword(), RegistryValueIO::FailedToReadRegValueError);
    // On an unusable value, getString returns empty while getDword throws.
    EXPECT_EQ(value.getString(), "");
    EXPECT_FALSE(key.subkey(L"orbexd").isOpen());
}

TEST_F(WinRegistryTest, SubkeyForReadCreatesAMissingKey) {
    RegistryKey machine(HKEY_LOCAL_MACHINE, kMachineKey);
    // Despite the name, a missing key is created here rather than left closed.
    RegistryKey flag = machine.subkeyForRead(L"requestedMirageUse");
    EXPECT_TRUE(flag.isOpen());
    HKEY check = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\requestedMirageUse", 0,
                            KEY_READ, &check),
              ERROR_SUCCESS);
    RegCloseKey(check);
}

TEST_F(WinRegistryTest, SubkeysListsDirectChildrenInEnumerationOrder) {
    RegistryKey machine(HKEY_LOCAL_MACHINE, kMachineKey);
    // The vector starts with an entry, so the next call shows that subkeys replaces its contents
    // instead of appending to them.
    std::vector<RegistryKey> keys{machine.subkey(L"stale")};
    RegistryKey empty = machine.subkey(L"orbexh");
    empty.subkeys(keys);
    EXPECT_TRUE(keys.empty());

    RegistryKey parent = machine.subkey(L"list");
    // Created out of order, each with a grandchild that must not show up in the direct listing.
    for (const wchar_t* name : {L"b", L"a", L"c"}) parent.subkey(name).subkey(L"deeper");
    parent.subkeys(keys);
    std::vector<std::wstring> expected;
    // The expected order comes from enumerating the key directly, so the test compares against the
    // registry's own order, whatever that is.
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(parent.handle(), index, name, &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        expected.emplace_back(name, length);
    }
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(keys.size(), 3u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(keys[i].isOpen());
        // Each listed key's path is the child's name alone, not the full path from the root.
        EXPECT_EQ(keys[i].path(), expected[i]);
    }
}

TEST_F(WinRegistryTest, CopiesOwnTheirHandlesAndKeepPredefinedRoots) {
    const auto before = openHandleCount();
    {
        RegistryKey original(HKEY_LOCAL_MACHINE, kMachineKey);
        original.setFlushAfterChange(true);
        RegistryKey copy(original);
        EXPECT_EQ(copy.parent(), HKEY_LOCAL_MACHINE);
        EXPECT_EQ(copy.path(), kMachineKey);
        EXPECT_TRUE(copy.flushAfterChange());
        ASSERT_TRUE(copy.isOpen());
        // The copy opens a handle of its own instead of sharing the original's.
        EXPECT_NE(copy.handle(), original.handle());

        RegistryKey child = original.subkey(L"orbexd");
        EXPECT_NE(child.parent(), original.handle());  // its own duplicate of the parent
        // A copy keeps the flush setting, but a subkey does not inherit it.
        EXPECT_FALSE(child.flushAfterChange());
        RegistryKey assigned(HKEY_LOCAL_MACHINE, L"Other");
        // After assign, the key refers to the child's path, so writes through it land in the same
        // key the child reads.
        assigned.assign(child);
        EXPECT_EQ(assigned.path(), L"orbexd");
        assigned.value(L"x").setDword(1);
        EXPECT_EQ(child.value(L"x").getDword(), 1u);
    }
    // The destructors close every handle opened inside the block.
    EXPECT_EQ(openHandleCount(), before);
}

TEST_F(WinRegistryTest, ValueSetsFlushAfterChangeOnItsKey) {
    RegistryKey key = serviceKey();
    EXPECT_FALSE(key.flushAfterChange());
    // Just taking a value object turns flushing on for its key.
    key.value(L"x");
    EXPECT_TRUE(key.flushAfterChange());
}

}  // namespace
