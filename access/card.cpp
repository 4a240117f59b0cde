/*
 * Wraps one row of the table `card` in a CARD_T. The object's table field is both the statement
 * input and, through card_select_callback, the select result. card_exec binds the row's fields
 * into one SELECT, INSERT, UPDATE or DELETE on a connection that is already open. It swaps the
 * connection's row callback in for that statement and restores it afterwards. The pointers set by
 * card_new do the same on a file path they open and close themselves. card_validate builds a
 * throwaway object to look a number up, and the remaining helpers convert card numbers, AUTH text,
 * dates and the 40-byte event record.
 */
#include "access/card.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/live_count.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/systime.h"

namespace {

std::atomic<int> g_card_count{0};
// Null means the station clock read through get_time_now. card_set_time_fn replaces it for
// registration dates.
std::atomic<uint32_t (*)()> g_time_fn{nullptr};

// Copies at most size-1 bytes and zero-fills the rest, so the field always ends in a zero; a null
// source gives an all-zero field. For example, "resident" copied into type_name[10] leaves 8
// characters and 2 zeros.
void copy_text(char* dst, size_t size, const char* src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(dst, src, n);
  std::memset(dst + n, 0, size - n);
}

void log_row(const char* title, int columns, char** values, char** names) {
  debug_printf("%s", title);
  for (int i = 0; i < columns; ++i)
    debug_printf("%s = %s\n", names[i], values[i] ? values[i] : "NULL");
}

// Maps columns by position into card->table. A missing or NULL column reads as empty text, so its
// number becomes 0 and its date 0. Setting has_result is the only way a lookup is marked found,
// because card_exec clears it before each select.
int card_select_callback(void* arg, int columns, char** values, char** names) {
  auto* card = static_cast<CARD_T*>(arg);
  log_row("\r\ncard_select_callback:\r\n", columns, values, names);
  auto col = [&](int i) -> const char* { return i < columns && values[i] ? values[i] : ""; };
  CARD_TABLE_T& t = card->table;
  t.id = static_cast<uint32_t>(std::strtoul(col(0), nullptr, 10));
  t.type = static_cast<uint32_t>(std::strtoul(col(1), nullptr, 10));
  copy_text(t.type_name, sizeof t.type_name, col(2));
  copy_text(t.owner, sizeof t.owner, col(3));
  t.floor = static_cast<int32_t>(std::strtol(col(4), nullptr, 10));
  copy_text(t.auth, sizeof t.auth, col(5));
  t.reg_time = date_str_to_time(col(6));
  t.exp_time = date_str_to_time(col(7));
  copy_text(t.note, sizeof t.note, col(8));
  card->has_result = 1;
  return 0;
}

// The insert, update and delete callbacks only log whatever rows their statement returns.
int card_insert_callback(void*, int columns, char** values, char** names) {
  log_row("\r\ncard_insert_callback:\r\n", columns, values, names);
  return 0;
}
int card_update_callback(void*, int columns, char** values, char** names) {
  log_row("\r\ncard_update_callback:\r\n", columns, values, names);
  return 0;
}
int card_remove_callback(void*, int columns, char** values, char** names) {
  log_row("\r\ncard_remove_callback:\r\n", columns, values, names);
  return 0;
}

enum CardOp { OP_SELECT, OP_INSERT, OP_UPDATE, OP_REMOVE };

// One statement of the card object on its open connection, with the object as the row
// callback's argument.
int card_exec(CARD_T* card, CardOp op) {
  // The previous callback is restored after each statement, so a connection shared with other code
  // keeps its own. Any non-zero statement result becomes -1.
  if (card == nullptr || card->db == nullptr) return -1;
  DB_T* db = card->db;
  const CARD_TABLE_T& t = card->table;
  int rc;
  switch (op) {
    case OP_SELECT: {
      card->has_result = 0;
      debug_printf("sql---->SELECT * FROM card WHERE ID= %u\r\n", t.id);
      db_callback old = db_set_callback(db, card_select_callback);
      // The callback argument is the card object itself, which is how card_select_callback reaches
      // the table.
      rc = db_exec_bound(db, "SELECT * FROM card WHERE ID = ?", {t.id}, card);
      db_set_callback(db, old);
      break;
    }
    case OP_INSERT: {
      // Dates are stored as ten-character local dates, so any time of day held in reg_time or
      // exp_time is not kept in the row.
      char reg[11], exp[11];
      date_time_to_str(t.reg_time, reg);
      date_time_to_str(t.exp_time, exp);
      debug_printf("reg date:%s\r\n", reg);
      debug_printf("exp_date:%s\r\n", exp);
      debug_printf("sql:INSERT INTO CARD VALUES(%u, %u, '%s', '%s', %d, '%s', '%s','%s','%s')\r\n",
                   t.id, t.type, t.type_name, t.owner, t.floor, t.auth, reg, exp, t.note);
      db_callback old = db_set_callback(db, card_insert_callback);
      rc = db_exec_bound(db, "INSERT INTO card VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {t.id, t.type, t.type_name, t.owner, t.floor, t.auth, reg, exp, t.note},
                         card);
      db_set_callback(db, old);
      break;
    }
    case OP_UPDATE: {
      db_callback old = db_set_callback(db, card_update_callback);
      // Only AUTH and FLOOR change; the type, owner, dates and note of the stored row stay as they
      // were.
      rc = db_exec_bound(db, "UPDATE card SET AUTH = ?, FLOOR = ? WHERE ID = ?",
                         {t.auth, t.floor, t.id}, card);
      db_set_callback(db, old);
      break;
    }
    case OP_REMOVE:
    default: {
      db_callback old = db_set_callback(db, card_remove_callback);
      rc = db_exec_bound(db, "DELETE FROM card WHERE ID = ?", {t.id}, card);
      db_set_callback(db, old);
      break;
    }
  }
  return rc == 0 ? 0 : -1;
}

// Open the file, one statement, close.
int card_exec_file(CARD_T* card, const char* path, CardOp op) {
  // A failing open returns its own code unchanged. Otherwise the statement's 0 or -1 is returned,
  // and the connection is closed again whatever the statement did.
  if (card == nullptr || card->db == nullptr) return -1;
  int rc = card->db->open(card->db, path);
  if (rc != 0) return rc;
  rc = card_exec(card, op);
  card->db->close(card->db);
  return rc;
}

int op_select(CARD_T* c, const char* path) { return card_exec_file(c, path, OP_SELECT); }
int op_insert(CARD_T* c, const char* path) { return card_exec_file(c, path, OP_INSERT); }
int op_update(CARD_T* c, const char* path) { return card_exec_file(c, path, OP_UPDATE); }
int op_remove(CARD_T* c, const char* path) { return card_exec_file(c, path, OP_REMOVE); }

// Seconds of the station clock, cut to 32 bits.
uint32_t clock_now() {
  struct timeval tv {};
  get_time_now(&tv);
  return static_cast<uint32_t>(tv.tv_sec);
}

}  // namespace

void card_set_time_fn(uint32_t (*now)()) { g_time_fn.store(now); }
uint32_t card_time_now() {
  auto fn = g_time_fn.load();
  return fn ? fn() : clock_now();
}

// Most significant byte first: bytes 00 12 D6 87 give 0x0012D687, that is 1234567. card_number_put
// writes the same four bytes back.
uint32_t card_number_get(const uint8_t b[4]) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

void card_number_put(uint32_t number, uint8_t b[4]) {
  b[0] = static_cast<uint8_t>(number >> 24);
  b[1] = static_cast<uint8_t>(number >> 16);
  b[2] = static_cast<uint8_t>(number >> 8);
  b[3] = static_cast<uint8_t>(number);
}

// Every field goes to its fixed offset in host byte order, except the number, which is already
// most significant first. Bytes 26 and 27 stay zero because the buffer is cleared first.
void card_info_encode(const CARD_INFO_T& info, uint8_t out[kCardInfoSize]) {
  std::memset(out, 0, kCardInfoSize);
  std::memcpy(out + 0, info.number, 4);
  std::memcpy(out + 4, &info.type, 4);
  std::memcpy(out + 8, &info.owner, 4);
  std::memcpy(out + 12, &info.floor, 4);
  out[16] = info.lift_flag;
  std::memcpy(out + 17, info.floors, kFloorBitmapSize);
  std::memcpy(out + 28, &info.reg_time, 4);
  std::memcpy(out + 32, &info.exp_time, 4);
  std::memcpy(out + 36, &info.result, 4);
}

// The record is cleared first, so its unused bytes are zero whatever the input held.
void card_info_decode(const uint8_t in[kCardInfoSize], CARD_INFO_T* info) {
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->number, in + 0, 4);
  std::memcpy(&info->type, in + 4, 4);
  std::memcpy(&info->owner, in + 8, 4);
  std::memcpy(&info->floor, in + 12, 4);
  info->lift_flag = in[16];
  std::memcpy(info->floors, in + 17, kFloorBitmapSize);
  std::memcpy(&info->reg_time, in + 28, 4);
  std::memcpy(&info->exp_time, in + 32, 4);
  std::memcpy(&info->result, in + 36, 4);
}

// Each half-byte becomes '0' plus its value, high half first: 0xA5 gives ':' then '5'. No
// terminator is written.
void auth_encode(const uint8_t bitmap[kFloorBitmapSize], char out[18]) {
  for (int i = 0; i < kFloorBitmapSize; ++i) {
    out[2 * i] = static_cast<char>('0' + (bitmap[i] >> 4));
    out[2 * i + 1] = static_cast<char>('0' + (bitmap[i] & 0x0F));
  }
}

// Reverses auth_encode: the characters ':' and '5' give 0xA5.
void auth_decode(const char in[18], uint8_t bitmap[kFloorBitmapSize]) {
  for (int i = 0; i < kFloorBitmapSize; ++i)
    bitmap[i] = static_cast<uint8_t>((static_cast<unsigned>(in[2 * i]) - '0') * 16u +
                                     (static_cast<unsigned>(in[2 * i + 1]) - '0'));
}

// snprintf writes into a 40-byte buffer; only its first ten characters are kept, and out is
// terminated after them.
void date_time_to_str(uint32_t t, char out[11]) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday);
  std::memcpy(out, text, 10);
  out[10] = 0;
}

// Only the length is checked exactly. The two dashes are found with strchr and each part is read
// with atoi. tm_isdst -1 lets mktime decide daylight saving, so the result is local midnight. A
// failing mktime also gives 0.
uint32_t date_str_to_time(const char* text) {
  if (text == nullptr || std::strlen(text) != 10) return 0;
  const char* d1 = std::strchr(text, '-');
  if (d1 == nullptr) return 0;
  const char* d2 = std::strchr(d1 + 1, '-');
  if (d2 == nullptr) return 0;
  struct tm tm {};
  tm.tm_year = std::atoi(text) - 1900;
  tm.tm_mon = std::atoi(d1 + 1) - 1;
  tm.tm_mday = std::atoi(d2 + 1);
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<uint32_t>(t);
}

// Type 0 is the type card_validate gives a card it looks up, which a stored row then overwrites.
const char* card_type_name(uint32_t type) {
  switch (type) {
    case 0: return "?";
    case CARD_TYPE_USER: return "resident";
    case CARD_TYPE_PATROL: return "patrol";
    case CARD_TYPE_VISITOR: return "visitor";
    default: return "default";
  }
}

// Clears the whole row first. The owner is stored as decimal text, and AUTH as 19 '0' characters
// (no lift flag, no floors) ended by the zero from the clear. The registration time is now.
// Clearing has_result makes a later lookup start out as not found.
void card_reset(CARD_T* card, uint32_t id, uint32_t type, uint32_t owner, int32_t floor,
                uint32_t exp_time) {
  CARD_TABLE_T& t = card->table;
  std::memset(&t, 0, sizeof t);
  t.id = id;
  t.type = type;
  copy_text(t.type_name, sizeof t.type_name, card_type_name(type));
  char owner_text[16];
  std::snprintf(owner_text, sizeof owner_text, "%u", owner);
  copy_text(t.owner, sizeof t.owner, owner_text);
  t.floor = floor;
  std::memset(t.auth, '0', kAuthLen);
  t.reg_time = card_time_now();
  t.exp_time = exp_time;
  copy_text(t.note, sizeof t.note, "not set");
  card->has_result = 0;
}

// The database object is created but not opened; callers open a file through the function pointers
// or open it themselves. If either allocation fails, nothing stays allocated.
CARD_T* card_new(uint32_t id, uint32_t type, uint32_t owner, int32_t floor, uint32_t exp_time) {
  auto* card = static_cast<CARD_T*>(mem_new("card", sizeof(CARD_T)));
  if (card == nullptr) {
    debug_printf("card_new failed!\r\n");
    return nullptr;
  }
  card->db = db_new();
  if (card->db == nullptr) {
    debug_printf("card_init error\r\n");
    mem_free(card);
    return nullptr;
  }
  card_reset(card, id, type, owner, floor, exp_time);
  card->select = op_select;
  card->insert = op_insert;
  card->update = op_update;
  card->remove = op_remove;
  // Counted only once both allocations have succeeded, matching the decrement in card_delete.
  g_card_count.fetch_add(1);
  return card;
}

int card_delete(CARD_T* card) {
  if (card == nullptr) return -1;
  db_delete(card->db);
  mem_free(card);
  live_count_down(g_card_count, __func__, __LINE__);
  return 0;
}

int card_live_count() { return g_card_count.load(); }

int card_select(CARD_T* card) { return card_exec(card, OP_SELECT); }
int card_insert(CARD_T* card) { return card_exec(card, OP_INSERT); }
int card_update(CARD_T* card) { return card_exec(card, OP_UPDATE); }
int card_remove(CARD_T* card) { return card_exec(card, OP_REMOVE); }

// Builds a type-0 object only for this lookup and deletes it before returning, so only out
// survives.
int card_validate(uint32_t id, CARD_TABLE_T* out) {
  CARD_T* card = card_new(id, 0, 0, 0, 0);
  if (card == nullptr) {
    debug_printf("error!!!\r\n");
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (out != nullptr) out->id = id;
    return 0;
  }
  // out gets the defaults first, so a failed or empty lookup still leaves a type-0 record carrying
  // the number.
  if (out != nullptr) *out = card->table;
  if (card->select(card, CARD_DB_PATH) == 0) {
    debug_printf("copy result to ptable...\r\n");
    if (out != nullptr) *out = card->table;
  } else {
    debug_printf("sql error...\r\n");
  }
  // has_result decides, not select's return value: a failing open or statement leaves it 0.
  int found = card->has_result;
  debug_printf("card_validate: has_result=%d\r\n", found);
  card_delete(card);
  return found;
}

// lift_flag is the first AUTH character minus '0', and the floors come from the next 18
// characters. The owner text is parsed back to a number, so text that is not a number gives 0. A
// result of -1 marks a record not yet tied to an unlock event.
void card_to_info(CARD_INFO_T* info, const CARD_TABLE_T* record) {
  std::memset(info, 0, sizeof *info);
  card_number_put(record->id, info->number);
  info->type = record->type;
  info->owner = static_cast<uint32_t>(std::strtoul(record->owner, nullptr, 10));
  info->floor = record->floor;
  info->lift_flag = static_cast<uint8_t>(record->auth[0] - '0');
  auth_decode(record->auth + 1, info->floors);
  info->reg_time = record->reg_time;
  info->exp_time = record->exp_time;
  info->result = -1;
}
