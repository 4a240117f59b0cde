#include "access/card_xfer_merge.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "access/card.h"
#include "access/card_xfer.h"
#include "access/db.h"
#include "board/board.h"
#include "runtime/log.h"

namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its zero
constexpr int kCardColumns = 9;

// One row of the received table `card`, as the station writes its rows.
struct CARD_XFER_ROW_T {
  int64_t id;     // 0..4294967295
  int64_t type;   // 0..255, as the card worker stores the type byte it is sent
  char name[10];
  char owner[10];
  int64_t floor;  // 32-bit
  char auth[20];  // 19 characters
  char reg_date[11];
  char exp_date[11];
  char note[20];
  uint8_t len[kCardColumns];  // characters of each text column
};

// The file is ours alone while it is checked: no journal of it is honoured and no lock
// taken; only plain reads are allowed.
sqlite3* open_received(const char* path) {
  const std::string uri = std::string("file:") + path + "?mode=ro&immutable=1";
  sqlite3* conn = nullptr;
  // The connection is this thread's alone: no lock around each call into it.
  if (sqlite3_open_v2(uri.c_str(), &conn,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    syslog_printf(">card copy: cannot open %s: %s\r\n", path,
                  conn ? sqlite3_errmsg(conn) : "no memory");
    sqlite3_close_v2(conn);
    return nullptr;
  }
  sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A damaged file must not make a statement loop or allocate without bound.
  sqlite3_limit(conn, SQLITE_LIMIT_LENGTH, 1 << 20);
  // Pages are read where the file lies in memory (it has just been written, so it is there)
  // rather than copied into a page cache of their own: the check and the rows read the file
  // twice without holding it twice. Mapped read-only; nothing else writes or shortens the
  // file while the connection lives.
  const std::string map = "PRAGMA mmap_size = " + std::to_string(kCardXferMaxFile);
  sqlite3_exec(conn, map.c_str(), nullptr, nullptr, nullptr);
  return conn;
}

bool has_sqlite_header(const char* path) {
  char head[16] = {};
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && std::memcmp(head, kSqliteMagic, sizeof head) == 0;
}

// First column of the first row as text equals want.
bool query_equals(sqlite3* conn, const char* sql, const char* want) {
  sqlite3_stmt* st = nullptr;
  bool ok = false;
  if (sqlite3_prepare_v2(conn, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    ok = text != nullptr && std::strcmp(text, want) == 0;
  }
  sqlite3_finalize(st);
  return ok;
}

bool query_count(sqlite3* conn, const char* sql, int64_t* out) {
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(conn, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW;
  if (ok) *out = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return ok;
}

// The value of column col of the current row. Each connection here is one thread's alone,
// so the value is read in place (one call into the statement per column, not three).
sqlite3_value* col_value(sqlite3_stmt* st, int col) { return sqlite3_column_value(st, col); }

// An integer value (not a text or a real that looks like one) within [lo, hi].
bool int_in(sqlite3_stmt* st, int col, int64_t lo, int64_t hi, int64_t* out) {
  sqlite3_value* v = col_value(st, col);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
  const int64_t n = sqlite3_value_int64(v);
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

// A text of at most size-1 characters without a zero inside, copied with its terminator.
bool text_in(sqlite3_stmt* st, int col, char* out, size_t size, uint8_t* len) {
  sqlite3_value* v = col_value(st, col);
  if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const int bytes = sqlite3_value_bytes(v);
  if (text == nullptr || bytes < 0 || static_cast<size_t>(bytes) >= size ||
      std::memchr(text, 0, static_cast<size_t>(bytes)) != nullptr)
    return false;
  std::memcpy(out, text, static_cast<size_t>(bytes));
  out[bytes] = '\0';
  *len = static_cast<uint8_t>(bytes);
  return true;
}

// Lift flag "0" or "1", then the floor bitmap as 18 characters "0".."?".
bool auth_ok(const char* auth) {
  if (std::strlen(auth) != kAuthLen || (auth[0] != '0' && auth[0] != '1')) return false;
  for (int i = 1; i < kAuthLen; ++i)
    if (auth[i] < '0' || auth[i] > '?') return false;
  return true;
}

// A row the station itself could have written: the card worker stores whatever card number
// (0 included) and type byte the management centre registers, so those are taken as they are.
bool row_ok(sqlite3_stmt* st, CARD_XFER_ROW_T* r) {
  return int_in(st, 0, 0, 4294967295LL, &r->id) && int_in(st, 1, 0, 255, &r->type) &&
         text_in(st, 2, r->name, sizeof r->name, &r->len[2]) &&
         text_in(st, 3, r->owner, sizeof r->owner, &r->len[3]) &&
         int_in(st, 4, INT32_MIN, INT32_MAX, &r->floor) &&
         text_in(st, 5, r->auth, sizeof r->auth, &r->len[5]) && auth_ok(r->auth) &&
         text_in(st, 6, r->reg_date, sizeof r->reg_date, &r->len[6]) &&
         text_in(st, 7, r->exp_date, sizeof r->exp_date, &r->len[7]) &&
         text_in(st, 8, r->note, sizeof r->note, &r->len[8]);
}

// The current row of st (columns 0..8 in the table's order) holds r's very values: each of
// the same kind and equal.
bool row_equals(sqlite3_stmt* st, const CARD_XFER_ROW_T& r) {
  auto int_is = [st](int col, int64_t want) {
    sqlite3_value* v = col_value(st, col);
    return sqlite3_value_type(v) == SQLITE_INTEGER && sqlite3_value_int64(v) == want;
  };
  auto text_is = [st, &r](int col, const char* want) {
    sqlite3_value* v = col_value(st, col);
    if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
    const auto* text = sqlite3_value_text(v);
    return text != nullptr && sqlite3_value_bytes(v) == r.len[col] &&
           std::memcmp(text, want, r.len[col]) == 0;
  };
  return int_is(0, r.id) && int_is(1, r.type) && text_is(2, r.name) && text_is(3, r.owner) &&
         int_is(4, r.floor) && text_is(5, r.auth) && text_is(6, r.reg_date) &&
         text_is(7, r.exp_date) && text_is(8, r.note);
}

// The rows of the open received file one by one, each checked before sink sees it; stops at
// the first row that is not a card row, at a row beyond the 20000th, or when sink refuses.
// 0, -2 (more rows than the station keeps) or -1 (logged).
template <class Sink>
int each_row(sqlite3* conn, Sink sink) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT * FROM main.card", -1, &st, nullptr) != SQLITE_OK ||
      sqlite3_column_count(st) != kCardColumns) {
    syslog_printf(">card copy: table card unreadable: %s\r\n", sqlite3_errmsg(conn));
    sqlite3_finalize(st);
    return -1;
  }
  int64_t n = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // The count taken before may come from an index that does not match the table.
    if (++n > kCardMax) {
      syslog_printf(">tcp_server:more than %d cards received: refused\r\n", kCardMax);
      sqlite3_finalize(st);
      return -2;
    }
    CARD_XFER_ROW_T r{};
    if (!row_ok(st, &r)) {
      syslog_printf(">card copy: row %lld is not a card row, copy refused\r\n",
                    static_cast<long long>(n));
      sqlite3_finalize(st);
      return -1;
    }
    if (!sink(r)) {
      sqlite3_finalize(st);
      return -1;
    }
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    syslog_printf(">card copy: reading the cards failed: %s\r\n", sqlite3_errstr(rc));
    return -1;
  }
  return 0;
}

int exec(sqlite3* conn, const char* sql) {
  int rc = sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) syslog_printf(">card copy: %s failed: %s\r\n", sql, sqlite3_errmsg(conn));
  return rc;
}

// Binds the nine values of r to the parameters ?1..?9 of st, in the table's column order.
void bind_row(sqlite3_stmt* st, const CARD_XFER_ROW_T& r) {
  sqlite3_bind_int64(st, 1, r.id);
  sqlite3_bind_int64(st, 2, r.type);
  sqlite3_bind_text(st, 3, r.name, r.len[2], SQLITE_STATIC);
  sqlite3_bind_text(st, 4, r.owner, r.len[3], SQLITE_STATIC);
  sqlite3_bind_int64(st, 5, r.floor);
  sqlite3_bind_text(st, 6, r.auth, r.len[5], SQLITE_STATIC);
  sqlite3_bind_text(st, 7, r.reg_date, r.len[6], SQLITE_STATIC);
  sqlite3_bind_text(st, 8, r.exp_date, r.len[7], SQLITE_STATIC);
  sqlite3_bind_text(st, 9, r.note, r.len[8], SQLITE_STATIC);
}

bool same_row(const CARD_XFER_ROW_T& a, const CARD_XFER_ROW_T& b) {
  return a.id == b.id && a.type == b.type && a.floor == b.floor &&
         std::strcmp(a.name, b.name) == 0 && std::strcmp(a.owner, b.owner) == 0 &&
         std::strcmp(a.auth, b.auth) == 0 && std::strcmp(a.reg_date, b.reg_date) == 0 &&
         std::strcmp(a.exp_date, b.exp_date) == 0 && std::strcmp(a.note, b.note) == 0;
}

// 1 when the store's table `card` has its card number (the first column, `ID`) unique and no
// other unique value, and no trigger: its unique indexes (a primary key and UNIQUE constraint
// among them) all cover that column alone, whole (no partial index), and at least one does
// or it is the table's row number itself (INTEGER PRIMARY KEY).
constexpr const char* kCardNumberAloneUnique =
    "SELECT (SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger' AND "
    "tbl_name = 'card' COLLATE NOCASE) = 0 "
    "AND (SELECT count(*) FROM pragma_index_list('card', 'main') AS l WHERE l.\"unique\" AND "
    "(l.partial OR (SELECT count(*) FROM pragma_index_xinfo(l.name, 'main') WHERE key) != 1 OR "
    "(SELECT cid FROM pragma_index_xinfo(l.name, 'main') WHERE key) != 0)) = 0 "
    "AND (SELECT lower(name) = 'id' FROM pragma_table_info('card', 'main') WHERE cid = 0) "
    "AND ((SELECT count(*) FROM pragma_index_list('card', 'main') WHERE \"unique\") > 0 OR "
    "(SELECT count(*) = 1 AND sum(cid = 0 AND lower(type) = 'integer') = 1 FROM "
    "pragma_table_info('card', 'main') WHERE pk > 0))";

// Folds the received rows, one at a time in the file's order, into the store's table inside
// the open transaction. Stations copy their cards from one another, so the received rows
// mostly come in the order the store holds them: one cursor walks the stored rows in their
// order beside the received ones, and a received row that is the walk's next stored row costs
// no search. A card changed is updated in its place (no row removed and appended, the index of
// card numbers untouched); a card the store lacks is added; a card that is not the walk's
// next one is looked up by its number, and when the store holds it further on the walk goes
// on after it (stored cards the file lacks are stepped over). The walk covers only the rows
// stored before the copy began: the rows the copy adds lie beyond it, and a card the file
// holds twice is found by its number the second time, its later values kept.
//
// All this ends as replacing the received rows one by one in the file's order ends (a
// received row removes every stored row that holds its card number or another of its unique
// values, then is added) only while the card number is the store's one unique value and no
// trigger acts on the table: then a replace removes no row but the card's own, and an update
// in its place leaves the same cards and values. A store of any other shape (a second unique
// value, a card number not unique, a trigger) takes the received rows exactly so, each
// replacing, without the walk: a replace may remove any stored row, the walk's next one and
// those it holds included, so nothing read before it could be trusted after.
class StoreWalk {
 public:
  ~StoreWalk() {
    for (sqlite3_stmt* st : {walk_, look_, update_, add_, replace_}) sqlite3_finalize(st);
  }

  // Prepares the statements on the store's connection (in its write transaction). False
  // (logged) when the table is not one of nine columns with row numbers.
  bool prepare(sqlite3* conn) {
    conn_ = conn;
    sqlite3_stmt* st = nullptr;
    const bool read = sqlite3_prepare_v2(conn, "SELECT max(rowid) FROM card", -1, &st,
                                         nullptr) == SQLITE_OK &&
                      sqlite3_step(st) == SQLITE_ROW;
    if (read) {
      walking_ = sqlite3_column_type(st, 0) != SQLITE_NULL;
      last_ = sqlite3_column_int64(st, 0);
    } else {
      syslog_printf(">card copy: the stored cards cannot be read: %s\r\n", sqlite3_errmsg(conn));
    }
    sqlite3_finalize(st);
    if (!read || !ok(sqlite3_prepare_v2(conn,
                                        "SELECT *, rowid FROM card WHERE rowid > ?1 AND "
                                        "rowid <= ?2 ORDER BY rowid",
                                        -1, &walk_, nullptr)))
      return false;
    if (sqlite3_column_count(walk_) != kCardColumns + 1) {
      syslog_printf(">card copy: the stored table card is not one of %d columns\r\n",
                    kCardColumns);
      return false;
    }
    if (!ok(sqlite3_prepare_v2(conn, "REPLACE INTO card VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                               -1, &replace_, nullptr)))
      return false;
    int64_t plain = 0;
    if (!query_count(conn, kCardNumberAloneUnique, &plain)) {
      syslog_printf(">card copy: the stored table's keys cannot be read: %s\r\n",
                    sqlite3_errmsg(conn));
      return false;
    }
    if (plain != 1) {
      syslog_printf(">card copy: the store has unique values besides the card number, or "
                    "triggers: every received card replaces\r\n");
      replacing_ = true;
      walking_ = false;
      return true;
    }
    // Every column but the card number, by the store's own names.
    std::string update = "UPDATE card SET ";
    for (int col = 1; col < kCardColumns; ++col) {
      update += '"';
      for (const char* c = sqlite3_column_name(walk_, col); c != nullptr && *c != '\0'; ++c)
        update += *c == '"' ? std::string("\"\"") : std::string(1, *c);
      update += "\" = ?" + std::to_string(col + 1) + (col + 1 < kCardColumns ? ", " : "");
    }
    update += " WHERE rowid = ?10";
    if (!ok(sqlite3_prepare_v2(conn, "SELECT *, rowid FROM card WHERE ID = ?", -1, &look_,
                               nullptr)) ||
        !ok(sqlite3_prepare_v2(conn, update.c_str(), -1, &update_, nullptr)) ||
        !ok(sqlite3_prepare_v2(conn,
                               "INSERT INTO card VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                               "ON CONFLICT DO NOTHING",
                               -1, &add_, nullptr)))
      return false;
    seek(INT64_MIN);
    return true;
  }

  // One received row, checked. False (logged) when the store could not be read or written.
  bool merge(const CARD_XFER_ROW_T& r) {
    if (replacing_) return replace(r);
    if (walking_ && !held_) {
      const int rc = sqlite3_step(walk_);
      if (rc == SQLITE_ROW) {
        const int64_t rowid = sqlite3_column_int64(walk_, kCardColumns);
        if (sqlite3_column_int64(walk_, 0) == r.id &&
            sqlite3_column_type(walk_, 0) == SQLITE_INTEGER) {
          // In step: compared where it lies (nothing has been written since it was read).
          return settle(rowid, row_equals(walk_, r), r);
        }
        // Out of step: the stored row is kept for the received rows to come (its values are
        // copied before anything is written).
        held_rowid_ = rowid;
        held_plain_ = row_ok(walk_, &held_row_);
        if (!held_plain_) held_row_.id = sqlite3_column_int64(walk_, 0);
        held_id_int_ = sqlite3_column_type(walk_, 0) == SQLITE_INTEGER;
        held_ = true;
      } else {
        walking_ = false;
        sqlite3_reset(walk_);
        if (rc != SQLITE_DONE) {
          syslog_printf(">card copy: reading the stored cards failed: %s\r\n", sqlite3_errstr(rc));
          return false;
        }
      }
    } else if (walking_ && held_ && held_id_int_ && held_row_.id == r.id) {
      held_ = false;
      return settle(held_rowid_, held_plain_ && same_row(held_row_, r), r);
    }
    return merge_out_of_step(r);
  }

  int64_t unchanged() const { return unchanged_; }
  int64_t updated() const { return updated_; }
  int64_t added() const { return added_; }
  int64_t replaced() const { return replaced_; }

 private:
  bool ok(int rc) {
    if (rc == SQLITE_OK) return true;
    syslog_printf(">card copy: %s\r\n", sqlite3_errmsg(conn_));
    return false;
  }

  bool failed(const char* what, const CARD_XFER_ROW_T& r) {
    syslog_printf(">card copy: %s of card %lld failed: %s\r\n", what,
                  static_cast<long long>(r.id), sqlite3_errmsg(conn_));
    return false;
  }

  // A received row that is not the walk's next stored one: added when the store lacks its
  // card, otherwise found by its number. Which is tried first follows the row before: runs
  // of new cards (an empty store, cards added after the stored ones) cost one insert each,
  // runs of cards stored in another order one lookup each.
  bool merge_out_of_step(const CARD_XFER_ROW_T& r) {
    const bool tried_add = expect_new_;
    if (tried_add) {
      const int added = add(r);
      if (added != 0) return added > 0;
    }
    sqlite3_bind_int64(look_, 1, r.id);
    const int rc = sqlite3_step(look_);
    if (rc != SQLITE_ROW) {
      sqlite3_reset(look_);
      if (rc != SQLITE_DONE) return failed("lookup", r);
      expect_new_ = true;
      if (!tried_add) {
        const int added = add(r);
        if (added != 0) return added > 0;
      }
      // Kept out by a unique value the store was not seen to have: from here on every row
      // replaces, and the walk, whose rows the replace may remove, ends.
      syslog_printf(">card copy: card %lld is kept out by another unique value: every card "
                    "from here on replaces\r\n",
                    static_cast<long long>(r.id));
      replacing_ = true;
      walking_ = false;
      held_ = false;
      sqlite3_reset(walk_);
      return replace(r);
    }
    expect_new_ = false;
    const int64_t rowid = sqlite3_column_int64(look_, kCardColumns);
    const bool same = row_equals(look_, r);
    // No read stays open on the table while the row is written.
    sqlite3_reset(look_);
    if (!settle(rowid, same, r)) return false;
    // Stored further on than the walk has come: the walk goes on after it.
    if (walking_ && held_ && rowid > held_rowid_ && rowid <= last_) seek(rowid);
    return true;
  }

  // Adds r unless a card of its number (or another unique value of it) is stored: 1 added,
  // 0 not added, -1 failed (logged).
  int add(const CARD_XFER_ROW_T& r) {
    sqlite3_reset(add_);
    bind_row(add_, r);
    const int rc = sqlite3_step(add_);
    sqlite3_reset(add_);
    if (rc != SQLITE_DONE) {
      failed("add", r);
      return -1;
    }
    if (sqlite3_changes(conn_) != 1) return 0;
    ++added_;
    return 1;
  }

  // r replaces every stored row holding its card number or another of its unique values.
  bool replace(const CARD_XFER_ROW_T& r) {
    sqlite3_reset(replace_);
    bind_row(replace_, r);
    const int rc = sqlite3_step(replace_);
    sqlite3_reset(replace_);
    if (rc != SQLITE_DONE) return failed("replace", r);
    ++replaced_;
    return true;
  }

  // The stored row at rowid becomes r: left as it is when it already holds r's very values,
  // otherwise updated in its place.
  bool settle(int64_t rowid, bool same, const CARD_XFER_ROW_T& r) {
    if (same) {
      ++unchanged_;
      return true;
    }
    sqlite3_reset(update_);
    bind_row(update_, r);
    sqlite3_bind_int64(update_, 10, rowid);
    const bool done = sqlite3_step(update_) == SQLITE_DONE && sqlite3_changes(conn_) == 1;
    sqlite3_reset(update_);
    if (!done) return failed("update", r);
    ++updated_;
    return true;
  }

  // The walk goes on with the first stored row after row number from (read at the next
  // received row).
  void seek(int64_t from) {
    sqlite3_reset(walk_);
    sqlite3_bind_int64(walk_, 1, from);
    sqlite3_bind_int64(walk_, 2, last_);
    held_ = false;
  }

  sqlite3* conn_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
  sqlite3_stmt* look_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* add_ = nullptr;
  sqlite3_stmt* replace_ = nullptr;
  int64_t last_ = 0;      // the last row number stored before the copy
  bool walking_ = false;  // the walk has not reached its end
  // The walk's next stored row, read and not yet matched by a received one.
  bool held_ = false;
  int64_t held_rowid_ = 0;
  bool held_plain_ = false;   // its values are those a received row can hold
  bool held_id_int_ = false;  // its card number is an integer
  CARD_XFER_ROW_T held_row_{};
  bool expect_new_ = true;  // the last row out of step was a card the store lacked
  bool replacing_ = false;  // every row replaces, without the walk
  int64_t unchanged_ = 0, updated_ = 0, added_ = 0, replaced_ = 0;
};

// Opens the received file and checks all but its rows: a SQLite database that passes its
// quick check, with a table `card` of nine columns holding at most 20000 rows. 0 with the
// connection in *out and the count in *cards; -2 (too many rows; *cards set) or -1 (logged).
int open_checked(const char* path, sqlite3** out, int64_t* cards) {
  *out = nullptr;
  *cards = 0;
  if (!has_sqlite_header(path)) {
    syslog_printf(">card copy: %s is not a SQLite database\r\n", path);
    return -1;
  }
  sqlite3* conn = open_received(path);
  if (conn == nullptr) return -1;
  int64_t tables = 0, columns = 0;
  int rc = 0;
  if (!query_equals(conn, "PRAGMA quick_check", "ok")) {
    syslog_printf(">card copy: %s fails its integrity check\r\n", path);
    rc = -1;
  } else if (!query_count(conn,
                          "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND "
                          "name = 'card'",
                          &tables) ||
             tables != 1 ||
             !query_count(conn, "SELECT count(*) FROM pragma_table_info('card', 'main')",
                          &columns) ||
             columns != kCardColumns) {
    syslog_printf(">card copy: %s holds no card table of %d columns\r\n", path, kCardColumns);
    rc = -1;
  } else if (!query_count(conn, "SELECT count(*) FROM main.card", cards)) {
    syslog_printf(">card copy: %s: cards cannot be counted\r\n", path);
    rc = -1;
  } else if (*cards > kCardMax) {
    // Refused from the count alone, whatever the rows hold.
    syslog_printf(">tcp_server:%lld cards received, more than %d: refused\r\n",
                  static_cast<long long>(*cards), kCardMax);
    rc = -2;
  }
  if (rc != 0) {
    sqlite3_close_v2(conn);
    return rc;
  }
  *out = conn;
  return 0;
}

}  // namespace

int card_xfer_check(const char* path, int64_t* cards) {
  sqlite3* conn = nullptr;
  int rc = open_checked(path, &conn, cards);
  if (rc != 0) return rc;
  int64_t seen = 0;
  rc = each_row(conn, [&seen](const CARD_XFER_ROW_T&) {
    ++seen;
    return true;
  });
  sqlite3_close_v2(conn);
  if (rc == 0) *cards = seen;
  return rc;
}

uint8_t card_xfer_merge(const char* path) {
  sqlite3* received = nullptr;
  int64_t cards = 0;
  const int checked = open_checked(path, &received, &cards);
  if (checked == -2) return kCardXferFull;
  if (checked != 0) return kCardXferFailed;
  debug_printf(">tcp_server:%lld cards received\r\n", static_cast<long long>(cards));
  sqlite3* conn = nullptr;
  // A connection of this thread's alone (no lock around each call into it); SQLite's file
  // locks still order it with the other connections to the store.
  if (sqlite3_open_v2(CARD_DB_PATH, &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    syslog_printf(">card copy: cannot open card.db: %s\r\n",
                  conn ? sqlite3_errmsg(conn) : "no memory");
    sqlite3_close_v2(conn);
    sqlite3_close_v2(received);
    return kCardXferFailed;
  }
  sqlite3_busy_timeout(conn, db_busy_timeout());
  sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // Pages only looked at are read where the file lies in memory, not copied into the page
  // cache (every stored card is read, few may change). The transaction below holds the write
  // lock while they are read, so no other connection changes or shortens the file meanwhile.
  const std::string map = "PRAGMA mmap_size = " + std::to_string(kCardXferMaxFile);
  sqlite3_exec(conn, map.c_str(), nullptr, nullptr, nullptr);
  uint8_t answer = kCardXferFailed;
  // The write lock is taken at once, so the count below is the one the COMMIT makes true;
  // lookups on other connections keep reading the old table until then. Each row is checked
  // as it is read and written at once: a row that fails its check, or one row too many,
  // rolls every row back, so a refused file changes nothing.
  // A row the store already holds unchanged is not written again: a copy between stations
  // that share most of their cards rewrites only those that differ.
  int64_t unchanged = 0, updated = 0, added = 0, replaced = 0;
  if (exec(conn, "BEGIN IMMEDIATE") == SQLITE_OK) {
    int rc = -1;
    {
      // Its statements end before the transaction does.
      StoreWalk walk;
      if (walk.prepare(conn)) {
        rc = each_row(received, [&walk](const CARD_XFER_ROW_T& r) { return walk.merge(r); });
      }
      unchanged = walk.unchanged();
      updated = walk.updated();
      added = walk.added();
      replaced = walk.replaced();
    }
    int64_t count = -1;
    if (rc == 0 && !query_count(conn, "SELECT count(*) FROM card", &count)) rc = -1;
    if (rc == -2) {
      exec(conn, "ROLLBACK");
      answer = kCardXferFull;
    } else if (rc != 0) {
      exec(conn, "ROLLBACK");
    } else if (count > kCardMax) {
      syslog_printf(">tcp_server:%lld cards after the copy, more than %d: refused\r\n",
                    static_cast<long long>(count), kCardMax);
      exec(conn, "ROLLBACK");
      answer = kCardXferFull;
    } else if (exec(conn, "COMMIT") != SQLITE_OK) {
      exec(conn, "ROLLBACK");
    } else {
      syslog_printf(">tcp_server:card copy merged, %lld cards stored (%lld already so, %lld "
                    "changed, %lld added, %lld replacing)\r\n",
                    static_cast<long long>(count), static_cast<long long>(unchanged),
                    static_cast<long long>(updated), static_cast<long long>(added),
                    static_cast<long long>(replaced));
      answer = kCardXferMerged;
    }
  }
  sqlite3_close_v2(received);
  sqlite3_close_v2(conn);
  board_sync();
  return answer;
}
