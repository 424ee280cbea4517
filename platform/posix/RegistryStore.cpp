/*
 * Keeps the registry in one SQLite database file under the state root, reached through a
 * process-wide singleton that every process opens on its own. The registry calls hand a body to
 * read or write. These take the store's mutex, open or reopen the connection, run the body in a
 * transaction that commits only on ERROR_SUCCESS, and turn a thrown RegistryError into the
 * returned code. RegistryStatement borrows a prepared statement from the store's cache and gives
 * it back when destroyed. RegistryReadBatch holds the mutex and one read transaction across
 * several calls on one thread; reads nested inside it run directly, and writes are refused.
 */
#include "RegistryStore.h"

#include <fcntl.h>
#include <locale.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cwctype>

#include "platform/testing.h"
#include "platform/text.h"
#include "platform/win32/registry.h"

namespace orbex::platform {
namespace {

// How long a writer waits for another process's transaction before the call fails.
constexpr int kBusyTimeoutMs = 10'000;

// A predefined handle value and its key name; the entry's index plus one is its row id.
struct Root {
    std::uintptr_t handle;
    const char* name;
};
// Row ids 1..5 are the predefined roots, made with the schema.
constexpr Root kRoots[] = {
    {0x80000000u, "HKEY_CLASSES_ROOT"},   {0x80000001u, "HKEY_CURRENT_USER"},
    {0x80000002u, "HKEY_LOCAL_MACHINE"},  {0x80000003u, "HKEY_USERS"},
    {0x80000005u, "HKEY_CURRENT_CONFIG"},
};

// The UNIQUE lpath makes two spellings of one path a single key, and the (key, lname) primary key
// is the conflict target of the value upsert. Roots have parent 0. AUTOINCREMENT keeps SQLite from
// reusing the ids of deleted keys, so a stale handle's id never names a newer key.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    lpath TEXT NOT NULL UNIQUE,
    written INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent, lpath);
CREATE TABLE IF NOT EXISTS vals (
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    lname TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (key, lname)
);
)sql";

// Any failure becomes ERROR_CANTWRITE; SQLite's message is freed and dropped.
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        sqlite3_free(message);
        throw RegistryError{ERROR_CANTWRITE};
    }
}

}  // namespace

// Borrows a statement from the store for the given connection; the destructor returns it, so every
// statement must be destroyed before its transaction's connection is closed.
RegistryStatement::RegistryStatement(sqlite3* db, const char* sql)
    : m_stmt(RegistryStore::instance().take(db, sql)) {}

RegistryStatement::~RegistryStatement() { RegistryStore::instance().giveBack(m_stmt); }

RegistryStatement& RegistryStatement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

RegistryStatement& RegistryStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as the result of fold may
    // die right after the bind.
    sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

RegistryStatement& RegistryStatement::bindBlob(int index, const void* data, std::size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const BYTE kEmpty = 0;
    sqlite3_bind_blob64(m_stmt, index, size ? data : &kEmpty, size, SQLITE_TRANSIENT);
    return *this;
}

// A busy database that outlasts the busy timeout becomes ERROR_CANTWRITE; every other failure
// becomes ERROR_BADDB, thrown out to run.
bool RegistryStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw RegistryError{static_cast<LONG>(rc == SQLITE_BUSY ? ERROR_CANTWRITE : ERROR_BADDB)};
}

std::int64_t RegistryStatement::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

// A NULL column gives an empty string; the length comes from sqlite3_column_bytes, so embedded
// zero bytes are kept.
std::string RegistryStatement::text(int column) const {
    const auto* p = sqlite3_column_text(m_stmt, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
             : std::string();
}

// A NULL column, or an empty blob for which SQLite returns no pointer, gives an empty vector.
std::vector<BYTE> RegistryStatement::blob(int column) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column));
    return p ? std::vector<BYTE>(p, p + size) : std::vector<BYTE>();
}

RegistryStore& RegistryStore::instance() {
    static RegistryStore store;
    return store;
}

// Maps a predefined handle to its row id, or 0 for any other value; for example 0x80000002 sits at
// index 2 and gives 3.
std::int64_t RegistryStore::rootId(HANDLE key) {
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    for (std::size_t i = 0; i < std::size(kRoots); ++i) {
        if (kRoots[i].handle == value) return static_cast<std::int64_t>(i) + 1;
    }
    return 0;
}

const char* RegistryStore::rootName(std::int64_t id) {
    return id >= 1 && id <= static_cast<std::int64_t>(std::size(kRoots)) ? kRoots[id - 1].name : "";
}

std::string RegistryStore::fold(std::string_view utf8) {
    // Every process must fold alike whatever locale it set (the wizard's toolkit sets the
    // user's), or one would miss the keys another made: a fixed locale, C.UTF-8, does the
    // folding; where that is missing, only ASCII letters fold.
    static const locale_t folding = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // Folding goes one wide character at a time, so "SOFTWARE" and "Software" both become
    // "software".
    std::wstring wide = fromUtf8(utf8);
    for (auto& c : wide) {
        if (folding) {
            c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), folding));
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return toUtf8(wide);
}

// Only statements for the store's own connection are cached. When the cached statement for this
// SQL is free, it is lent out. When it is already taken (as by a recursive caller still reading
// with it), a fresh statement is prepared. That statement is uncached, and giveBack finalizes it.
// The first preparation for an SQL is kept with SQLITE_PREPARE_PERSISTENT and is marked taken.
sqlite3_stmt* RegistryStore::take(sqlite3* db, const char* sql) {
    const bool keep = db == m_db;
    if (keep) {
        auto it = m_prepared.find(sql);
        if (it != m_prepared.end() && !it->second.taken) {
            it->second.taken = true;
            return it->second.stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const bool kept = keep && !m_prepared.contains(sql);
    if (sqlite3_prepare_v3(db, sql, -1, kept ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw RegistryError{ERROR_BADDB};
    }
    if (kept) m_prepared.emplace(sqlite3_sql(stmt), Prepared{stmt, true});
    return stmt;
}

// A statement that is not the cached one for its SQL is finalized; the cached one is reset and
// unbound, so the next taker starts clean.
void RegistryStore::giveBack(sqlite3_stmt* stmt) {
    auto it = m_prepared.find(sqlite3_sql(stmt));
    if (it == m_prepared.end() || it->second.stmt != stmt) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    it->second.taken = false;
}

// Runs transaction-control SQL through the cache, reporting failure as false instead of throwing.
bool RegistryStore::control(const char* sql) {
    try {
        RegistryStatement(m_db, sql).step();
        return true;
    } catch (const RegistryError&) {
        return false;
    }
}

void RegistryStore::close() {
    for (const auto& [sql, prepared] : m_prepared) sqlite3_finalize(prepared.stmt);
    m_prepared.clear();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
}

// The path is derived again on every call, so a change of state root closes the old connection and
// opens the new file.
void RegistryStore::open() {
    std::string path;
    try {
        path = (stateRoot() / "registry.db").string();
    } catch (const StateRootError&) {
        throw RegistryError{ERROR_ACCESS_DENIED};  // the reason is on standard error
    }
    // A forked child must not use its parent's connection, nor close it: it is abandoned.
    if (m_db && m_pid != getpid()) {
        m_db = nullptr;
        m_prepared.clear();
    }
    if (m_db && path == m_path) return;
    close();
    // The database holds credentials: owner-only from its first byte, whatever the umask.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw RegistryError{ERROR_CANTOPEN};
    // fchmod also narrows a file that already existed with wider permission bits.
    fchmod(fd, 0600);
    ::close(fd);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        throw RegistryError{ERROR_CANTOPEN};
    }
    m_db = db;
    m_path = path;
    m_pid = getpid();
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    try {
        // WAL lets readers in other processes go on while one process writes.
        exec(db, "PRAGMA journal_mode=WAL");
        // Schema creation and root seeding run in one immediate transaction, so processes that
        // open at once serialize; INSERT OR IGNORE leaves roots that already exist alone.
        exec(db, "BEGIN IMMEDIATE");
        exec(db, kSchema);
        for (std::size_t i = 0; i < std::size(kRoots); ++i) {
            RegistryStatement(db,
                              "INSERT OR IGNORE INTO keys(id, parent, name, path, lpath) "
                              "VALUES(?, 0, ?, ?, ?)")
                .bind(1, static_cast<std::int64_t>(i) + 1)
                .bind(2, kRoots[i].name)
                .bind(3, kRoots[i].name)
                .bind(4, fold(kRoots[i].name))
                .step();
        }
        exec(db, "COMMIT");
    } catch (const RegistryError&) {
        close();
        throw;
    }
}

LONG RegistryStore::read(const std::function<LONG(sqlite3*)>& body) { return run(false, body); }
LONG RegistryStore::write(const std::function<LONG(sqlite3*)>& body) { return run(true, body); }

// Every path returns a code rather than throwing a RegistryError out of the call.
LONG RegistryStore::run(bool write, const std::function<LONG(sqlite3*)>& body) {
    // On the batch's own thread the mutex is already held and a deferred read transaction is open,
    // so the body runs inside it without locking, and writes are refused.
    if (m_batchThread.load() == std::this_thread::get_id()) {
        if (write) return ERROR_CANTWRITE;
        if (m_batchFailure != ERROR_SUCCESS) return m_batchFailure;
        try {
            return body(m_db);
        } catch (const RegistryError& e) {
            return e.code;
        }
    }
    std::lock_guard lock(m_mutex);
    try {
        open();
    } catch (const RegistryError& e) {
        return e.code;
    }
    // A write begins IMMEDIATE to take the write lock up front, so any wait happens here under the
    // busy timeout rather than partway through the body.
    if (!control(write ? "BEGIN IMMEDIATE" : "BEGIN")) return ERROR_CANTWRITE;
    LONG result;
    try {
        result = body(m_db);
    } catch (const RegistryError& e) {
        result = e.code;
    }
    // A failed commit turns success into ERROR_CANTWRITE, and the transaction is then rolled back.
    if (result == ERROR_SUCCESS) {
        if (control("COMMIT")) return result;
        result = ERROR_CANTWRITE;
    }
    control("ROLLBACK");
    return result;
}

// A nested batch on the same thread only counts depth. The outermost batch holds the mutex for its
// whole life. A failure to open or begin is stored and returned by every read inside the batch
// instead of being thrown. Any other exception releases the lock and rethrows.
RegistryReadBatch::RegistryReadBatch() {
    RegistryStore& store = RegistryStore::instance();
    if (store.m_batchThread.load() == std::this_thread::get_id()) {
        ++store.m_batchDepth;
        return;
    }
    store.m_mutex.lock();
    store.m_batchThread = std::this_thread::get_id();
    store.m_batchDepth = 1;
    try {
        store.open();
        store.m_batchFailure = store.control("BEGIN") ? ERROR_SUCCESS : ERROR_CANTWRITE;
    } catch (const RegistryError& e) {
        store.m_batchFailure = e.code;
    } catch (...) {
        store.m_batchThread = std::thread::id();
        store.m_mutex.unlock();
        throw;
    }
}

// Only the outermost batch ends the transaction, and it commits only if the BEGIN succeeded.
// Clearing the thread before unlocking keeps a later call on this thread from running unlocked.
RegistryReadBatch::~RegistryReadBatch() {
    RegistryStore& store = RegistryStore::instance();
    if (--store.m_batchDepth > 0) return;
    if (store.m_batchFailure == ERROR_SUCCESS) store.control("COMMIT");
    store.m_batchThread = std::thread::id();
    store.m_mutex.unlock();
}

}  // namespace orbex::platform
