/*
 * Wraps one SQLite connection per DB_T object. db_new fills the function pointers and the default
 * row callback. db_open opens or creates the file with the shared busy time-out and schema limits,
 * and db_exec, db_exec_bound and db_query_int run statements, with rows going to the object's
 * callback. A process-wide counter is raised by db_open and lowered by close_conn. db_merge_table
 * opens the destination, attaches the source as NEW_DB, checks the source table, copies its rows
 * in one transaction, then detaches and frees the object.
 */
#include "access/db.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "runtime/file_helper.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/startup.h"

namespace {

// Connections opened by db_open and not yet closed; close_conn never takes it below 0.
std::atomic<int> g_open_count{0};
// Busy time-out set by db_set_busy_timeout; db_busy_timeout turns 0 or any negative value into
// kDbBusyTimeoutMs.
std::atomic<int> g_busy_ms{0};

// The tables another database may be merged into: a table name is never taken from
// outside as text of a statement.
constexpr const char* kMergeTables[] = {"card"};

// Parameters are numbered from 1, as SQLite numbers them. Text is bound with SQLITE_TRANSIENT, so
// SQLite copies it and the string_view need not outlive the call. The first failing bind ends the
// loop with its code; for example, more arguments than "?" gives SQLITE_RANGE.
int bind_all(sqlite3_stmt* st, std::initializer_list<DB_ARG_T> args) {
  int i = 1;
  for (const DB_ARG_T& a : args) {
    int rc = a.kind == DB_ARG_T::INT
                 ? sqlite3_bind_int64(st, i, a.i)
                 : sqlite3_bind_text(st, i, a.s.data(), static_cast<int>(a.s.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return rc;
    ++i;
  }
  return SQLITE_OK;
}

void log_error(sqlite3* conn) { syslog_printf("SQL error: %s\n", sqlite3_errmsg(conn)); }

// Returns -1 without touching the counter when nothing is open. The compare-exchange loop lowers
// the counter only while it is above 0, so a close with no counted open is logged instead of going
// negative.
int close_conn(DB_T* db, bool flush) {
  if (db == nullptr || db->conn == nullptr) return -1;
  sqlite3_close_v2(db->conn);
  db->conn = nullptr;
  int open = g_open_count.load();
  while (open > 0 && !g_open_count.compare_exchange_weak(open, open - 1)) {
  }
  if (open <= 0) debug_printf("db_close: no open connection counted\r\n");
  if (flush) board_sync();
  return 0;
}

}  // namespace

void db_set_busy_timeout(int ms) { g_busy_ms.store(ms); }
int db_busy_timeout() {
  int ms = g_busy_ms.load();
  return ms > 0 ? ms : kDbBusyTimeoutMs;
}

DB_T* db_new() {
  auto* db = static_cast<DB_T*>(mem_new("data base", sizeof(DB_T)));
  if (db == nullptr) return nullptr;
  db->open = db_open;
  db->close = db_close;
  db->set_callback = db_set_callback;
  db->exec = db_exec;
  db->conn = nullptr;
  db->callback = db_print_callback;
  return db;
}

void db_delete(DB_T* db) {
  if (db == nullptr) return;
  if (db->conn != nullptr) db_close(db);
  mem_free(db);
}

int db_open(DB_T* db, const char* path) {
  if (db == nullptr || path == nullptr) return -1;
  debug_printf("db_open:file=%s\r\n", path);
  // A read-only file system asks for a reboot and refuses the open rather than letting SQLite fail
  // later on writes.
  if (Check_ReadOnly_Fs() != 0) {
    system_quit(kSystemQuitReboot);
    return -1;
  }
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(path, &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    syslog_printf("Can't open database: %s\n", conn ? sqlite3_errmsg(conn) : "no memory");
    // A failed open may still hand back a handle that must be closed; closing a null handle does
    // nothing.
    sqlite3_close_v2(conn);
    board_sync();
    return -1;
  }
  // Read at open time, so a new busy time-out only affects connections opened after it is set.
  sqlite3_busy_timeout(conn, db_busy_timeout());
  // Databases arrive from other stations: their schema may run nothing but plain SQL.
  sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  db->conn = conn;
  // Counted only after a successful open, so each count matches one close_conn.
  g_open_count.fetch_add(1);
  return 0;
}

int db_close(DB_T* db) { return close_conn(db, true); }
int db_close_nosync(DB_T* db) { return close_conn(db, false); }

db_callback db_set_callback(DB_T* db, db_callback callback) {
  db_callback old = db->callback;
  db->callback = callback;
  return old;
}

int db_exec(DB_T* db, const char* sql, void* argument) {
  if (db == nullptr || db->conn == nullptr) return SQLITE_MISUSE;
  char* err = nullptr;
  int rc = sqlite3_exec(db->conn, sql, db->callback, argument, &err);
  if (rc != SQLITE_OK) {
    syslog_printf("SQL error: %s\n", err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
  }
  return rc;
}

int db_print_callback(void*, int columns, char** values, char** names) {
  for (int i = 0; i < columns; ++i)
    debug_printf("%s = %s\n", names[i], values[i] ? values[i] : "NULL");
  return 0;
}

int db_exec_bound(DB_T* db, const char* sql, std::initializer_list<DB_ARG_T> args,
                  void* argument) {
  if (db == nullptr || db->conn == nullptr) return SQLITE_MISUSE;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db->conn, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = bind_all(st, args);
  if (rc != SQLITE_OK) {
    log_error(db->conn);
    sqlite3_finalize(st);
    return rc;
  }
  const int columns = sqlite3_column_count(st);
  constexpr int kMaxColumns = 32;
  char* values[kMaxColumns];
  char* names[kMaxColumns];
  // At most 32 columns reach the callback; a wider result is cut to its first 32.
  const int n = columns < kMaxColumns ? columns : kMaxColumns;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // Without a callback the rows are still stepped through, so the statement runs to its end.
    if (db->callback == nullptr) continue;
    for (int i = 0; i < n; ++i) {
      values[i] = const_cast<char*>(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      names[i] = const_cast<char*>(sqlite3_column_name(st, i));
    }
    if (db->callback(argument, n, values, names) != 0) {
      rc = SQLITE_ABORT;
      break;
    }
  }
  // SQLITE_DONE after the last row is the normal end and counts as success.
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  if (rc != SQLITE_OK) log_error(db->conn);
  sqlite3_finalize(st);
  return rc;
}

int db_query_int(DB_T* db, const char* sql, std::initializer_list<DB_ARG_T> args,
                 int64_t* out) {
  if (db == nullptr || db->conn == nullptr) return SQLITE_MISUSE;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db->conn, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = bind_all(st, args);
  if (rc == SQLITE_OK) {
    // Only the first row is read. With no row the result is SQLITE_DONE, which is not logged, and
    // *out keeps its earlier value.
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      *out = sqlite3_column_int64(st, 0);
      rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE) log_error(db->conn);
  sqlite3_finalize(st);
  return rc;
}

int db_open_count() { return g_open_count.load(); }

// The pointer stored in kMergeTables, not the caller's string, is what later goes into the
// statement text.
int db_merge_table(const char* dst_path, const char* src_path, const char* table) {
  const char* name = nullptr;
  for (const char* t : kMergeTables)
    if (table != nullptr && std::strcmp(t, table) == 0) name = t;
  DB_T* db = db_new();
  if (db == nullptr) return -1;
  debug_printf("0.open dst db file:'%s'\r\n", dst_path);
  int rc = db_open(db, dst_path);
  if (rc != 0) {
    debug_printf("open failed(%d)\r\n", rc);
    db_delete(db);
    return -2;
  }
  db_set_callback(db, nullptr);
  debug_printf("1.ATTACH DATABASE '%s' as NEW_DB\r\n", src_path);
  // The file name is bound as a value, so quotes in it cannot change the ATTACH.
  if (db_exec_bound(db, "ATTACH DATABASE ? AS NEW_DB", {src_path}, nullptr) != SQLITE_OK) {
    debug_printf("1.ATTACH [FAIL]\r\n");
    db_delete(db);
    return -3;
  }
  debug_printf("1.ATTACH DATABASE '%s' as NEW_DB [OK]\r\n", src_path);
  debug_printf("2. replace\r\n");
  int result = 0;
  // An unknown table still goes on to the detach, so the attachment is undone before -4 is
  // returned.
  if (name == nullptr) {
    debug_printf("2.REPLACE [FAIL]: %s is not a table of the station\r\n",
                 table ? table : "(none)");
    result = -4;
  }
  // The source must hold a real table (not a view or anything else named so) with the
  // destination's columns: a row of another shape would land in the wrong columns.
  int64_t tables = 0, src_cols = 0, dst_cols = -1;
  // Exactly one real table of that name must exist, and its column count must equal the
  // destination's. For example, a source of 8 columns against 9 is refused. dst_cols stays -1 in
  // the log when its query fails.
  if (result == 0) {
    if (db_query_int(db,
                     "SELECT count(*) FROM NEW_DB.sqlite_master WHERE type = 'table' AND "
                     "name = ?",
                     {name}, &tables) != SQLITE_OK ||
        tables != 1 ||
        db_query_int(db, "SELECT count(*) FROM pragma_table_info(?, 'NEW_DB')", {name},
                     &src_cols) != SQLITE_OK ||
        db_query_int(db, "SELECT count(*) FROM pragma_table_info(?, 'main')", {name},
                     &dst_cols) != SQLITE_OK ||
        src_cols != dst_cols) {
      debug_printf("2.REPLACE [FAIL]: no table %s of %lld columns in the source\r\n", name,
                   static_cast<long long>(dst_cols));
      result = -4;
    }
  }
  if (result == 0) {
    // SELECT * fills the destination's columns by position, which is why the column counts had to
    // match. REPLACE removes any destination row that conflicts on a unique key before inserting.
    const std::string copy =
        std::string("REPLACE INTO main.") + name + " SELECT * FROM NEW_DB." + name;
    if (db_exec(db, "BEGIN", nullptr) != SQLITE_OK) {
      result = -4;
    } else if (db_exec_bound(db, copy.c_str(), {}, nullptr) != SQLITE_OK ||
               db_exec(db, "COMMIT", nullptr) != SQLITE_OK) {
      // A failed copy or COMMIT is rolled back, leaving the destination as it was.
      db_exec(db, "ROLLBACK", nullptr);
      result = -4;
    }
    if (result == 0)
      debug_printf("2.REPLACE into %s from NEW_DB.%s  [OK]\r\n", name, name);
    else
      debug_printf("2.REPLACE [FAIL]\r\n");
  }
  debug_printf("3. detach src database file(using alias)\r\n");
  if (db_exec(db, "DETACH DATABASE NEW_DB", nullptr) != SQLITE_OK) {
    debug_printf("DETACH  DATABASE NEW_DB [FAIL]\r\n");
    // A detach failure becomes -5 only when the merge itself succeeded; an earlier error keeps its
    // own code.
    if (result == 0) result = -5;
  } else {
    debug_printf("DETACH  DATABASE NEW_DB OK\r\n");
  }
  db_delete(db);
  return result;
}
