// The database object: one SQLite connection with open, close, row callback and execute.
// Used for the card table and as the holder of the short-code and resident directories.
//
// Every statement that carries a value from outside (a card number, a type, a text read
// from a datagram, a file name) goes through db_exec_bound, which prepares the statement and
// binds the values, so no value can change what the statement does. `exec` runs fixed texts
// only ("BEGIN", "COMMIT", a count without a condition).
//
// Every connection waits for a lock held by another connection (the card worker's COMMIT,
// the card copy) for up to kDbBusyTimeoutMs instead of failing at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string_view>

struct sqlite3;

using db_callback = int (*)(void* argument, int columns, char** values, char** names);

constexpr int kDbBusyTimeoutMs = 5000;
// Tests: the busy time-out of connections opened from now on (ms); 0 restores the default.
void db_set_busy_timeout(int ms);
int db_busy_timeout();

struct DB_T {
  int (*open)(DB_T* db, const char* path);
  int (*close)(DB_T* db);
  db_callback (*set_callback)(DB_T* db, db_callback callback);
  int (*exec)(DB_T* db, const char* sql, void* argument);
  sqlite3* conn;          // absent while closed
  db_callback callback;   // initially db_print_callback
};

// One value bound to a "?" of a statement, in order.
struct DB_ARG_T {
  enum Kind { INT, TEXT } kind;
  int64_t i;
  std::string_view s;
  DB_ARG_T(int64_t v) : kind(INT), i(v), s() {}                  // NOLINT: implicit on purpose
  DB_ARG_T(int v) : kind(INT), i(v), s() {}                      // NOLINT
  DB_ARG_T(uint32_t v) : kind(INT), i(v), s() {}                 // NOLINT
  DB_ARG_T(std::string_view v) : kind(TEXT), i(0), s(v) {}       // NOLINT
  DB_ARG_T(const char* v) : kind(TEXT), i(0), s(v) {}            // NOLINT
};

// NULL when no memory (tracked block "data base").
DB_T* db_new();
// Closes (with the file-system flush) and frees; NULL is ignored.
void db_delete(DB_T* db);
// 0, or -1: the file system stays read-only (system_quit(1) then reboots the station) or
// SQLite cannot open the file. A missing file is created.
int db_open(DB_T* db, const char* path);
// 0, or -1 when db or its connection is absent. Flushes the file system.
int db_close(DB_T* db);
// The same without the flush (resident directory).
int db_close_nosync(DB_T* db);
db_callback db_set_callback(DB_T* db, db_callback callback);
// SQLite result code (0 success); an error is logged "SQL error: %s\n".
int db_exec(DB_T* db, const char* sql, void* argument);
// Prints each column "%s = %s\n" ("NULL" for a missing value). Returns 0.
int db_print_callback(void* argument, int columns, char** values, char** names);

// Prepares sql, binds args to its "?" in order and steps through the rows, handing each to
// the object's row callback (values as text, NULL for a missing one). SQLite result code:
// 0 when every row was handled; a non-zero callback result stops with SQLITE_ABORT. An error
// is logged "SQL error: %s\n".
int db_exec_bound(DB_T* db, const char* sql, std::initializer_list<DB_ARG_T> args,
                  void* argument);
// One integer from a statement whose first row's first column is a number: 0 and *out, or
// the SQLite result code (SQLITE_DONE when there is no row).
int db_query_int(DB_T* db, const char* sql, std::initializer_list<DB_ARG_T> args,
                 int64_t* out);

// Open connections of the process (never below 0).
int db_open_count();

// Folds the table of the source database into the destination: rows of the source replace
// the destination's rows with the same card number, the destination's other rows stay.
// The table name must be one of the station's tables ("card"); the source must hold a real
// table of that name with the destination's column count. 0, or -1 (no object), -2 (the
// destination cannot be opened), -3 (attach failed), -4 (no such table or copy failed: the
// destination is unchanged), -5 (detach failed).
int db_merge_table(const char* dst_path, const char* src_path, const char* table);
