// The registry calls over RegistryStore. An HKEY is a handle of the process's handle table (so
// DuplicateHandle works on it, as on Windows) holding the key's row id and the access it was
// opened with; the predefined roots are fixed values with full access.
#include <sqlite3.h>

#include <cstring>
#include <vector>

#include "Clock.h"
#include "HandleTable.h"
#include "RegistryStore.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace orbex::platform {
namespace {

// A handle-table object for an opened key, holding a copy of the key's row (id and stored path)
// made when the handle was created. The row may be gone by the time the handle is used, which is
// why every call checks it again with requireLive.
class RegistryKeyObject : public KernelObject {
public:
    explicit RegistryKeyObject(RegistryKeyRow row) : row(std::move(row)) {}
    const RegistryKeyRow row;
};

// Longest key name component Windows accepts.
constexpr std::size_t kMaxKeyNameLength = 255;
// The WOW64 view flags select a registry view that does not exist here.
constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// What resolve yields: the key's row and the access mask its handle carries, which is
// KEY_ALL_ACCESS for a predefined root.
struct OpenKey {
    RegistryKeyRow row;
    DWORD access = 0;
};

// Roots are tried first, then the handle table; a handle that is not a registry key gives
// ERROR_INVALID_HANDLE. Any bit of needed that is missing from the access gives
// ERROR_ACCESS_DENIED. For example, a handle opened with KEY_QUERY_VALUE and passed with needed
// set to KEY_SET_VALUE is denied. A needed of 0 only validates the handle.
LONG resolve(HKEY key, DWORD needed, OpenKey& out) {
    if (const auto root = RegistryStore::rootId(key)) {
        out.row = {root, RegistryStore::rootName(root)};
        out.access = KEY_ALL_ACCESS;
    } else {
        DWORD access = 0;
        auto object = HandleTable::instance().getAs<RegistryKeyObject>(key, &access);
        if (!object) return ERROR_INVALID_HANDLE;
        out.row = object->row;
        out.access = access;
    }
    return (needed & ~out.access) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// A handle may outlive its key (deleted by this or another process).
void requireLive(sqlite3* db, const RegistryKeyRow& key) {
    RegistryStatement q(db, "SELECT 1 FROM keys WHERE id = ?");
    // Throwing instead of returning unwinds out of the body; the store's run turns the code into
    // the call's result and rolls back.
    if (!q.bind(1, key.id).step()) throw RegistryError{ERROR_KEY_DELETED};
}

// The lookup goes through the folded path, so "Software\\Foo" and "SOFTWARE\\foo" find one row;
// the returned path keeps the spelling used when the key was made.
std::optional<RegistryKeyRow> findKey(sqlite3* db, const std::string& path) {
    RegistryStatement q(db, "SELECT id, path FROM keys WHERE lpath = ?");
    if (!q.bind(1, RegistryStore::fold(path)).step()) return std::nullopt;
    return RegistryKeyRow{q.integer(0), q.text(1)};
}

// Splits a subkey path at its backslashes; empty components (doubled or trailing backslashes)
// name nothing and are skipped.
std::vector<std::string> components(LPCWSTR subKey) {
    std::vector<std::string> parts;
    // A null subkey gives no parts, so the call addresses the key itself; L"a\\\\b\\" gives {"a",
    // "b"}.
    if (!subKey) return parts;
    std::wstring_view rest(subKey);
    while (!rest.empty()) {
        const auto end = rest.find(L'\\');
        const auto part = rest.substr(0, end);
        if (!part.empty()) parts.push_back(toUtf8(part));
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return parts;
}

// With no parts the base comes back unchanged; "HKEY_CURRENT_USER" with {"Software", "X"} gives
// "HKEY_CURRENT_USER\\Software\\X".
std::string joined(const std::string& base, const std::vector<std::string>& parts) {
    std::string path = base;
    for (const auto& p : parts) path += "\\" + p;
    return path;
}

// A null name maps to the empty string, so null and L"" address the same value row.
std::string valueName(LPCWSTR name) { return name ? toUtf8(name) : std::string(); }

// Stores the key's last write time in Unix milliseconds for RegEnumKeyExW; new keys get it at
// insert instead.
void touch(sqlite3* db, std::int64_t id) {
    RegistryStatement(db, "UPDATE keys SET written = ? WHERE id = ?")
        .bind(1, clock::unixMs())
        .bind(2, id)
        .step();
}

FILETIME fileTime(std::int64_t unixMs) {
    // 100 ns intervals since 1601-01-01.
    const auto ft = static_cast<std::uint64_t>(unixMs * 10'000 + 116444736000000000LL);
    // Unix millisecond 0 gives exactly the offset constant; each further millisecond adds 10,000
    // intervals. The result is split into the low and high 32-bit halves.
    return {static_cast<DWORD>(ft & 0xFFFFFFFFu), static_cast<DWORD>(ft >> 32)};
}

// The WOW64 view bits are dropped, and MAXIMUM_ALLOWED becomes full access. The handle carries the
// rights as requested, and later calls check them through resolve.
HKEY newHandle(RegistryKeyRow row, REGSAM desired) {
    DWORD access = desired & ~kViewFlags;
    if (access & MAXIMUM_ALLOWED) access = KEY_ALL_ACCESS;
    return static_cast<HKEY>(HandleTable::instance().insert(
        std::make_shared<RegistryKeyObject>(std::move(row)), access));
}

// Copies data to the caller by the size protocol of the query calls: no buffer gives the size,
// a short buffer gives ERROR_MORE_DATA and the size.
LONG copyData(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD dataSize) {
    // A buffer without a size cannot be bounded.
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    if (!dataSize) return ERROR_SUCCESS;
    const auto size = static_cast<DWORD>(bytes.size());
    const DWORD room = *dataSize;
    *dataSize = size;
    if (!data) return ERROR_SUCCESS;
    // With *dataSize 4 and an 8-byte value, *dataSize becomes 8 and nothing is copied.
    if (room < size) return ERROR_MORE_DATA;
    if (size) std::memcpy(data, bytes.data(), size);
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *size characters (terminating zero included), reporting the
// length without the zero.
LONG copyName(const std::string& utf8, LPWSTR name, LPDWORD size) {
    if (!name || !size) return ERROR_INVALID_PARAMETER;
    const std::wstring wide = fromUtf8(utf8);
    // Sizes count wide characters after conversion, not UTF-8 bytes: a 5-character name needs
    // *size of at least 6. On ERROR_MORE_DATA, *size is left as the caller gave it.
    if (wide.size() + 1 > *size) return ERROR_MORE_DATA;
    std::wmemcpy(name, wide.c_str(), wide.size() + 1);
    *size = static_cast<DWORD>(wide.size());
    return ERROR_SUCCESS;
}

// Values go first, then the key row; both run in the caller's transaction, so a failure rolls back
// both.
void deleteKeyRow(sqlite3* db, std::int64_t id) {
    RegistryStatement(db, "DELETE FROM vals WHERE key = ?").bind(1, id).step();
    RegistryStatement(db, "DELETE FROM keys WHERE id = ?").bind(1, id).step();
}

// Deletes every descendant but not the key itself, children before their parent. Child ids are
// gathered before recursing, while this level's statement stays taken; deeper levels therefore get
// fresh statements from the store for the same SQL.
void deleteBelow(sqlite3* db, std::int64_t id) {
    std::vector<std::int64_t> children;
    RegistryStatement q(db, "SELECT id FROM keys WHERE parent = ?");
    q.bind(1, id);
    while (q.step()) children.push_back(q.integer(0));
    for (auto child : children) {
        deleteBelow(db, child);
        deleteKeyRow(db, child);
    }
}

// Finds the subkey to delete: it must exist and not be a root.
LONG findVictim(sqlite3* db, const OpenKey& parent, LPCWSTR subKey, RegistryKeyRow& victim) {
    requireLive(db, parent.row);
    auto row = findKey(db, joined(parent.row.path, components(subKey)));
    if (!row) return ERROR_FILE_NOT_FOUND;
    // Only ids 1 to 5 have a root name. An empty subkey makes the victim the parent itself,
    // refused here only when that parent is a root.
    if (RegistryStore::rootName(row->id)[0] != '\0') return ERROR_ACCESS_DENIED;
    victim = *row;
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace orbex::platform

using namespace orbex::platform;

// No right is needed on the parent. An empty or null subkey opens a second handle to the parent
// with the newly requested access.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    if (LONG rc = resolve(key, 0, parent); rc != ERROR_SUCCESS) return rc;
    RegistryKeyRow found;
    const LONG rc = RegistryStore::instance().read([&](sqlite3* db) -> LONG {
        requireLive(db, parent.row);
        auto row = findKey(db, joined(parent.row.path, components(subKey)));
        if (!row) return ERROR_FILE_NOT_FOUND;
        found = *row;
        return ERROR_SUCCESS;
    });
    // The handle is made after the read transaction has ended.
    if (rc == ERROR_SUCCESS) *result = newHandle(std::move(found), desired);
    return rc;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/,
                        DWORD /*options*/, REGSAM desired, const LPSECURITY_ATTRIBUTES /*security*/,
                        PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    if (LONG rc = resolve(key, 0, parent); rc != ERROR_SUCCESS) return rc;
    const auto parts = components(subKey);
    for (const auto& p : parts) {
        // The length limit is checked in wide characters before any database work.
        if (fromUtf8(p).size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    }
    RegistryKeyRow found;
    bool created = false;
    // Existing components are reused and missing ones inserted in one write transaction, so a
    // failure partway leaves no new key behind.
    const LONG rc = RegistryStore::instance().write([&](sqlite3* db) -> LONG {
        requireLive(db, parent.row);
        RegistryKeyRow current = parent.row;
        for (const auto& part : parts) {
            const std::string path = current.path + "\\" + part;
            if (auto row = findKey(db, path)) {
                current = *row;
                continue;
            }
            // The create right is checked only at the first missing component. Deeper ones become
            // children of keys this call has just made. Opening an existing path needs no create
            // right.
            if (!created && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            RegistryStatement(db,
                              "INSERT INTO keys(parent, name, path, lpath, written) "
                              "VALUES(?, ?, ?, ?, ?)")
                .bind(1, current.id)
                .bind(2, part)
                .bind(3, path)
                .bind(4, RegistryStore::fold(path))
                .bind(5, clock::unixMs())
                .step();
            // The new row keeps the spelling this call gave, which later lookups return as the
            // key's path.
            current = {sqlite3_last_insert_rowid(db), path};
            created = true;
        }
        found = current;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *result = newHandle(std::move(found), desired);
    // REG_CREATED_NEW_KEY is reported if any component was inserted, not only the last.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    OpenKey open;
    if (LONG rc = resolve(key, KEY_QUERY_VALUE, open); rc != ERROR_SUCCESS) return rc;
    // Checked before the database is touched, so this case never reaches copyData.
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    return RegistryStore::instance().read([&](sqlite3* db) -> LONG {
        requireLive(db, open.row);
        RegistryStatement q(db, "SELECT type, data FROM vals WHERE key = ? AND lname = ?");
        if (!q.bind(1, open.row.id).bind(2, RegistryStore::fold(valueName(name))).step()) {
            return ERROR_FILE_NOT_FOUND;
        }
        // The type is written even when the data copy then gives ERROR_MORE_DATA.
        if (type) *type = static_cast<DWORD>(q.integer(0));
        return copyData(q.blob(1), data, dataSize);
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    OpenKey open;
    if (LONG rc = resolve(key, KEY_SET_VALUE, open); rc != ERROR_SUCCESS) return rc;
    // Null data with a zero size is allowed and stores an empty blob.
    if (!data && dataSize) return ERROR_NOACCESS;
    const std::string utf8 = valueName(name);
    return RegistryStore::instance().write([&](sqlite3* db) -> LONG {
        requireLive(db, open.row);
        // An existing value keeps its name's case and its place in the enumeration.
        RegistryStatement(db,
                          "INSERT INTO vals(key, name, lname, type, data) VALUES(?, ?, ?, ?, ?) "
                          "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, "
                          "data = excluded.data")
            .bind(1, open.row.id)
            .bind(2, utf8)
            .bind(3, RegistryStore::fold(utf8))
            .bind(4, static_cast<std::int64_t>(type))
            .bindBlob(5, data, dataSize)
            .step();
        // The write time is updated in the same transaction as the value.
        touch(db, open.row.id);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
    OpenKey open;
    if (LONG rc = resolve(key, KEY_SET_VALUE, open); rc != ERROR_SUCCESS) return rc;
    return RegistryStore::instance().write([&](sqlite3* db) -> LONG {
        requireLive(db, open.row);
        RegistryStatement(db, "DELETE FROM vals WHERE key = ? AND lname = ?")
            .bind(1, open.row.id)
            .bind(2, RegistryStore::fold(valueName(name)))
            .step();
        // sqlite3_changes counts the rows changed by the last statement on this connection, so 0
        // means no value had this folded name; the write time is then left alone.
        if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
        touch(db, open.row.id);
        return ERROR_SUCCESS;
    });
}

// A null subkey is refused, but L"" passes and targets the handle's own key, which findVictim
// refuses only for a root.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    if (LONG rc = resolve(key, 0, parent); rc != ERROR_SUCCESS) return rc;
    return RegistryStore::instance().write([&](sqlite3* db) -> LONG {
        RegistryKeyRow victim;
        if (LONG rc = findVictim(db, parent, subKey, victim); rc != ERROR_SUCCESS) return rc;
        // Windows deletes only leaves; a key with subkeys is refused.
        RegistryStatement children(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        if (children.bind(1, victim.id).step()) return ERROR_ACCESS_DENIED;
        deleteKeyRow(db, victim.id);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    // A null subkey, or one made only of backslashes, means the handle's own key: its subkeys and
    // values are removed, but the key stays.
    const bool self = components(subKey).empty();
    OpenKey parent;
    // Emptying the key itself needs the right to change its values.
    if (LONG rc = resolve(key, self ? KEY_SET_VALUE : 0, parent); rc != ERROR_SUCCESS) return rc;
    return RegistryStore::instance().write([&](sqlite3* db) -> LONG {
        RegistryKeyRow victim = parent.row;
        if (self) {
            requireLive(db, parent.row);
        } else if (LONG rc = findVictim(db, parent, subKey, victim); rc != ERROR_SUCCESS) {
            return rc;
        }
        deleteBelow(db, victim.id);
        if (self) {
            RegistryStatement(db, "DELETE FROM vals WHERE key = ?").bind(1, victim.id).step();
        } else {
            deleteKeyRow(db, victim.id);
        }
        return ERROR_SUCCESS;
    });
}

// Each call runs the query again, so index is just an OFFSET into the current sorted children;
// keys made or deleted between calls shift which name an index gives.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD /*reserved*/,
                      LPWSTR keyClass, LPDWORD classSize, LPFILETIME lastWriteTime) {
    OpenKey open;
    if (LONG rc = resolve(key, KEY_ENUMERATE_SUB_KEYS, open); rc != ERROR_SUCCESS) return rc;
    return RegistryStore::instance().read([&](sqlite3* db) -> LONG {
        requireLive(db, open.row);
        // Subkeys come in the order of their names, compared without case, as on Windows.
        RegistryStatement q(db,
                            "SELECT name, written FROM keys WHERE parent = ? ORDER BY lpath "
                            "LIMIT 1 OFFSET ?");
        if (!q.bind(1, open.row.id).bind(2, static_cast<std::int64_t>(index)).step()) {
            return ERROR_NO_MORE_ITEMS;
        }
        if (LONG rc = copyName(q.text(0), name, nameSize); rc != ERROR_SUCCESS) return rc;
        // Keys have no class here: an empty string is written when there is room, and the size
        // reported is 0.
        if (keyClass && classSize && *classSize > 0) keyClass[0] = L'\0';
        if (classSize) *classSize = 0;
        if (lastWriteTime) *lastWriteTime = fileTime(q.integer(1));
        return ERROR_SUCCESS;
    });
}

// Insertion order holds because the upsert in RegSetValueExW updates a row in place and keeps its
// rowid.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD /*reserved*/,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    OpenKey open;
    if (LONG rc = resolve(key, KEY_QUERY_VALUE, open); rc != ERROR_SUCCESS) return rc;
    return RegistryStore::instance().read([&](sqlite3* db) -> LONG {
        requireLive(db, open.row);
        // Values come in the order they were first set.
        RegistryStatement q(db,
                            "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid "
                            "LIMIT 1 OFFSET ?");
        if (!q.bind(1, open.row.id).bind(2, static_cast<std::int64_t>(index)).step()) {
            return ERROR_NO_MORE_ITEMS;
        }
        // When the name does not fit, the call stops before the type or the data is written.
        if (LONG rc = copyName(q.text(0), name, nameSize); rc != ERROR_SUCCESS) return rc;
        if (type) *type = static_cast<DWORD>(q.integer(1));
        return copyData(q.blob(2), data, dataSize);
    });
}

LSTATUS RegFlushKey(HKEY key) {
    // Every write is already a committed transaction; only the handle is checked.
    OpenKey open;
    return resolve(key, 0, open);
}

// Closing a root handle always succeeds and changes nothing; a handle of another object type is
// refused and left in the table.
LSTATUS RegCloseKey(HKEY key) {
    if (RegistryStore::rootId(key)) return ERROR_SUCCESS;
    if (!HandleTable::instance().getAs<RegistryKeyObject>(key)) return ERROR_INVALID_HANDLE;
    HandleTable::instance().erase(key);
    return ERROR_SUCCESS;
}
