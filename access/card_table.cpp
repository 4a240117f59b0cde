/*
 * Table-wide work on "card.db": counting cards, bulk deletes, exporting the card-authority file
 * and bulk registration of user cards. Each public function first checks the file system and the
 * file through card_db_usable, opens a connection of its own with the busy time-out, runs its
 * statements through run or a prepared statement, and closes with board_sync. total_card_count is
 * shared: a successful count or a committed registration stores into it, and a count that cannot
 * run returns the stored value. The export removes "card_id_auth.bin" on failure or when no card
 * matches, so no earlier file is left behind.
 */
#include "access/card_table.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "access/card.h"
#include "access/db.h"
#include "board/board.h"
#include "runtime/file_helper.h"
#include "runtime/log.h"
#include "runtime/startup.h"

// Written only after a successful count or a committed bulk registration; readers on other threads
// need no lock.
std::atomic<uint32_t> total_card_count{0};

namespace {

// The file system and "card.db" must be usable before any table-wide change; else the
// station reboots.
bool card_db_usable() {
  // A false return means the caller returns -1 without touching the file.
  if (Check_ReadOnly_Fs() != 0 || Check_File_Access(CARD_DB_PATH) != 0) {
    system_quit(kSystemQuitReboot);
    return false;
  }
  return true;
}

// An open connection to "card.db" (with the busy time-out), or NULL.
sqlite3* open_card_db(const char* fail_text) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(CARD_DB_PATH, &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 hands back a handle holding the error text on most failures, and NULL only
    // when memory ran out. That is why there is a fallback text, and why the handle is closed in
    // either case.
    syslog_printf(fail_text, conn ? sqlite3_errmsg(conn) : "no memory");
    sqlite3_close_v2(conn);
    board_sync();
    return nullptr;
  }
  sqlite3_busy_timeout(conn, db_busy_timeout());
  sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return conn;
}

void close_card_db(sqlite3* conn) {
  sqlite3_close_v2(conn);
  board_sync();
}

// Runs a fixed statement, binding the type when it has a "?". SQLite result code.
int run(sqlite3* conn, const char* sql, int type = -1, int64_t* count = nullptr) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(conn, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK && sqlite3_bind_parameter_count(st) > 0) rc = sqlite3_bind_int(st, 1, type);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && count != nullptr) *count = sqlite3_column_int64(st, 0);
    // SQLITE_ROW and SQLITE_DONE both count as success, so BEGIN, COMMIT, DELETE and counts share
    // this path.
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) syslog_printf("sqlite3_get_table errmsg : %s\r\n", sqlite3_errmsg(conn));
  sqlite3_finalize(st);
  return rc;
}

int delete_cards(const char* sql, int type) {
  if (!card_db_usable()) return -1;
  sqlite3* conn = open_card_db("Can't open database: %s\r\n");
  if (conn == nullptr) return -1;
  debug_printf("You have opened a sqlite3 database \r\n");
  int rc = run(conn, sql, type);
  close_card_db(conn);
  return rc == SQLITE_OK ? 0 : -1;
}

void remove_auth_file() {
  std::error_code ec;
  // With an error_code, remove does not throw. It returns false both when the file is absent and
  // when removal fails, so the second message covers both cases.
  if (std::filesystem::remove(CARD_AUTH_FILE_PATH, ec))
    debug_printf("remove  card_id_auth.bin  success\r\n");
  else
    debug_printf("card_id_auth.bin is not exist!!!\r\n");
  board_sync();
}

}  // namespace

int card_count_by_type(int type) {
  if (!card_db_usable()) return -1;
  sqlite3* conn = open_card_db("open error!!!%s\r\n");
  if (conn != nullptr) {
    int64_t n = 0;
    int rc = type == static_cast<int>(CARD_TYPE_ALL)
                 ? run(conn, "select count(*) from card", -1, &n)
                 : run(conn, "select count(*) from card where type = ?", type, &n);
    if (rc == SQLITE_OK) {
      total_card_count.store(static_cast<uint32_t>(n));
      debug_printf("total_card_count = %d\r\n", static_cast<int>(n));
      debug_printf("All_card_sum = %u\r\n", static_cast<uint32_t>(n));
    }
    close_card_db(conn);
  }
  // When the connection or statement fails, this is the count stored earlier.
  return static_cast<int>(total_card_count.load());
}

int delete_all_card() { return delete_cards("DELETE FROM card", -1); }

int delete_all_type_card(int type) {
  print_timestamp("delete_all_type_card:");
  int rc = delete_cards("DELETE FROM card WHERE type = ?", type);
  print_timestamp("delete_all_type_card end:");
  return rc;
}

int export_card_id_auth(int type) {
  if (!card_db_usable()) return -1;
  sqlite3* conn = open_card_db("Can't open database: %s\r\n");
  if (conn == nullptr) {
    remove_auth_file();
    return -1;
  }
  debug_printf("sql ------->select ID,AUTH from card where type = %d\r\n", type);
  // The count and the rows come from one read transaction, so a card added meanwhile is
  // either in both or in neither.
  std::vector<uint8_t> buf;
  int64_t n = 0;
  // A plain BEGIN defers the read lock to the first select, and both selects then share one
  // snapshot.
  int rc = run(conn, "BEGIN");
  if (rc == SQLITE_OK) rc = run(conn, "select count(*) from card where type = ?", type, &n);
  sqlite3_stmt* st = nullptr;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(conn, "select ID,AUTH from card where type = ?", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(st, 1, type);
  if (rc == SQLITE_OK) {
    buf.reserve(static_cast<size_t>(n) * kCardAuthRecSize);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // Rows beyond the counted n are stepped over but not stored. With n = 2 and 13-byte records,
      // the buffer stops at 26 bytes.
      if (buf.size() >= static_cast<size_t>(n) * kCardAuthRecSize) continue;
      CARD_AUTH_REC_T rec;
      card_number_put(static_cast<uint32_t>(sqlite3_column_int64(st, 0)), rec.number);
      char auth[20] = {};
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      // Copying at most 19 bytes keeps a terminating zero. The first character of the stored text
      // is not passed to auth_decode.
      if (text != nullptr) std::strncpy(auth, text, sizeof auth - 1);
      auth_decode(auth + 1, rec.floors);
      const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
      buf.insert(buf.end(), bytes, bytes + sizeof rec);
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) syslog_printf("exec error : %s\r\n", sqlite3_errmsg(conn));
  sqlite3_finalize(st);
  // Runs on failure too, ending the read transaction begun above.
  run(conn, "COMMIT");
  close_card_db(conn);
  if (rc != SQLITE_OK) {
    remove_auth_file();
    return -1;
  }
  debug_printf("my_mem.size=%d,my_mem.idx=%d\r\n", static_cast<int>(n * kCardAuthRecSize),
               static_cast<int>(buf.size()));
  // A type with no cards leaves no file rather than an empty one.
  if (buf.empty()) {
    remove_auth_file();
    return 0;
  }
  int w = Write_BinaryFile(CARD_AUTH_FILE_PATH, buf.data(), static_cast<long>(buf.size()), "wb");
  if (w != 0) {
    syslog_printf("card_id_auth.bin write error %d\r\n", w);
    remove_auth_file();
    return -1;
  }
  debug_printf("exec success\r\n");
  board_sync();
  return 0;
}

int register_all_user_cards() {
  constexpr uint32_t kLastNumber = 19997;
  if (!card_db_usable()) return -1;
  sqlite3* conn = open_card_db("Can't open database: %s\r\n");
  if (conn == nullptr) return -1;
  // The row every new card gets; only its number changes.
  CARD_T* proto = card_new(0, CARD_TYPE_USER, 0, 9999, 0);
  if (proto == nullptr) {
    close_card_db(conn);
    return -1;
  }
  const CARD_TABLE_T& t = proto->table;
  char reg[11], exp[11];
  date_time_to_str(t.reg_time, reg);
  date_time_to_str(t.exp_time, exp);
  int64_t stored = 0;
  int added = 0;
  sqlite3_stmt* ins = nullptr;
  // IMMEDIATE takes the write lock at once, waiting up to the busy time. No other writer can
  // change the count between the select and the inserts.
  int rc = run(conn, "BEGIN IMMEDIATE");
  const bool began = rc == SQLITE_OK;
  if (rc == SQLITE_OK) rc = run(conn, "select count(*) from card", -1, &stored);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(conn,
                            "INSERT INTO card SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 "
                            "WHERE NOT EXISTS (SELECT 1 FROM card WHERE ID = ?1)",
                            -1, &ins, nullptr);
  if (rc == SQLITE_OK) {
    // Columns 2 to 9 are bound once. sqlite3_reset keeps bindings, so only the ID is rebound on
    // each pass.
    sqlite3_bind_int64(ins, 2, t.type);
    sqlite3_bind_text(ins, 3, t.type_name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, t.owner, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 5, t.floor);
    sqlite3_bind_text(ins, 6, t.auth, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 7, reg, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 8, exp, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 9, t.note, -1, SQLITE_TRANSIENT);
  }
  // Stops at the first failure, after the last number, or once stored reaches kCardMax. A table
  // already at kCardMax adds nothing.
  for (uint32_t n = 0; rc == SQLITE_OK && n <= kLastNumber && stored < kCardMax; ++n) {
    sqlite3_bind_int64(ins, 1, n);
    rc = sqlite3_step(ins);
    if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
      if (sqlite3_changes(conn) > 0) {
        ++stored;
        ++added;
      }
    }
    sqlite3_reset(ins);
  }
  if (rc != SQLITE_OK) syslog_printf("register_all_user_cards: %s\r\n", sqlite3_errmsg(conn));
  sqlite3_finalize(ins);
  if (rc == SQLITE_OK) rc = run(conn, "COMMIT");
  // A failed COMMIT also rolls back. Without a successful BEGIN there is nothing to roll back.
  if (rc != SQLITE_OK && began) run(conn, "ROLLBACK");
  card_delete(proto);
  close_card_db(conn);
  if (rc != SQLITE_OK) return -1;
  // stored is the earlier count plus the cards just added.
  total_card_count.store(static_cast<uint32_t>(stored));
  debug_printf("register_all_user_cards: %d cards added\r\n", added);
  return added;
}
