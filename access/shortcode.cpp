// The short-code object, its table operations, the last results and the list import.
//
// Every statement carries its values as bound parameters. The import replaces the table in
// one transaction: a list that cannot be read, holds no row, or has a bad line leaves the old
// table as it was.
#include "access/shortcode.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "board/board.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace {

// Last results: written by the worker, read by the screens from the window thread.
std::atomic<int> g_unit_code{0};
// Building, unit, room and no of the row last found by a short code; shortcode_room_string,
// shortcode_addr_string and shortcode_addr_bcd format these. A query that finds no row leaves the
// old values in place, so callers must check me->found before reading them.
std::atomic<int> g_last_building{0};
std::atomic<int> g_last_unit{0};
std::atomic<int> g_last_room{0};
std::atomic<int> g_last_no{0};
// The short code last found by select_shortode_by_addr, read through shortcode_get_by_addr.
std::atomic<int> g_last_code{0};

// Reads column i as an integer. A column past n, an SQL NULL, and any text atoi cannot read all
// give 0.
int col(char** values, int i, int n) { return (i < n && values[i]) ? std::atoi(values[i]) : 0; }

// Row callback of select_addr_by_shortcode. The statement binds its limit to 1, so it runs at most
// once per query. It marks me->found and stores the four columns. Returning 0 lets the statement
// finish normally.
int addr_by_shortcode_callback(void* arg, int n, char** values, char**) {
  auto* me = static_cast<SHORTCODE_T*>(arg);
  me->found = 1;
  g_last_building = col(values, 0, n);
  g_last_unit = col(values, 1, n);
  g_last_room = col(values, 2, n);
  g_last_no = col(values, 3, n);
  for (int i = 0; i < n && i < 4; ++i) debug_printf("normal_addr[%d] = %d\r\n", i, col(values, i, n));
  return 0;
}

// Row callback of select_shortode_by_addr. It marks the row as found and keeps its short code.
int shortcode_by_addr_callback(void* arg, int n, char** values, char**) {
  static_cast<SHORTCODE_T*>(arg)->found = 1;
  g_last_code = col(values, 0, n);
  return 0;
}

// Row callback of select_shortcode_by_unit. It keeps the short code of the first row of that
// building and unit.
int unit_callback(void* arg, int n, char** values, char**) {
  static_cast<SHORTCODE_T*>(arg)->found = 1;
  g_unit_code = col(values, 0, n);
  return 0;
}

// Runs one statement with bound values and passes me as the callback argument, which the row
// callbacks cast back.
int shortcode_exec(SHORTCODE_T* me, const char* sql, std::initializer_list<DB_ARG_T> args,
                   db_callback callback) {
  if (me == nullptr || me->db == nullptr) {
    debug_printf("me->db is NULL..\r");
    return -1;
  }
  // The callback is installed only for this statement. The previous callback is put back
  // afterwards, so a later statement cannot reach a stale callback.
  db_callback old = db_set_callback(me->db, callback);
  int rc = db_exec_bound(me->db, sql, args, me);
  db_set_callback(me->db, old);
  if (rc != SQLITE_OK) {
    syslog_printf("exec sql wrong.\r\n");
    debug_printf("exec db failed..\r");
    // On an SQL error the connection is closed. Further operations on me fail until shortcode_open
    // is called again.
    db_close(me->db);
    return -1;
  }
  return 0;
}

int addr_by_shortcode_op(SHORTCODE_T* me, const char* path) {
  if (me == nullptr || me->db == nullptr) {
    debug_printf("me->db is NULL..\r");
    return -1;
  }
  if (shortcode_open(me, path) != 0) {
    debug_printf("open db failed..\r");
    return -1;
  }
  int rc = select_addr_by_shortcode(me);
  // The connection is checked first because shortcode_exec has already closed it when the query
  // failed.
  if (me->db->conn) db_close(me->db);
  return rc;
}
// Placeholder for op2 to op4.
int nothing(SHORTCODE_T*) { return 0; }

// Accepts only a non-empty string of decimal digits whose value is at most max. It stops as soon
// as the value passes max, so the long never overflows. For "100" with max 99, the value runs 1,
// 10, 100 and is refused. Signs and spaces are refused too. out is written only on success.
bool in_range(const char* field, long max, long* out) {
  if (field == nullptr || *field == '\0') return false;
  long v = 0;
  for (const char* p = field; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

}  // namespace

// The database object is created here but not opened; shortcode_open must follow before any table
// operation.
SHORTCODE_T* shortcode_new(int building, int unit, int room, int no, int shortcode) {
  auto* me = static_cast<SHORTCODE_T*>(mem_new("shortcode", sizeof(SHORTCODE_T)));
  if (me == nullptr) {
    debug_printf("shortcode_new failed!\r");
    return nullptr;
  }
  // Zeroing the block leaves found at 0 and every pointer null before the fields are set.
  std::memset(me, 0, sizeof *me);
  me->db = db_new();
  if (me->db == nullptr) {
    debug_printf("shortcode_init error\r");
    mem_free(me);
    return nullptr;
  }
  me->table = SHORTCODE_ROW_T{building, unit, room, no, shortcode};
  me->addr_by_shortcode = addr_by_shortcode_op;
  me->op2 = nothing;
  me->op3 = nothing;
  me->op4 = nothing;
  return me;
}

// Frees the database object and the block. It returns -1 only for a null object.
int shortcode_delete(SHORTCODE_T* me) {
  if (me == nullptr) return -1;
  if (me->db == nullptr)
    debug_printf("error.\r");
  else
    db_delete(me->db);
  mem_free(me);
  return 0;
}

int shortcode_open(SHORTCODE_T* me, const char* path) {
  if (me == nullptr || me->db == nullptr) return -1;
  // The table comes with the resources or an import; an empty file made here would only
  // hide that it is missing.
  std::error_code ec;
  // The error_code overload does not throw. An unreadable path counts as no file and gives -1.
  if (!std::filesystem::is_regular_file(board_path(path), ec)) return -1;
  return db_open(me->db, board_path(path).c_str());
}

// Clearing found first matters because only the row callback sets it. Without the reset, a miss
// would look like the previous hit.
int select_addr_by_shortcode(SHORTCODE_T* me) {
  me->found = 0;
  return shortcode_exec(me,
                        "select building,unit,room,no from main where shortcode=? limit ?",
                        {me->table.shortcode, 1}, addr_by_shortcode_callback);
}

int select_shortode_by_addr(SHORTCODE_T* me) {
  me->found = 0;
  debug_printf("select_shortode_by_addr sql->building=%d unit=%d room=%d\r\n",
               me->table.building, me->table.unit, me->table.room);
  return shortcode_exec(
      me, "select shortcode from main where building=? and unit=? and room = ? limit ?",
      {me->table.building, me->table.unit, me->table.room, 1}, shortcode_by_addr_callback);
}

// g_unit_code is also cleared, so a building and unit with no row read back as 0 rather than a
// previous code.
int select_shortcode_by_unit(SHORTCODE_T* me) {
  me->found = 0;
  g_unit_code = 0;
  return shortcode_exec(me, "select shortcode from main where building=? and unit=? limit ?",
                        {me->table.building, me->table.unit, 1}, unit_callback);
}

// The values follow the column order of main: building, unit, room, no, shortcode. No row callback
// is needed.
int shortcode_insert(SHORTCODE_T* me) {
  me->found = 0;
  return shortcode_exec(me, "insert into main values(?,?,?,?,?)",
                        {me->table.building, me->table.unit, me->table.room, me->table.no,
                         me->table.shortcode},
                        nullptr);
}

int shortcode_get_by_unit() { return g_unit_code.load(); }
int shortcode_get_by_addr() { return g_last_code.load(); }

void shortcode_room_string(char* out, size_t size) {
  std::snprintf(out, size, "%d", g_last_room.load());
}
// Building as two digits, unit as written, room as four digits. For example, building 3, unit 1,
// room 502 give "0310502".
void shortcode_addr_string(char* out, size_t size) {
  std::snprintf(out, size, "%02d%d%04d", g_last_building.load(), g_last_unit.load(),
                g_last_room.load());
}
void shortcode_addr_bcd(uint8_t out[6]) {
  // Keeps only the last two decimal digits: 23 gives 0x23, and so does 123.
  auto bcd = [](int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
  const int room = g_last_room.load();
  out[0] = 'a';
  out[1] = bcd(g_last_building.load());
  out[2] = bcd(g_last_unit.load());
  // The room is split into hundreds and the rest. Room 1205 gives 0x12 in out[3] and 0x05 in
  // out[4].
  out[3] = bcd(room / 100);
  out[4] = bcd(room % 100);
  out[5] = bcd(g_last_no.load());
}

void shortcode_reset() {
  g_unit_code = 0;
  g_last_building = g_last_unit = g_last_room = g_last_no = 0;
  g_last_code = 0;
}

// ---- the list import --------------------------------------------------------------------------

int shortcode_parse_line(const char* line, SHORTCODE_ROW_T* row) {
  size_t len = std::strlen(line);
  // The line ending is no part of the fields; a reader on another system may leave a CR.
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
  if (len > static_cast<size_t>(kCornetLineMax)) {
    syslog_printf("cornet line of %zu characters, at most %d: list refused\r\n", len,
                  kCornetLineMax);
    return -1;
  }
  // len is at most kCornetLineMax here, so the copy and its terminator fit.
  char buf[kCornetLineMax + 1];
  std::memcpy(buf, line, len);
  buf[len] = '\0';
  char* fields[5] = {};
  int n = 0;
  char* save = nullptr;
  // strtok_r merges runs of '#', so "1##2" yields two fields. At most five fields are collected; a
  // fifth one makes n equal to 5, and the line is refused below.
  for (char* f = strtok_r(buf, "#", &save); f && n < 5; f = strtok_r(nullptr, "#", &save))
    fields[n++] = f;
  // An empty or blank line counts as the end of the list, the same as fewer than four fields.
  if (n == 0) return 0;
  if (n == 1) {
    debug_printf("unit is NULL?\r");
    return 0;
  }
  if (n < 4) return 0;
  // Building, unit and room become BCD bytes of an address code; a short code has at most
  // eight digits.
  long b, u, r, c;
  // Allowed ranges are building 0-99, unit 0-99, room 0-9999 and short code 0-99999999.
  if (n > 4 || !in_range(fields[0], 99, &b) || !in_range(fields[1], 99, &u) ||
      !in_range(fields[2], 9999, &r) || !in_range(fields[3], 99999999, &c)) {
    syslog_printf("cornet line \"%s\" is not building#unit#room#shortcode: list refused\r\n",
                  line);
    return -1;
  }
  *row = SHORTCODE_ROW_T{static_cast<int32_t>(b), static_cast<int32_t>(u),
                         static_cast<int32_t>(r), 1, static_cast<int32_t>(c)};
  return 1;
}

int shortcode_import(const char* db_path, const char* list_path) {
  // An unreadable list returns 0 before the database is touched.
  FILE* f = std::fopen(board_path(list_path).c_str(), "r");
  if (f == nullptr) {
    syslog_printf("fopen failed:%s\r\n", std::strerror(errno));
    return 0;
  }
  SHORTCODE_T* me = shortcode_new(0, 0, 0, 1, 0);
  // shortcode_delete accepts a null object, so one cleanup path serves both failures. The import
  // needs an existing short_addr.db, because shortcode_open never creates one.
  if (me == nullptr || shortcode_open(me, db_path) != 0) {
    debug_printf("open short_addr.db failed.\r");
    std::fclose(f);
    shortcode_delete(me);
    return 0;
  }
  DB_T* db = me->db;
  // BEGIN comes before the delete, so a rollback brings back the rows just removed.
  bool ok = db_exec(db, "BEGIN", nullptr) == SQLITE_OK &&
            db_exec(db, "delete from main", nullptr) == SQLITE_OK;
  int rows = 0;
  char line[256];
  while (ok && std::fgets(line, sizeof line, f) != nullptr) {
    // A line longer than the buffer arrives in pieces: the first piece already fails.
    SHORTCODE_ROW_T row{};
    int rc = shortcode_parse_line(line, &row);
    // An end-of-list line stops reading but keeps ok. With three rows, a blank line and two more
    // rows, only the first three are committed.
    if (rc == 0) break;
    if (rc < 0) {
      ok = false;
      break;
    }
    me->table = row;
    // A failed insert has already closed the connection in shortcode_exec. db->conn is then false,
    // so neither COMMIT nor ROLLBACK is sent.
    if (shortcode_insert(me) != 0) {
      debug_printf("insert failed ..\r");
      ok = false;
      break;
    }
    ++rows;
  }
  std::fclose(f);
  // A commit needs no failure, at least one row and a connection still open.
  if (ok && rows > 0 && db->conn && db_exec(db, "COMMIT", nullptr) == SQLITE_OK) {
    shortcode_delete(me);
    return 1;
  }
  if (db->conn) db_exec(db, "ROLLBACK", nullptr);
  syslog_printf("short-code list not imported (%d rows read): the old table stays\r\n", rows);
  shortcode_delete(me);
  return 0;
}

// ---- restore ----------------------------------------------------------------------------------

void shortcode_db_restore() {
  const std::string db = board_path(kShortAddrDb);
  const std::string bak = board_path(kShortAddrBak);
  std::error_code ec;
  // An existing database is never overwritten by its backup.
  if (std::filesystem::exists(db, ec)) return;
  const std::string tmp = db + ".restore";
  debug_printf("cmd ->restore %s from %s\r\n", kShortAddrDb, kShortAddrBak);
  // A copy left from an earlier attempt is removed first, because copy_file with default options
  // fails when the target exists.
  std::filesystem::remove(tmp, ec);
  if (!std::filesystem::copy_file(bak, tmp, ec)) {
    syslog_printf("short_addr.db not restored: %s\r\n", ec.message().c_str());
    return;
  }
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  // The copy is flushed to storage before it gets the real name. Otherwise short_addr.db could
  // name a file that was only partly written.
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // A link never replaces a database that appeared meanwhile, as a rename would.
  bool restored = synced && ::link(tmp.c_str(), db.c_str()) == 0;
  // errno here comes from the failed open, fsync or link.
  if (!restored) syslog_printf("short_addr.db not restored: %s\r\n", std::strerror(errno));
  // After a successful link, short_addr.db still names the file; only the temporary name goes
  // away.
  std::filesystem::remove(tmp, ec);
  board_sync();
  if (restored) {
    // A restored table has its unit code loaded on the worker, just as shortcode_db_check does for
    // a table that is already present.
    const SHORTCODE_MSG_T req = shortcode_msg_make(SHORTCODE_UNIT_LOAD);
    shortcode_send_msg(1, &req);
  }
}
