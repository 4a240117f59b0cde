// The resident object and the whole-table operations of resident.db.
#include "access/resident.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "board/board.h"
#include "runtime/file_helper.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/startup.h"

namespace {

// Each statement takes the name first and the room second, in the order run_open binds them. The
// insert relies on the table's column order being Name, RoomNumber.
constexpr const char* kSelect = "select * from resident where Name=? and RoomNumber=?";
constexpr const char* kInsert = "insert into resident values(?,?)";
constexpr const char* kRemove = "delete from resident where Name=? and RoomNumber=?";

// snprintf cuts the text to size - 1 bytes and always ends it with a NUL. A null src gives an
// empty text.
void copy_text(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

// Called once for each result row. Any row sets found, so a select that matches nothing leaves
// found at 0. Returning 0 lets the exec go on to further rows.
int found_callback(void* argument, int columns, char** values, char** names) {
  for (int i = 0; i < columns; ++i)
    debug_printf("%s = %s\n", names[i], values[i] ? values[i] : "NULL");
  static_cast<RESIDENT_T*>(argument)->found = 1;
  return 0;
}

// Runs sql on the database that is already open in me->db, binding name and room, with
// found_callback receiving me. found is cleared first so an earlier call's result cannot show
// through.
int run_open(RESIDENT_T* me, const char* sql) {
  if (me == nullptr || me->db == nullptr) {
    debug_printf("me->db is NULL..\r");
    return -1;
  }
  me->found = 0;
  db_set_callback(me->db, found_callback);
  if (db_exec_bound(me->db, sql, {me->name, me->room}, me) != SQLITE_OK) {
    debug_printf("exec db failed..\r");
    return -1;
  }
  return 0;
}

// Closes without a sync whatever the statement returned. When the open fails, the function returns
// before any close.
int run_file(RESIDENT_T* me, const char* path, const char* sql) {
  if (me == nullptr || me->db == nullptr) {
    debug_printf("me->db is NULL..\r");
    return -1;
  }
  if (resident_db_open(me->db, path) != 0) {
    debug_printf("open db failed..\r");
    return -1;
  }
  int rc = run_open(me, sql);
  db_close_nosync(me->db);
  return rc;
}

int op_select(RESIDENT_T* me, const char* path) { return run_file(me, path, kSelect); }
int op_insert(RESIDENT_T* me, const char* path) { return run_file(me, path, kInsert); }
// Does nothing and reports success, so it fits the same slot shape as the other operations.
int op_nop(RESIDENT_T*, const char*) { return 0; }
int op_remove(RESIDENT_T* me, const char* path) { return run_file(me, path, kRemove); }

// Uses the error_code overload, so a failed stat reads as false instead of throwing. A directory
// is not a regular file either.
bool file_exists(const char* path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// If db_new fails the block is freed again, so a non-null result always carries a database object.
RESIDENT_T* resident_new(const char* name, const char* room) {
  auto* me = static_cast<RESIDENT_T*>(mem_new("resident", sizeof(RESIDENT_T)));
  if (me == nullptr) return nullptr;
  me->db = db_new();
  if (me->db == nullptr) {
    mem_free(me);
    return nullptr;
  }
  me->found = 0;
  copy_text(me->name, sizeof me->name, name);
  copy_text(me->room, sizeof me->room, room);
  me->select = op_select;
  me->insert = op_insert;
  me->nop = op_nop;
  me->remove = op_remove;
  return me;
}

int resident_delete(RESIDENT_T* me) {
  if (me == nullptr) return -1;
  db_delete(me->db);
  mem_free(me);
  return 0;
}

int resident_select_open(RESIDENT_T* me) { return run_open(me, kSelect); }
int resident_insert_open(RESIDENT_T* me) { return run_open(me, kInsert); }
int resident_remove_open(RESIDENT_T* me) { return run_open(me, kRemove); }

int resident_db_open(DB_T* db, const char* path) {
  if (db == nullptr || path == nullptr) return -1;
  // When the file system is read-only, system_quit is asked to reboot, and -1 is still returned
  // after that call.
  if (Check_ReadOnly_Fs() != 0) {
    system_quit(kSystemQuitReboot);
    return -1;
  }
  // The directory comes ready-made: opening a missing file would create an empty one with
  // no table, which every later statement would fail on.
  if (!file_exists(path) || db_open(db, path) != 0) return -ENOENT;
  return 0;
}

// Uses its own database object, so the caller needs no open handle.
int delete_all_resident() {
  if (Check_ReadOnly_Fs() != 0) {
    system_quit(kSystemQuitReboot);
    return -1;
  }
  DB_T* db = db_new();
  if (db == nullptr) return -ENOENT;
  if (!file_exists(kResidentDb) || db_open(db, kResidentDb) != 0) {
    syslog_printf("Can't open database: %s\r\n", kResidentDb);
    db_delete(db);
    return -ENOENT;
  }
  debug_printf("You have opened a sqlite3 database \r\n");
  int rc = db_exec(db, "DELETE FROM resident", nullptr);
  if (rc != SQLITE_OK) syslog_printf("sqlite3_get_table errmsg : %s\r\n", sqlite3_errstr(rc));
  db_delete(db);  // closes and syncs
  return rc;
}

// The error values share the int with the count itself. 65534 covers both a failed db_new and a
// missing or unopenable file.
int resident_count() {
  if (Check_ReadOnly_Fs() != 0) {
    system_quit(kSystemQuitReboot);
    return 65535;
  }
  DB_T* db = db_new();
  if (db == nullptr) return 65534;
  if (!file_exists(kResidentDb) || db_open(db, kResidentDb) != 0) {
    db_delete(db);
    return 65534;
  }
  int64_t n = 0;
  int rc = db_query_int(db, "select count(*) from resident", {}, &n);
  // The count only reads, so the close skips the sync before the object is deleted.
  db_close_nosync(db);
  db_delete(db);
  if (rc != SQLITE_OK) return 65534;
  debug_printf("ResidentCount---->%d\n", static_cast<int>(n));
  return static_cast<int>(n);
}

// Copies bytes until it reaches len, kResidentNameMax (50) or a NUL, whichever comes first, so out
// needs 51 bytes. Example: "Ann\0xyz" with len 7 stores "Ann" and returns 3.
size_t resident_sql_escape(const uint8_t* in, size_t len, char out[kResidentNameMax + 1]) {
  size_t n = 0;
  while (n < len && n < kResidentNameMax && in[n] != 0) {
    out[n] = static_cast<char>(in[n]);
    ++n;
  }
  out[n] = '\0';
  return n;
}

// Writes two lower-case hex digits per byte. Example: 0x12,0x04 gives "1204" and 0xAB,0x01 gives
// "ab01".
void resident_room_text(const uint8_t room[2], char out[5]) {
  std::snprintf(out, 5, "%02x%02x", room[0], room[1]);
}

// The reverse of resident_room_text, accepting either case. "1204" gives {0x12, 0x04}. "12g4" or
// "120" returns false and leaves room unchanged.
bool resident_room_bytes(const char* text, uint8_t room[2]) {
  if (text == nullptr || std::strlen(text) != 4) return false;
  uint8_t v[4];
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') v[i] = static_cast<uint8_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v[i] = static_cast<uint8_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v[i] = static_cast<uint8_t>(c - 'A' + 10);
    else return false;
  }
  // The first digit of each pair is the high nibble, so '1','2' becomes 0x12.
  room[0] = static_cast<uint8_t>(v[0] << 4 | v[1]);
  room[1] = static_cast<uint8_t>(v[2] << 4 | v[3]);
  return true;
}
