// The registry's SQLite database under the state root: one connection per process, reopened when
// the root changes (tests give each case its own). Every registry call is one transaction run
// under the store's lock, so a write is committed and visible to other processes when it returns.
// The connection keeps its statements prepared: the calls run the same few again and again, and
// preparing one cost more than running it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win32/base.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orbex::platform {

// One prepared statement, taken from the store's connection (prepared there once) and given back
// reset on destruction. Made only inside the store's transactions, under its lock.
class RegistryStatement {
public:
    RegistryStatement(sqlite3* db, const char* sql);
    ~RegistryStatement();
    RegistryStatement(const RegistryStatement&) = delete;
    RegistryStatement& operator=(const RegistryStatement&) = delete;

    RegistryStatement& bind(int index, std::int64_t value);
    RegistryStatement& bind(int index, std::string_view text);
    RegistryStatement& bindBlob(int index, const void* data, std::size_t size);
    bool step();  // true while a row is available; throws RegistryError on failure
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::vector<BYTE> blob(int column) const;

private:
    sqlite3_stmt* m_stmt;
};

// A database failure, carried out of a transaction as the Windows code the call returns.
struct RegistryError {
    LONG code;
};

// A key as the store knows it: its row id (never reused, so a handle to a deleted key stays
// deleted even when a key of the same name is made again) and its full path, e.g.
// "HKEY_LOCAL_MACHINE\SOFTWARE\Corvisan".
struct RegistryKeyRow {
    std::int64_t id = 0;
    std::string path;
};

class RegistryStore {
public:
    static RegistryStore& instance();

    // Runs body inside one transaction (write: taking the write lock up front) and returns its
    // result, or the Windows code of the database failure that rolled it back.
    LONG read(const std::function<LONG(sqlite3*)>& body);
    LONG write(const std::function<LONG(sqlite3*)>& body);

    // Fixed row ids of the predefined roots; 0 for a handle that is not one of them.
    static std::int64_t rootId(HANDLE key);
    static const char* rootName(std::int64_t id);

    // Lower-cased form of a path or name, the form in which names are compared.
    static std::string fold(std::string_view utf8);

private:
    friend class RegistryStatement;
    friend class RegistryReadBatch;

    // A statement kept for the connection's life, and whether a RegistryStatement holds it.
    struct Prepared {
        sqlite3_stmt* stmt;
        bool taken;
    };

    LONG run(bool write, const std::function<LONG(sqlite3*)>& body);
    void open();
    void close();
    // The statement of that text, ready to bind; one prepared anew when the kept one is taken (a
    // statement run while another of the same text still steps) or db is not the connection.
    sqlite3_stmt* take(sqlite3* db, const char* sql);
    // Resets a statement for its next use, or finalizes one that is not kept.
    void giveBack(sqlite3_stmt* stmt);
    // Runs BEGIN, COMMIT or ROLLBACK; false when it failed.
    bool control(const char* sql);

    std::mutex m_mutex;
    // The thread whose read batch holds the lock and an open transaction, how deeply its batches
    // nest, and the code of a batch whose transaction could not begin.
    std::atomic<std::thread::id> m_batchThread{};
    int m_batchDepth = 0;
    LONG m_batchFailure = 0;
    // Keyed by their text, which each statement holds.
    std::unordered_map<std::string_view, Prepared> m_prepared;
    sqlite3* m_db = nullptr;
    std::string m_path;
    int m_pid = 0;
};

// Runs the registry reads that the calling thread makes while it lives in one transaction: a
// record of several values costs one transaction instead of one per value, and its values come
// from one moment. Batches nest; nothing may write through the registry inside one (a write
// fails with ERROR_CANTWRITE), nor fork. Other threads wait for the batch to end.
class RegistryReadBatch {
public:
    RegistryReadBatch();
    ~RegistryReadBatch();
    RegistryReadBatch(const RegistryReadBatch&) = delete;
    RegistryReadBatch& operator=(const RegistryReadBatch&) = delete;
};

}  // namespace orbex::platform
