// Needs the POSIX platform's test hooks. It forks writers and checks the store's file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../../platform/posix/RegistryStore.h"
#include "TempPlatformRoot.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

using orbex::platform::openHandleCount;

// Lays text out as the bytes of its wchar_t units, lowest byte first, with an optional zero unit
// at the end. For "abc" with the zero and a 4-byte wchar_t, that makes 16 bytes.
std::vector<BYTE> wideBytes(std::wstring_view text, bool withZero) {
    std::vector<BYTE> bytes;
    for (wchar_t c : text) {
        const auto v = static_cast<std::uint32_t>(c);
        for (std::size_t i = 0; i < sizeof(wchar_t); ++i) bytes.push_back(BYTE(v >> (8 * i)));
    }
    if (withZero) bytes.insert(bytes.end(), sizeof(wchar_t), 0);
    return bytes;
}

class Registry : public ::testing::Test {
protected:
    // The count is taken in SetUp, after the fixture's temporary root exists, and compared in
    // TearDown to catch key handles a test left open.
    void SetUp() override { m_handles = openHandleCount(); }
    void TearDown() override { EXPECT_EQ(openHandleCount(), m_handles) << "registry handle leak"; }

    // Creates path under parent, or opens it if it exists; disposition reports which. A failure is
    // recorded and a null key comes back.
    HKEY create(HKEY parent, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS,
                DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // Passes the vector's size as the value length, so an empty vector stores an empty value.
    static LONG set(HKEY key, const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
        return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    // Uses the two-call protocol: a null buffer first to learn the size, then a buffer of that
    // size, trimmed to the size the second call reports.
    static std::vector<BYTE> query(HKEY key, const wchar_t* name, DWORD* type = nullptr) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
        data.resize(size);
        return data;
    }

    orbex::platform::test::TempPlatformRoot m_root;
    std::size_t m_handles = 0;
};

TEST_F(Registry, CreateGivesDispositionAndNamesCompareWithoutCase) {
    DWORD disposition = 0;
    HKEY key =
        create(HKEY_LOCAL_MACHINE, L"Software\\Corvisan\\Orbexd", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The same path in different case opens the existing key instead of making a second one.
    HKEY again =
        create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\corvisan\\ORBEXD", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    ASSERT_EQ(set(key, L"Port", REG_DWORD, {0x90, 0x1F, 0, 0}), ERROR_SUCCESS);
    // A value written through one handle reads back through the other, under a name in different
    // case.
    EXPECT_EQ(query(again, L"PORT"), (std::vector<BYTE>{0x90, 0x1F, 0, 0}));

    // The stored name keeps the case it was created with.
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software", 0, KEY_READ, &software),
              ERROR_SUCCESS);
    wchar_t name[256];
    DWORD length = 256;
    ASSERT_EQ(RegEnumKeyExW(software, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"Corvisan");
    // The length comes back as the number of characters stored, without the terminating zero.
    EXPECT_EQ(length, 8u);
    for (HKEY k : {key, again, software}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, NonAsciiNamesFoldAlikeWhateverTheLocale) {
    // Ä and Ö are stored here and then reached as ä and ö, so case folding must cover letters
    // beyond ASCII.
    HKEY key = create(HKEY_LOCAL_MACHINE, L"Software\\\u00c4rger");
    ASSERT_EQ(set(key, L"\u00d6l", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The folding does not follow the process's locale (a toolkit may set the user's).
    const std::string before = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C");
    HKEY lower = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\\u00e4RGER", 0, KEY_READ, &lower),
              ERROR_SUCCESS);
    EXPECT_EQ(query(lower, L"\u00f6L"), (std::vector<BYTE>{1, 0, 0, 0}));
    setlocale(LC_CTYPE, before.c_str());
    EXPECT_EQ(RegCloseKey(lower), ERROR_SUCCESS);
}

TEST_F(Registry, OpenOfMissingKeyFailsWithFileNotFoundAndNullsResult) {
    // Preset to a non-null value, so the test sees a failed open write null into the result.
    HKEY key = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Missing", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // A null result pointer is refused with ERROR_INVALID_PARAMETER before any lookup.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"x", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, QueryFollowsTheTwoCallSizeProtocol) {
    HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test");
    ASSERT_EQ(set(key, L"Name", REG_SZ, wideBytes(L"abc", true)), ERROR_SUCCESS);
    // "abc" plus its zero is 4 wide units, so the stored size is 4 units of wchar_t.
    const DWORD full = static_cast<DWORD>(4 * sizeof(wchar_t));

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, full);

    // A buffer one byte short gives ERROR_MORE_DATA, and the size is set to the full length
    // needed.
    std::vector<BYTE> small(full - 1, 0xEE);
    size = static_cast<DWORD>(small.size());
    EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, &type, small.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, full);

    std::vector<BYTE> room(full + 8, 0xEE);
    size = static_cast<DWORD>(room.size());
    // A larger buffer succeeds, and the size reports the stored length, not the buffer's;
    // EXPECT_STREQ works because the stored zero came back too.
    EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, &type, room.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, full);
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(room.data()), L"abc");

    // A buffer without a size is refused; the existence check alone succeeds.
    EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, nullptr, room.data(), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // A buffer with a size is given, so the missing value fails for being missing.
    size = 4;
    EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, &type, room.data(), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, EveryTypeKeepsTheExactBytesItWasGiven) {
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The string cases have no zero added when none was given, and "multi" is exactly its 6 units,
    // so what comes back is only what was stored.
    const std::vector<Case> cases = {
        {L"sz", REG_SZ, wideBytes(L"abc", true)},
        // No terminating zero given: none comes back.
        {L"szUnterminated", REG_SZ, wideBytes(L"abc", false)},
        {L"szEmpty", REG_SZ, {}},
        {L"expand", REG_EXPAND_SZ, wideBytes(L"%ROOT%\\x", true)},
        {L"multi", REG_MULTI_SZ, wideBytes(std::wstring_view(L"a\0bc\0\0", 6), false)},
        {L"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {L"binary", REG_BINARY, {0x00, 0xFF, 0x10}},
        {L"none", REG_NONE, {}},
    };
    HKEY key = create(HKEY_LOCAL_MACHINE, L"Software\\Types");
    for (const auto& c : cases) ASSERT_EQ(set(key, c.name, c.type, c.data), ERROR_SUCCESS);
    for (const auto& c : cases) {
        DWORD type = 0xFFFF;
        EXPECT_EQ(query(key, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // Null data with a nonzero length is refused with ERROR_NOACCESS.
    EXPECT_EQ(RegSetValueExW(key, L"bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, ValuesEnumerateInOrderAndKeepTheirFirstName) {
    HKEY key = create(HKEY_LOCAL_MACHINE, L"Software\\Values");
    ASSERT_EQ(set(key, L"Zeta", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(set(key, L"alpha", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(set(key, nullptr, REG_SZ, wideBytes(L"d", true)), ERROR_SUCCESS);
    // A name differing only in case overwrites the value and its type, but the spelling "Zeta" and
    // its first place stay.
    ASSERT_EQ(set(key, L"ZETA", REG_BINARY, {9}), ERROR_SUCCESS);  // overwrites "Zeta"

    std::vector<std::wstring> names;
    // Enumerates until ERROR_NO_MORE_ITEMS. length returns the name's characters without the zero,
    // so the default value's name comes out as an empty string.
    for (DWORD i = 0;; ++i) {
        wchar_t name[32];
        DWORD length = 32, type = 0;
        BYTE data[16];
        DWORD size = sizeof(data);
        const LONG rc = RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        names.emplace_back(name, length);
        if (i == 0) {
            EXPECT_EQ(type, REG_BINARY);
            EXPECT_EQ(size, 1u);
        }
    }
    // Values come back in the order they were first set: Zeta, alpha, then the default value.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Zeta", L"alpha", L""}));
    // The default value answers to both a null and an empty name.
    EXPECT_EQ(query(key, L""), wideBytes(L"d", true));

    wchar_t tiny[3];
    // "alpha" needs 6 units with its zero and tiny holds 3, so the call gives ERROR_MORE_DATA.
    DWORD length = 3;
    EXPECT_EQ(RegEnumValueW(key, 1, tiny, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);

    // Deleting compares names without case; a second delete of the same value finds nothing.
    EXPECT_EQ(RegDeleteValueW(key, L"ALPHA"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, L"alpha"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, AccessRightsOfTheHandleAreEnforced) {
    HKEY full = create(HKEY_LOCAL_MACHINE, L"Software\\Rights\\Existing");
    ASSERT_EQ(set(full, L"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(full), ERROR_SUCCESS);

    HKEY reader = nullptr;
    // KEY_WOW64_64KEY combined with KEY_READ is accepted.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Rights", 0, KEY_READ | KEY_WOW64_64KEY,
                            &reader),
              ERROR_SUCCESS);
    // A read-only handle is refused both setting and deleting a value.
    EXPECT_EQ(set(reader, L"v", REG_DWORD, {2, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader, L"v"), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(reader, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        ERROR_ACCESS_DENIED);
    // The refused create left no subkey behind.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Rights\\New", 0, KEY_READ, &child),
              ERROR_FILE_NOT_FOUND);
    // Opening an existing subkey needs no right on the parent; the child has its own rights.
    child = create(reader, L"Existing");
    EXPECT_EQ(set(child, L"v", REG_DWORD, {3, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    wchar_t name[32];
    DWORD length = 32;
    // Enumerating subkeys needs only the read right the handle has.
    EXPECT_EQ(RegEnumKeyExW(reader, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);

    HKEY writer = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Rights\\Existing", 0, KEY_WRITE, &writer),
        ERROR_SUCCESS);
    // A KEY_WRITE handle may set values but may not query or enumerate.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(writer, L"v", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    length = 32;
    EXPECT_EQ(RegEnumKeyExW(writer, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(set(writer, L"v", REG_DWORD, {4, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(writer), ERROR_SUCCESS);
}

TEST_F(Registry, SubkeysEnumerateByNameWithoutCase) {
    HKEY parent = create(HKEY_LOCAL_MACHINE, L"Software\\Enum");
    for (const wchar_t* n : {L"beta", L"Alpha", L"gamma"})
        EXPECT_EQ(RegCloseKey(create(parent, n)), ERROR_SUCCESS);
    std::vector<std::wstring> names;
    FILETIME written{};
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG rc =
            RegEnumKeyExW(parent, i, name, &length, nullptr, nullptr, nullptr, &written);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        names.emplace_back(name);
    }
    // Subkeys list in name order without case, so Alpha comes first although it was made after
    // beta.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
    // The last write time is filled in, so its high part is nonzero.
    EXPECT_NE(written.dwHighDateTime, 0u);
    wchar_t small[5];
    // RegEnumKeyExW takes length in characters.
    DWORD length = 5;  // "gamma" needs 6 with its zero
    EXPECT_EQ(RegEnumKeyExW(parent, 2, small, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

TEST_F(Registry, DeleteRefusesKeysWithSubkeysAndStalesOpenHandles) {
    HKEY leaf = create(HKEY_LOCAL_MACHINE, L"Software\\Del\\Inner\\Leaf");
    ASSERT_EQ(set(leaf, L"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // Inner still holds Leaf, so deleting it is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Del\\Inner"), ERROR_ACCESS_DENIED);
    // A path in different case still deletes the leaf.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Del\\inner\\LEAF"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Del\\Inner\\Leaf"),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);  // a root

    // The old handle names the deleted key, not a new key of the same name.
    EXPECT_EQ(set(leaf, L"v", REG_DWORD, {2, 0, 0, 0}), ERROR_KEY_DELETED);
    HKEY again = create(HKEY_LOCAL_MACHINE, L"Software\\Del\\Inner\\Leaf");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(again, L"v", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // The stale handle keeps reporting ERROR_KEY_DELETED even though a new key of that name
    // exists.
    EXPECT_EQ(RegQueryValueExW(leaf, L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);

    // RegDeleteTreeW removes Del with everything below it, so the handle on the remade Leaf goes
    // stale too.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Del"), ERROR_SUCCESS);
    EXPECT_EQ(set(again, L"v", REG_DWORD, {2, 0, 0, 0}), ERROR_KEY_DELETED);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Del", 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
}

// Every level and every sibling below the key goes, values included; another branch stays.
TEST_F(Registry, DeleteTreeRemovesEveryLevelAndSibling) {
    // Keys at three depths, with siblings, each holding a value, and a branch outside T that must
    // survive.
    const wchar_t* paths[] = {L"Software\\T\\A\\A1", L"Software\\T\\A\\A2",
                              L"Software\\T\\B\\B1\\Deep", L"Software\\T\\C"};
    for (const wchar_t* path : paths) {
        HKEY key = create(HKEY_LOCAL_MACHINE, path);
        ASSERT_EQ(set(key, L"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    HKEY kept = create(HKEY_LOCAL_MACHINE, L"Software\\Kept\\Below");
    RegCloseKey(kept);

    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\T"), ERROR_SUCCESS);
    // Each level is checked on its own, so a level left behind names itself in the failure.
    for (const wchar_t* path : {L"Software\\T", L"Software\\T\\A", L"Software\\T\\A\\A1",
                                L"Software\\T\\A\\A2", L"Software\\T\\B", L"Software\\T\\B\\B1",
                                L"Software\\T\\B\\B1\\Deep", L"Software\\T\\C"}) {
        HKEY gone = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND)
            << orbex::platform::toUtf8(path);
    }
    // Made again, the key is empty.
    HKEY again = create(HKEY_LOCAL_MACHINE, L"Software\\T");
    wchar_t name[64];
    DWORD size = 64;
    EXPECT_EQ(RegEnumKeyExW(again, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(again);
    kept = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kept\\Below", 0, KEY_READ, &kept),
              ERROR_SUCCESS);
    RegCloseKey(kept);
}

TEST_F(Registry, HandlesCloseOnceAndDuplicate) {
    HKEY key = create(HKEY_LOCAL_MACHINE, L"Software\\Handles");
    // The count rises by one for each open key.
    EXPECT_EQ(openHandleCount(), m_handles + 1);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), key, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A second close of the same handle gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // The duplicate stays usable after the original is closed.
    EXPECT_EQ(set(static_cast<HKEY>(copy), L"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(static_cast<HKEY>(copy)), ERROR_SUCCESS);
    // A value that was never a handle is refused the same way.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x4242)), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds and leaves it usable, as the flush after shows.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(0x4242)), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DatabaseIsReadableByItsOwnerOnly) {
    EXPECT_EQ(RegCloseKey(create(HKEY_LOCAL_MACHINE, L"Software\\Mode")), ERROR_SUCCESS);
    // The database and its journal files (write-ahead log, shared memory index).
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.path())) {
        // Matches the database file and every file whose name begins with its name.
        if (!entry.path().filename().string().starts_with("registry.db")) continue;
        struct stat st {};
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        // Only the permission bits are compared, and they must be 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 1);
}

// Runs body in a forked child, which exits with the body's result.
pid_t inChild(const std::function<int()>& body) {
    // The child leaves through _exit, so it skips the parent's exit handlers and googletest's
    // teardown.
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// Waits for the child and returns -1 when it did not exit normally, so a child killed by a signal
// cannot match an expected code.
int exitCode(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Registry, WritesOfOtherProcessesAreSeenAtOnceAndConcurrentWritersAreSafe) {
    HKEY key = create(HKEY_LOCAL_MACHINE, L"Software\\Shared");
    ASSERT_EQ(set(key, L"before", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);

    constexpr int kWriters = 4, kValues = 40;
    std::vector<pid_t> children;
    // All writers are forked before any is waited for, so they run at the same time; the exit
    // codes 1, 2 and 3 tell which step failed.
    for (int w = 0; w < kWriters; ++w) {
        children.push_back(inChild([w] {
            HKEY k = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared", 0, KEY_SET_VALUE, &k) !=
                ERROR_SUCCESS) {
                return 1;
            }
            for (int i = 0; i < kValues; ++i) {
                const std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
                const DWORD v = static_cast<DWORD>(i);
                if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                                   4) != ERROR_SUCCESS) {
                    return 2;
                }
            }
            return RegCloseKey(k) == ERROR_SUCCESS ? 0 : 3;
        }));
    }
    for (pid_t pid : children) EXPECT_EQ(exitCode(pid), 0);

    // The parent's handle, opened before the forks, must see all 160 values (4 writers times 40).
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
            DWORD v = 0xFFFF, size = 4;
            ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&v), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(v, static_cast<DWORD>(i));
        }
    }
    // And the other way round: the child sees the parent's latest write.
    ASSERT_EQ(set(key, L"before", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    // A fresh child reads the value and exits with it; 7 fits in the 0 to 255 range of an exit
    // status.
    EXPECT_EQ(exitCode(inChild([] {
                  HKEY k = nullptr;
                  DWORD v = 0, size = 4;
                  RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared", 0, KEY_READ, &k);
                  RegQueryValueExW(k, L"before", nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                                   &size);
                  return static_cast<int>(v);
              })),
              7);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// The reads of one batch come from one moment: a write that another process commits meanwhile
// shows only once the batch has ended. Inside it, batches nest and a write of its own thread fails.
TEST_F(Registry, ReadBatchSeesOneMomentAndRefusesWrites) {
    HKEY key = create(HKEY_LOCAL_MACHINE, L"Software\\Batch");
    ASSERT_EQ(set(key, L"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // Reads the first byte of v, which is enough for the small values used here.
    const auto value = [&] { return query(key, L"v").at(0); };
    // The go pipe lets the child write only after the batch has begun; done tells the parent that
    // the write was committed.
    int go[2];
    int done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = inChild([&] {
        char c = 0;
        if (read(go[0], &c, 1) != 1) return 1;
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Batch", 0, KEY_SET_VALUE, &k) !=
            ERROR_SUCCESS) {
            return 2;
        }
        const LONG rc = set(k, L"v", REG_DWORD, {2, 0, 0, 0});
        RegCloseKey(k);
        return rc == ERROR_SUCCESS && write(done[1], "w", 1) == 1 ? 0 : 3;
    });
    {
        orbex::platform::RegistryReadBatch batch;
        EXPECT_EQ(value(), 1);
        ASSERT_EQ(write(go[1], "g", 1), 1);
        char c = 0;
        ASSERT_EQ(read(done[0], &c, 1), 1) << "the other process did not write";
        // The child has committed 2, but the batch still reads 1.
        EXPECT_EQ(value(), 1);
        {
            orbex::platform::RegistryReadBatch inner;
            EXPECT_EQ(value(), 1);
        }
        EXPECT_EQ(value(), 1);
        // A write from this thread inside the batch fails with ERROR_CANTWRITE.
        EXPECT_EQ(set(key, L"w", REG_DWORD, {5, 0, 0, 0}), ERROR_CANTWRITE);
    }
    // Once the batch has ended, the child's write shows, and writing works again.
    EXPECT_EQ(value(), 2);
    EXPECT_EQ(set(key, L"w", REG_DWORD, {5, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(exitCode(child), 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
