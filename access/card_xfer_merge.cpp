#include "access/card_xfer_merge.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/card.h"
#include "access/card_xfer.h"
#include "access/db.h"
#include "board/board.h"
#include "runtime/log.h"

namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its zero
constexpr int kCardColumns = 9;

// The received file as a URI that opens it read-only: the file is ours alone while it is
// read, so no journal of it is honoured and no lock taken.
std::string received_uri(const char* path) {
  std::string uri = "file:";
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '%' || *c == '?' || *c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(*c));
      uri += hex;
    } else {
      uri += *c;
    }
  }
  return uri + "?mode=ro&immutable=1";
}

// The received file opened for its check; only plain reads are allowed.
sqlite3* open_received(const char* path) {
  const std::string uri = received_uri(path);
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
  // rather than copied into a page cache of their own. Mapped read-only; nothing else writes
  // or shortens the file while the connection lives.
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

// An integer value (not a text or a real that looks like one) within [lo, hi].
bool int_in(sqlite3_value* v, int64_t lo, int64_t hi, int64_t* out) {
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
  const int64_t n = sqlite3_value_int64(v);
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

// A text of at most size-1 characters without a zero inside.
bool text_in(sqlite3_value* v, size_t size) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const int bytes = sqlite3_value_bytes(v);
  return text != nullptr && bytes >= 0 && static_cast<size_t>(bytes) < size &&
         std::memchr(text, 0, static_cast<size_t>(bytes)) == nullptr;
}

// Lift flag "0" or "1", then the floor bitmap as 18 characters "0".."?".
bool auth_ok(sqlite3_value* v) {
  if (!text_in(v, kAuthLen + 1) || sqlite3_value_bytes(v) != kAuthLen) return false;
  const auto* auth = sqlite3_value_text(v);
  if (auth[0] != '0' && auth[0] != '1') return false;
  for (int i = 1; i < kAuthLen; ++i)
    if (auth[i] < '0' || auth[i] > '?') return false;
  return true;
}

// The nine values of a row (in the table's column order) are a row the station itself could
// have written: the card worker stores whatever card number (0 included) and type byte the
// management centre registers, so those are taken as they are. The text widths are those of
// the card record's fields.
bool row_ok(sqlite3_value** v) {
  int64_t n = 0;
  return int_in(v[0], 0, 4294967295LL, &n) && int_in(v[1], 0, 255, &n) && text_in(v[2], 10) &&
         text_in(v[3], 10) && int_in(v[4], INT32_MIN, INT32_MAX, &n) && auth_ok(v[5]) &&
         text_in(v[6], 11) && text_in(v[7], 11) && text_in(v[8], 20);
}

// The rows of the open received file one by one, each checked; stops at the first row that
// is not a card row or at a row beyond the 20000th. 0 with the count in *rows, -2 (more rows
// than the station keeps) or -1 (logged).
int check_rows(sqlite3* conn, int64_t* rows) {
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
    sqlite3_value* v[kCardColumns];
    for (int col = 0; col < kCardColumns; ++col) v[col] = sqlite3_column_value(st, col);
    if (!row_ok(v)) {
      syslog_printf(">card copy: row %lld is not a card row, copy refused\r\n",
                    static_cast<long long>(n));
      sqlite3_finalize(st);
      return -1;
    }
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    syslog_printf(">card copy: reading the cards failed: %s\r\n", sqlite3_errstr(rc));
    return -1;
  }
  *rows = n;
  return 0;
}

int exec(sqlite3* conn, const char* sql) {
  int rc = sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) syslog_printf(">card copy: %s failed: %s\r\n", sql, sqlite3_errmsg(conn));
  return rc;
}

// A column name quoted for SQL.
std::string quoted(const char* name) {
  std::string q = "\"";
  for (const char* c = name; c != nullptr && *c != '\0'; ++c)
    q += *c == '"' ? std::string("\"\"") : std::string(1, *c);
  return q + "\"";
}

// The columns a row of the received table `card` (in the given schema of conn) is read as,
// each quoted for SQL: those `SELECT *` gives, in its order, generated columns among them
// (the name resolved as SQL resolves it, whatever its case). Empty when the table cannot be
// read or is not one of nine such columns.
std::vector<std::string> received_columns(sqlite3* conn, const char* schema) {
  std::vector<std::string> names;
  const std::string sql = std::string("SELECT * FROM ") + schema + ".card";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_column_count(st) == kCardColumns) {
    for (int i = 0; i < kCardColumns; ++i) names.push_back(quoted(sqlite3_column_name(st, i)));
  }
  sqlite3_finalize(st);
  return names;
}

// The columns of the store's table `card` a row is written into, each quoted for SQL, in the
// table's order: every column but a generated one, as an INSERT without a list of columns
// fills them. Empty when the table is not one of nine such columns.
std::vector<std::string> stored_columns(sqlite3* conn) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT name FROM pragma_table_info('card', 'main') ORDER BY cid",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      names.push_back(quoted(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
  }
  sqlite3_finalize(st);
  if (names.size() != kCardColumns) names.clear();
  return names;
}

// 1 when the store's table `card` has its card number (the first column, `ID`) unique and no
// other unique value, and no trigger: its unique indexes (a primary key and UNIQUE constraint
// among them) all cover that column alone, whole (no partial index), and at least one does
// or it is the table's row number itself (INTEGER PRIMARY KEY). Its columns are declared as
// the stations' own are, the card number, the type and the floor as integers and the others
// as texts, so a stored value equals a received one (compared by its bytes) only when it is
// of the same kind too.
constexpr const char* kCardNumberAloneUnique =
    "SELECT (SELECT count(*) FROM pragma_table_info('card', 'main') WHERE CASE WHEN cid IN "
    "(0, 1, 4) THEN instr(upper(type), 'INT') > 0 ELSE instr(upper(type), 'INT') = 0 AND "
    "(instr(upper(type), 'CHAR') > 0 OR instr(upper(type), 'CLOB') > 0 OR "
    "instr(upper(type), 'TEXT') > 0) END) = 9 "
    "AND (SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger' AND "
    "tbl_name = 'card' COLLATE NOCASE) = 0 "
    "AND (SELECT count(*) FROM pragma_index_list('card', 'main') AS l WHERE l.\"unique\" AND "
    "(l.partial OR (SELECT count(*) FROM pragma_index_xinfo(l.name, 'main') WHERE key) != 1 OR "
    "(SELECT cid FROM pragma_index_xinfo(l.name, 'main') WHERE key) != 0)) = 0 "
    "AND (SELECT lower(name) = 'id' FROM pragma_table_info('card', 'main') WHERE cid = 0) "
    "AND ((SELECT count(*) FROM pragma_index_list('card', 'main') WHERE \"unique\") > 0 OR "
    "(SELECT count(*) = 1 AND sum(cid = 0 AND lower(type) = 'integer') = 1 FROM "
    "pragma_table_info('card', 'main') WHERE pk > 0))";

// What the merge did with one card number of the file: its rows, and those of them that met
// the stored card of that number (left as it was or rewritten). A card the store held before
// meets it with every row; one the merge added, with every row but the first, which added it.
struct CardTally {
  int64_t rows = 0;
  int64_t met = 0;
  bool rewritten = false;
};

// The check every received row passes inside the merge statement, as the SQL function
// card_row_ok(nine values): 1, or the statement fails (a row that is not a card row, or one
// row more than the station keeps). On the stations' own table, the SQL function
// card_met(card number, differs) tells each received row that meets a stored card.
struct RowCheck {
  int64_t rows = 0;
  bool too_many = false;
  bool bad = false;
  std::unordered_map<int64_t, CardTally> cards;
};

// Of the cards the file holds: those the store held already as received, the stored ones
// the merge rewrote, and those it added; each card once, however many rows it has.
struct CardCounts {
  int64_t already = 0;
  int64_t changed = 0;
  int64_t added = 0;
};
CardCounts card_counts(const RowCheck& check) {
  CardCounts n;
  for (const auto& [id, t] : check.cards) {
    if (t.met < t.rows) ++n.added;
    else if (t.rewritten) ++n.changed;
    else ++n.already;
  }
  return n;
}

void card_row_ok(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* check = static_cast<RowCheck*>(sqlite3_user_data(ctx));
  if (++check->rows > kCardMax) {
    check->too_many = true;
    sqlite3_result_error(ctx, "more cards than the station keeps", -1);
    return;
  }
  if (argc != kCardColumns || !row_ok(argv)) {
    check->bad = true;
    syslog_printf(">card copy: row %lld is not a card row, copy refused\r\n",
                  static_cast<long long>(check->rows));
    sqlite3_result_error(ctx, "not a card row", -1);
    return;
  }
  ++check->cards[sqlite3_value_int64(argv[0])].rows;
  sqlite3_result_int(ctx, 1);
}

// card_met(card number, differs): the received row of that card number met the stored card,
// whose values differ from the row's (it is rewritten) or not. Returns differs.
void card_met(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* check = static_cast<RowCheck*>(sqlite3_user_data(ctx));
  if (argc != 2) {
    sqlite3_result_error(ctx, "card_met takes two values", -1);
    return;
  }
  const bool differs = sqlite3_value_int(argv[1]) != 0;
  CardTally& t = check->cards[sqlite3_value_int64(argv[0])];
  ++t.met;
  t.rewritten = t.rewritten || differs;
  sqlite3_result_int(ctx, differs ? 1 : 0);
}

// The statement that folds the received table (attached as NEW_DB) into the store's, every
// row checked as it is read, in the file's order, as
//   REPLACE INTO card SELECT * FROM NEW_DB.card
// does. On a store whose one unique value is the card number and that has no trigger, a
// received card replaces the stored card of its number in that card's own row (no row removed
// and appended, the index of card numbers untouched) and only when a value differs: the cards
// and their values end as the replace leaves them, and a copy between stations that share
// most of their cards rewrites only those that differ; each received row that meets a stored
// card tells card_met so. On any other store every row replaces. The received values are the
// columns `SELECT *` reads, in its order. With from_row, only the received rows from row
// number ?1 on, in their order.
std::string merge_sql(const std::vector<std::string>& store, const std::vector<std::string>& file,
                      bool plain, bool from_row) {
  std::string values;
  for (size_t i = 0; i < file.size(); ++i) values += (i ? ", " : "") + file[i];
  std::string sql = std::string(plain ? "INSERT" : "REPLACE") + " INTO main.card SELECT " +
                    values + " FROM NEW_DB.card WHERE " + (from_row ? "rowid >= ?1 AND " : "") +
                    "card_row_ok(" + values + ")" + (from_row ? " ORDER BY rowid" : "");
  if (!plain) return sql;
  // Every column but the card number takes the received value. The store's columns keep
  // each value in the kind the received one has (integer or text), so equal values are of
  // the same kind; texts are compared by their bytes, whatever collation a column declares.
  std::string set, same;
  for (size_t i = 1; i < store.size(); ++i) {
    const std::string& c = store[i];
    set += (i > 1 ? ", " : "") + c + " = excluded." + c;
    same += (i > 1 ? " AND " : "") + std::string("main.card.") + c + " IS excluded." + c +
            " COLLATE BINARY";
  }
  return sql + " ON CONFLICT(" + store[0] + ") DO UPDATE SET " + set + " WHERE card_met(excluded." +
         store[0] + ", NOT (" + same + "))";
}

// The stored value v is the received value r (an integer or a text): of the same kind and
// equal.
bool same_value(sqlite3_value* v, sqlite3_value* r) {
  const int type = sqlite3_value_type(r);
  if (sqlite3_value_type(v) != type) return false;
  if (type == SQLITE_INTEGER) return sqlite3_value_int64(v) == sqlite3_value_int64(r);
  const int bytes = sqlite3_value_bytes(r);
  return sqlite3_value_bytes(v) == bytes &&
         std::memcmp(sqlite3_value_text(v), sqlite3_value_text(r), static_cast<size_t>(bytes)) ==
             0;
}

// Stations copy their cards from one another, so a copy mostly brings the cards the store
// holds, in its order and unchanged. Before the statement, the received rows (each checked)
// are walked beside the stored ones while each is the next stored card with its very values:
// such a row is left as it is, which is what the statement would do with it, at the cost of
// reading it. *from is the row number of the first received row that is not (the statement
// goes on from it), or INT64_MAX when none is left. 0, -2 (more rows than the station keeps)
// or -1 (logged).
int walk_unchanged(sqlite3* conn, const std::vector<std::string>& store,
                   const std::vector<std::string>& file, RowCheck* check, int64_t* from) {
  std::string received = "SELECT rowid";
  for (const std::string& c : file) received += ", " + c;
  received += " FROM NEW_DB.card ORDER BY rowid";
  std::string stored = "SELECT ";
  for (size_t i = 0; i < store.size(); ++i) stored += (i ? ", " : "") + store[i];
  stored += " FROM main.card";
  sqlite3_stmt* r = nullptr;
  sqlite3_stmt* s = nullptr;
  int rc = 1;
  if (sqlite3_prepare_v2(conn, received.c_str(), -1, &r, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(conn, stored.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    syslog_printf(">card copy: %s\r\n", sqlite3_errmsg(conn));
    rc = -1;
  }
  while (rc == 1) {
    const int got = sqlite3_step(r);
    if (got != SQLITE_ROW) {
      if (got == SQLITE_DONE) {
        *from = INT64_MAX;
        rc = 0;
      } else {
        syslog_printf(">card copy: reading the cards failed: %s\r\n", sqlite3_errmsg(conn));
        rc = -1;
      }
      break;
    }
    if (++check->rows > kCardMax) {
      syslog_printf(">tcp_server:more than %d cards received: refused\r\n", kCardMax);
      check->too_many = true;
      rc = -2;
      break;
    }
    sqlite3_value* v[kCardColumns];
    for (int col = 0; col < kCardColumns; ++col) v[col] = sqlite3_column_value(r, col + 1);
    if (!row_ok(v)) {
      syslog_printf(">card copy: row %lld is not a card row, copy refused\r\n",
                    static_cast<long long>(check->rows));
      check->bad = true;
      rc = -1;
      break;
    }
    bool same = sqlite3_step(s) == SQLITE_ROW;
    for (int col = 0; same && col < kCardColumns; ++col)
      same = same_value(sqlite3_column_value(s, col), v[col]);
    if (same) {
      CardTally& t = check->cards[sqlite3_value_int64(v[0])];
      ++t.rows;
      ++t.met;
    } else {
      // The statement goes on from this row, and checks and counts it again.
      *from = sqlite3_column_int64(r, 0);
      --check->rows;
      rc = 0;
    }
  }
  sqlite3_finalize(r);
  sqlite3_finalize(s);
  return rc;
}

// Opens the received file and checks all but its rows: a SQLite database that passes its
// quick check, with a table `card` (named in any case, as SQL names match) of nine columns as
// `SELECT *` reads them, holding at most 20000 rows. 0 with the connection in *out and the
// count in *cards; -2 (too many rows; *cards set) or -1 (logged).
int open_checked(const char* path, sqlite3** out, int64_t* cards) {
  *out = nullptr;
  *cards = 0;
  if (!has_sqlite_header(path)) {
    syslog_printf(">card copy: %s is not a SQLite database\r\n", path);
    return -1;
  }
  sqlite3* conn = open_received(path);
  if (conn == nullptr) return -1;
  int64_t tables = 0;
  int rc = 0;
  if (!query_equals(conn, "PRAGMA quick_check", "ok")) {
    syslog_printf(">card copy: %s fails its integrity check\r\n", path);
    rc = -1;
  } else if (!query_count(conn,
                          "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND "
                          "name = 'card' COLLATE NOCASE",
                          &tables) ||
             tables != 1 || received_columns(conn, "main").empty()) {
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
  rc = check_rows(conn, &seen);
  sqlite3_close_v2(conn);
  if (rc == 0) *cards = seen;
  return rc;
}

namespace {

// Attaches the received file to conn as NEW_DB. False (logged) when it cannot be.
bool attach_received(sqlite3* conn, const char* path) {
  sqlite3_stmt* st = nullptr;
  const std::string uri = received_uri(path);
  bool ok = sqlite3_prepare_v2(conn, "ATTACH DATABASE ?1 AS NEW_DB", -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(st, 1, uri.c_str(), -1, SQLITE_STATIC);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  if (!ok) syslog_printf(">card copy: cannot attach %s: %s\r\n", path, sqlite3_errmsg(conn));
  sqlite3_finalize(st);
  if (ok) {
    const std::string map = "PRAGMA NEW_DB.mmap_size = " + std::to_string(kCardXferMaxFile);
    sqlite3_exec(conn, map.c_str(), nullptr, nullptr, nullptr);
  }
  return ok;
}

// Inside the open transaction: every received row checked and folded into the store in one
// statement; on the stations' own table check->cards then tells what became of each card.
// 0, -2 (more rows than the station keeps) or -1 (logged).
int merge_rows(sqlite3* conn, RowCheck* check, bool* replacing) {
  int64_t plain = 0;
  if (!query_count(conn, kCardNumberAloneUnique, &plain)) {
    syslog_printf(">card copy: the stored table's keys cannot be read: %s\r\n",
                  sqlite3_errmsg(conn));
    return -1;
  }
  *replacing = plain != 1;
  if (*replacing) {
    syslog_printf(">card copy: the store's table card is not of the stations' own shape "
                  "(unique values, triggers or column kinds): every received card replaces\r\n");
  }
  const std::vector<std::string> store = stored_columns(conn);
  const std::vector<std::string> file = received_columns(conn, "NEW_DB");
  if (store.empty() || file.empty()) {
    syslog_printf(">card copy: a table card is not one of %d columns\r\n", kCardColumns);
    return -1;
  }
  // The received rows in their order from row number from on; a table without row numbers
  // (which the walk cannot step through) is read whole by the statement, as the replace reads
  // it.
  int64_t from = INT64_MIN;
  bool has_rows = sqlite3_table_column_metadata(conn, "NEW_DB", "card", "rowid", nullptr, nullptr,
                                                nullptr, nullptr, nullptr) == SQLITE_OK;
  // A column of that name would stand for the row number.
  for (const std::string& c : file)
    has_rows = has_rows && sqlite3_stricmp(c.c_str(), "\"rowid\"") != 0;
  if (!*replacing && has_rows) {
    const int walked = walk_unchanged(conn, store, file, check, &from);
    if (walked != 0) return walked;
    if (from == INT64_MAX) return 0;
  }
  sqlite3_stmt* st = nullptr;
  const std::string sql = merge_sql(store, file, !*replacing, has_rows);
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    syslog_printf(">card copy: %s\r\n", sqlite3_errmsg(conn));
    return -1;
  }
  if (has_rows) sqlite3_bind_int64(st, 1, from);
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE) {
    if (!check->too_many && !check->bad)
      syslog_printf(">card copy: merging the cards failed: %s\r\n", sqlite3_errmsg(conn));
    sqlite3_finalize(st);
    return check->too_many ? -2 : -1;
  }
  sqlite3_finalize(st);
  return 0;
}

}  // namespace

uint8_t card_xfer_merge(const char* path) {
  sqlite3* received = nullptr;
  int64_t cards = 0;
  const int checked = open_checked(path, &received, &cards);
  sqlite3_close_v2(received);
  if (checked == -2) return kCardXferFull;
  if (checked != 0) return kCardXferFailed;
  debug_printf(">tcp_server:%lld cards received\r\n", static_cast<long long>(cards));
  sqlite3* conn = nullptr;
  // A connection of this thread's alone (no lock around each call into it); SQLite's file
  // locks still order it with the other connections to the store.
  if (sqlite3_open_v2(CARD_DB_PATH, &conn,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK) {
    syslog_printf(">card copy: cannot open card.db: %s\r\n",
                  conn ? sqlite3_errmsg(conn) : "no memory");
    sqlite3_close_v2(conn);
    return kCardXferFailed;
  }
  sqlite3_busy_timeout(conn, db_busy_timeout());
  sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A damaged received file must not make the statement allocate without bound.
  sqlite3_limit(conn, SQLITE_LIMIT_LENGTH, 1 << 20);
  // Pages only looked at are read where the file lies in memory, not copied into the page
  // cache (every stored card is read, few may change). The transaction below holds the write
  // lock while they are read, so no other connection changes or shortens the file meanwhile.
  const std::string map = "PRAGMA mmap_size = " + std::to_string(kCardXferMaxFile);
  sqlite3_exec(conn, map.c_str(), nullptr, nullptr, nullptr);
  RowCheck check;
  if (sqlite3_create_function_v2(conn, "card_row_ok", kCardColumns,
                                 SQLITE_UTF8 | SQLITE_DIRECTONLY, &check, card_row_ok, nullptr,
                                 nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(conn, "card_met", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, &check,
                                 card_met, nullptr, nullptr, nullptr) != SQLITE_OK ||
      !attach_received(conn, path)) {
    sqlite3_close_v2(conn);
    board_sync();
    return kCardXferFailed;
  }
  uint8_t answer = kCardXferFailed;
  // The write lock is taken at once, so the count below is the one the COMMIT makes true;
  // lookups on other connections keep reading the old table until then. Each row is checked
  // as it is read and written at once: a row that fails its check, or one row too many,
  // rolls every row back, so a refused file changes nothing.
  if (exec(conn, "BEGIN IMMEDIATE") == SQLITE_OK) {
    bool replacing = false;
    int rc = merge_rows(conn, &check, &replacing);
    int64_t count = -1;
    if (rc == 0 && !query_count(conn, "SELECT count(*) FROM main.card", &count)) rc = -1;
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
    } else if (replacing) {
      syslog_printf(">tcp_server:card copy merged, %lld cards stored (%lld received, each "
                    "replacing)\r\n",
                    static_cast<long long>(count), static_cast<long long>(check.rows));
      answer = kCardXferMerged;
    } else {
      const CardCounts n = card_counts(check);
      syslog_printf(">tcp_server:card copy merged, %lld cards stored (%lld already so, %lld "
                    "changed, %lld added)\r\n",
                    static_cast<long long>(count), static_cast<long long>(n.already),
                    static_cast<long long>(n.changed), static_cast<long long>(n.added));
      answer = kCardXferMerged;
    }
  }
  exec(conn, "DETACH DATABASE NEW_DB");
  sqlite3_close_v2(conn);
  board_sync();
  return answer;
}
