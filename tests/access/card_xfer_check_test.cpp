// A received card file is checked whole before a single row reaches "card.db": one row the
// station could not have written refuses the copy.
#include <thread>

#include "access/card_xfer.h"
#include "access/card_xfer_merge.h"
#include "access_test_support.h"
#include "card_xfer_support.h"
#include "runtime/log.h"

namespace {

const char* kReceived = "./Resources/tmp.db";

constexpr const char* kGood =
    "INSERT INTO card VALUES(1, 1, 'resident', '0', 9999, '0000000000000000000', '2016-01-05', "
    "'1970-01-01', 'not set');"
    "INSERT INTO card VALUES(4294967295, 3, 'visitor', '123456789', -8, '1?00000000000000:;0', "
    "'2016-01-05', '2030-12-31', '1234567890123456789');";

// One more row after the two good ones: its values, in the table's column order.
struct FileCase {
  const char* name;
  const char* schema;  // nullptr: the table as the stations ship it
  const char* row;     // nullptr: no further row
  bool accepted;
  bool good_rows = true;  // the two good rows go in first
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ReceivedFiles : public CardStoreTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReceivedFiles, CheckedRowByRow) {
  const FileCase& c = GetParam();
  std::filesystem::remove(kReceived);
  std::string text = std::string(c.schema ? c.schema : kCardTableSql) + (c.good_rows ? kGood : "");
  if (c.row) text += std::string("INSERT INTO card VALUES(") + c.row + ");";
  sql_on(kReceived, text);
  const int64_t rows = (c.row ? 1 : 0) + (c.good_rows ? 2 : 0);
  int64_t cards = -1;
  EXPECT_EQ(card_xfer_check(kReceived, &cards), c.accepted ? 0 : -1);
  if (c.accepted) {
    EXPECT_EQ(cards, rows);
  }
  store(77, CARD_TYPE_USER);
  EXPECT_EQ(card_xfer_merge(kReceived), c.accepted ? kCardXferMerged : kCardXferFailed);
  const int64_t after = count_on(CARD_DB_PATH, "SELECT count(*) FROM card");
  EXPECT_EQ(after, c.accepted ? 1 + rows : 1);
}

constexpr const char* kEightColumns =
    "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, FLOOR INTEGER, "
    "AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT);";
constexpr const char* kTenColumns =
    "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, FLOOR INTEGER, "
    "AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT, extra TEXT);";
constexpr const char* kUntyped =
    "CREATE TABLE card (ID, type, name, owner, FLOOR, AUTH, REG_DATE, EXP_DATE, note);";

INSTANTIATE_TEST_SUITE_P(
    Files, ReceivedFiles,
    ::testing::Values(
        FileCase{"two_good_rows", nullptr, nullptr, true},
        FileCase{"patrol_card_with_floor", nullptr,
                 "7, 2, 'patrol', '0', 64, '1000000000000000000', '2016-01-05', '1970-01-01', ''",
                 true},
        // Card number 0 and any type byte: the card worker stores what the centre sends.
        FileCase{"id_0", nullptr,
                 "0, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n'", true},
        FileCase{"id_above_32_bits", nullptr,
                 "4294967296, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"id_as_text", kUntyped,
                 "'5', 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"id_real", kUntyped,
                 "5.5, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"type_0", nullptr, "5, 0, '?', '0', 9999, '0000000000000000000', 'd', 'd', 'n'",
                 true},
        FileCase{"type_4", nullptr,
                 "5, 4, 'default', '0', 9999, '0000000000000000000', 'd', 'd', 'n'", true},
        FileCase{"type_255", nullptr,
                 "5, 255, 'default', '0', 9999, '0000000000000000000', 'd', 'd', 'n'", true},
        FileCase{"type_256", nullptr, "5, 256, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n'",
                 false},
        FileCase{"type_negative", nullptr,
                 "5, -1, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"id_negative", nullptr,
                 "-1, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"name_of_10", nullptr,
                 "5, 1, '0123456789', '0', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"owner_of_10", nullptr,
                 "5, 1, 'x', '0123456789', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"name_null", nullptr, "5, 1, NULL, '0', 1, '0000000000000000000', 'd', 'd', 'n'",
                 false},
        FileCase{"name_blob", nullptr,
                 "5, 1, X'41', '0', 1, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"name_with_a_zero", nullptr,
                 "5, 1, CAST(X'410042' AS TEXT), '0', 1, '0000000000000000000', 'd', 'd', 'n'",
                 false},
        FileCase{"floor_text", nullptr, "5, 1, 'x', '0', 'up', '0000000000000000000', 'd', 'd', 'n'",
                 false},
        FileCase{"floor_above_32_bits", nullptr,
                 "5, 1, 'x', '0', 2147483648, '0000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"auth_of_18", nullptr, "5, 1, 'x', '0', 1, '000000000000000000', 'd', 'd', 'n'",
                 false},
        FileCase{"auth_of_20", nullptr,
                 "5, 1, 'x', '0', 1, '00000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"auth_lift_flag_2", nullptr,
                 "5, 1, 'x', '0', 1, '2000000000000000000', 'd', 'd', 'n'", false},
        FileCase{"auth_character_above_question_mark", nullptr,
                 "5, 1, 'x', '0', 1, '100000000000000000@', 'd', 'd', 'n'", false},
        FileCase{"reg_date_of_11", nullptr,
                 "5, 1, 'x', '0', 1, '0000000000000000000', '2016-01-051', 'd', 'n'", false},
        FileCase{"note_of_20", nullptr,
                 "5, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', '12345678901234567890'",
                 false},
        FileCase{"eight_columns", kEightColumns,
                 "5, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd'", false, false},
        FileCase{"ten_columns", kTenColumns,
                 "5, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', 'n', 'e'", false, false},
        FileCase{"no_card_table",
                 "CREATE TABLE cards (ID INTEGER, type INTEGER, name TEXT, owner TEXT, FLOOR "
                 "INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);"
                 "INSERT INTO cards VALUES(5, 1, 'x', '0', 1, '0000000000000000000', 'd', 'd', "
                 "'n');CREATE VIEW card AS SELECT * FROM cards;",
                 nullptr, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The card worker's own rows (type byte 0 and 4..255, card number 0), as they leave a
// station, merge on another one.
TEST_F(CardStoreTest, RowsTheCardWorkerStoresAreCopiedWhole) {
  make_card_file(kReceived,
                 "INSERT INTO card VALUES(0, 1, 'resident', '0', 9999, '0000000000000000000', "
                 "'2016-01-05', '1970-01-01', 'not set');"
                 "INSERT INTO card VALUES(6, 0, '?', '0', 9999, '0000000000000000000', "
                 "'2016-01-05', '1970-01-01', 'not set');"
                 "INSERT INTO card VALUES(7, 200, 'default', '0', 3, '1000000000000000000', "
                 "'2016-01-05', '1970-01-01', 'not set');" +
                     cards_sql(100, 199));
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferMerged);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card"), 103);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT type FROM card WHERE ID = 7"), 200);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card WHERE ID = 0"), 1);
}

// A file of more than 20000 rows is refused as full from its count alone: not one row is
// loaded (one that could not be loaded at all does not change the answer).
TEST_F(CardStoreTest, MoreThanTwentyThousandRowsAreRefusedBeforeAnyIsLoaded) {
  store(77, CARD_TYPE_USER);
  make_card_file(kReceived, cards_sql(1, 20000) +
                                "INSERT INTO card VALUES(20001, 1, NULL, '0', 9999, "
                                "'0000000000000000000', 'd', 'd', 'n');");
  int64_t cards = -1;
  EXPECT_EQ(card_xfer_check(kReceived, &cards), -2);
  EXPECT_EQ(cards, 20001);
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferFull);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card"), 1);
  // Exactly 20000 rows are read and checked as before.
  make_card_file(kReceived, cards_sql(1, 20000));
  EXPECT_EQ(card_xfer_check(kReceived, &cards), 0);
  EXPECT_EQ(cards, 20000);
}

// A merge that cannot write changes nothing and says so (the sender then sees a failure,
// never success).
TEST_F(CardStoreTest, AMergeThatCannotTakeTheWriteLockFailsAndChangesNothing) {
  store(77, CARD_TYPE_USER);
  make_card_file(kReceived, cards_sql(1, 5));
  db_set_busy_timeout(20);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(CARD_DB_PATH, &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferFailed);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  db_set_busy_timeout(0);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card"), 1);
}

TEST_F(CardStoreTest, AMergeWithoutAStoreFails) {
  make_card_file(kReceived, cards_sql(1, 5));
  std::filesystem::remove(CARD_DB_PATH);
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferFailed);
  EXPECT_FALSE(std::filesystem::exists(CARD_DB_PATH)) << "the merge made a store of its own";
}

// Lookups keep reading the old table while a merge runs, and see the new cards once it has
// committed.
TEST_F(CardStoreTest, ALookupDuringAMergeIsAnswered) {
  store(77, CARD_TYPE_USER);
  make_card_file(kReceived, cards_sql(100, 100 + 20000 - 2));
  std::atomic<bool> done{false};
  std::atomic<int> lookups{0}, found{0};
  std::thread reader([&] {
    while (!done.load()) {
      CARD_TABLE_T rec;
      found += card_validate(77, &rec);
      ++lookups;
    }
  });
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferMerged);
  done = true;
  reader.join();
  EXPECT_EQ(found.load(), lookups.load()) << "a lookup missed a stored card during the merge";
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card"), 20000);
}

}  // namespace

namespace {

// Every stored row in the table's own order, with its row number: what a refused copy must
// leave exactly as it was.
std::string store_rows(const char* path = CARD_DB_PATH) {
  sqlite3* c = nullptr;
  std::string out;
  if (sqlite3_open_v2(path, &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c,
                           "SELECT rowid, quote(ID), quote(type), quote(name), quote(owner), "
                           "quote(FLOOR), quote(AUTH), quote(REG_DATE), quote(EXP_DATE), "
                           "quote(note) FROM card ORDER BY rowid",
                           -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < 10; ++i) {
          out += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          out += i < 9 ? "," : "\n";
        }
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

// Rows are checked while they are merged: one that fails its check, wherever it lies among
// 20000, refuses the whole copy, and the store keeps every card as it was, those the file
// would have changed (cards 1 to 100, stored with floor 3) included.
struct BadRowCase {
  const char* name;
  int64_t at;  // the bad row's card number and place in the file
};
void PrintTo(const BadRowCase& c, std::ostream* os) { *os << c.name; }

class ABadRowAnywhere : public CardStoreTest, public ::testing::WithParamInterface<BadRowCase> {};

TEST_P(ABadRowAnywhere, RefusesTheWholeCopyAndChangesNothing) {
  const int64_t at = GetParam().at;
  sql_on(CARD_DB_PATH, "BEGIN;" + cards_sql(1, 100, 3) + "COMMIT;");
  const std::string before = store_rows();
  ASSERT_NE(before.find("100,1,'resident','0',3,"), std::string::npos) << before.substr(0, 200);
  std::string file;
  if (at > 1) file += cards_sql(1, at - 1);
  file += "INSERT INTO card VALUES(" + std::to_string(at) +
          ", 1, NULL, '0', 9999, '0000000000000000000', '2016-01-05', '1970-01-01', "
          "'not set');";
  if (at < 20000) file += cards_sql(at + 1, 20000);
  make_card_file(kReceived, file);
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferFailed);
  EXPECT_EQ(store_rows(), before);
}

INSTANTIATE_TEST_SUITE_P(Places, ABadRowAnywhere,
                         ::testing::Values(BadRowCase{"first", 1}, BadRowCase{"among_the_stored", 50},
                                           BadRowCase{"middle", 10000},
                                           BadRowCase{"last", 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A card the store already holds unchanged is not written again: a copy of the very cards
// stored leaves "card.db" as it was, byte for byte; in a copy that changes one card and adds
// another, only those two are written and the others keep their place.
TEST_F(CardStoreTest, CardsStoredUnchangedAreNotWrittenAgain) {
  sql_on(CARD_DB_PATH, "BEGIN;" + cards_sql(1, 500) + "COMMIT;");
  const std::vector<uint8_t> bytes = file_bytes(CARD_DB_PATH);
  const int64_t rowid_of_8 = count_on(CARD_DB_PATH, "SELECT rowid FROM card WHERE ID = 8");
  make_card_file(kReceived, cards_sql(1, 500));
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferMerged);
  EXPECT_TRUE(file_bytes(CARD_DB_PATH) == bytes) << "a copy that changes nothing rewrote the store";

  make_card_file(kReceived, cards_sql(1, 500) + "UPDATE card SET FLOOR = 4 WHERE ID = 7;" +
                                cards_sql(600, 600));
  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferMerged);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card"), 501);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT FLOOR FROM card WHERE ID = 7"), 4);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT FLOOR FROM card WHERE ID = 8"), 9999);
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT rowid FROM card WHERE ID = 8"), rowid_of_8);
}

// Cards first..last in the order given by the SQL expression order (of i, the card number),
// with the floor given; into a table `card` already there.
std::string cards_in(int64_t first, int64_t last, int floor, const char* order = "i") {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
         " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
         ") INSERT INTO card SELECT i, 1, 'resident', '0', " + std::to_string(floor) +
         ", '0000000000000000000', '2016-01-05', '1970-01-01', 'not set' FROM n ORDER BY " +
         order + ";";
}

std::string integrity_of(const char* path) {
  sqlite3* c = nullptr;
  std::string out;
  if (sqlite3_open_v2(path, &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

// A received table may hold a card number twice: the stations' own tables keep it unique,
// a received file is only read.
constexpr const char* kTableWithoutKey =
    "CREATE TABLE card (ID INTEGER, type INTEGER NOT NULL, name TEXT, owner TEXT, "
    "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);";

// The copy walks the stored cards beside the received ones; whatever order either file holds
// its cards in, and whatever cards only one of them holds, the store ends as a merge of the
// rows one by one in the file's order leaves it: a stored card the file holds takes the file's
// (last) values in its own row, a card the store lacks is added after the stored ones in the
// file's order, every other stored card stays as it was. A refused copy leaves every row.
struct WalkCase {
  const char* name;
  std::string store;  // statements on the store (its table as the stations ship it)
  std::string file;   // statements on the received file's table
  uint8_t answer = kCardXferMerged;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class StoreWalk : public CardStoreTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(StoreWalk, EndsAsTheRowsMergedOneByOneInTheFilesOrder) {
  const WalkCase& c = GetParam();
  if (!c.store.empty()) sql_on(CARD_DB_PATH, "BEGIN;" + c.store + "COMMIT;");
  std::filesystem::remove(kReceived);
  sql_on(kReceived, std::string(kTableWithoutKey) + "BEGIN;" + c.file + "COMMIT;");
  const std::string before = store_rows();
  // What the copy must leave: the received rows merged one at a time in their order by SQL
  // alone, on a copy of the store.
  const char* kExpected = "./Resources/expected.db";
  std::filesystem::copy_file(CARD_DB_PATH, kExpected,
                             std::filesystem::copy_options::overwrite_existing);
  sql_on(kExpected, std::string("ATTACH DATABASE '") + kReceived +
                        "' AS r; INSERT INTO main.card SELECT * FROM r.card WHERE true ORDER BY "
                        "r.card.rowid ON CONFLICT(ID) DO UPDATE SET type = excluded.type, name = "
                        "excluded.name, owner = excluded.owner, FLOOR = excluded.FLOOR, AUTH = "
                        "excluded.AUTH, REG_DATE = excluded.REG_DATE, EXP_DATE = "
                        "excluded.EXP_DATE, note = excluded.note; DETACH DATABASE r;");
  const std::string merged = store_rows(kExpected);
  ASSERT_FALSE(before.empty() && merged.empty()) << "no card in the case";

  EXPECT_EQ(card_xfer_merge(kReceived), c.answer);
  EXPECT_EQ(store_rows(), c.answer == kCardXferMerged ? merged : before);
  EXPECT_EQ(integrity_of(CARD_DB_PATH), "ok");
}

// Cards 1 to 300, three of them (the first, one in the middle, the last) changed.
const std::string kSomeChanged = cards_in(1, 300, 9999) +
                                 "UPDATE card SET FLOOR = 4, AUTH = '1000000000000000001' "
                                 "WHERE ID IN (1, 150, 300);";

INSTANTIATE_TEST_SUITE_P(
    Orders, StoreWalk,
    ::testing::Values(
        WalkCase{"same_cards_same_order", cards_in(1, 300, 9999), cards_in(1, 300, 9999)},
        WalkCase{"every_card_changed", cards_in(1, 300, 3), cards_in(1, 300, 9999)},
        WalkCase{"some_cards_changed", cards_in(1, 300, 9999), kSomeChanged},
        WalkCase{"store_in_reverse_order", cards_in(1, 300, 9999, "i DESC"), kSomeChanged},
        WalkCase{"store_shuffled", cards_in(1, 300, 9999, "(i * 7919) % 1009"), kSomeChanged},
        WalkCase{"file_in_reverse_order", cards_in(1, 300, 9999),
                 cards_in(1, 300, 5, "i DESC") + "UPDATE card SET FLOOR = 9999 WHERE ID > 100;"},
        WalkCase{"file_shuffled", cards_in(1, 300, 9999),
                 cards_in(1, 300, 5, "(i * 331) % 307") +
                     "UPDATE card SET FLOOR = 9999 WHERE ID % 3 = 0;"},
        WalkCase{"gaps_in_the_file", cards_in(1, 300, 9999),
                 kSomeChanged + "DELETE FROM card WHERE ID % 10 = 0 OR ID BETWEEN 40 AND 60;"},
        WalkCase{"gaps_in_the_store",
                 cards_in(1, 300, 9999) + "DELETE FROM card WHERE ID % 7 = 0 OR ID < 20;",
                 kSomeChanged},
        WalkCase{"stored_cards_beyond_both_ends", cards_in(1, 400, 9999),
                 cards_in(101, 300, 5)},
        WalkCase{"new_cards_after_the_stored", cards_in(1, 200, 9999), kSomeChanged},
        WalkCase{"new_cards_before_the_stored", cards_in(101, 300, 9999),
                 cards_in(1, 300, 9999, "i DESC") + "DELETE FROM card WHERE ID > 250;" +
                     cards_in(251, 300, 7)},
        WalkCase{"empty_store", "", kSomeChanged},
        WalkCase{"empty_file", cards_in(1, 300, 9999), ""},
        WalkCase{"store_with_removed_and_later_rows",
                 cards_in(1, 300, 9999) + "DELETE FROM card WHERE ID % 3 = 0;" +
                     cards_in(1000, 1050, 9999),
                 kSomeChanged + cards_in(1000, 1050, 6)},
        WalkCase{"a_card_twice_in_the_file", cards_in(1, 100, 9999),
                 cards_in(1, 100, 9999) + cards_in(50, 50, 4) + cards_in(500, 500, 1) +
                     cards_in(500, 500, 2) + cards_in(1, 1, 9999)},
        WalkCase{"a_card_ahead_of_the_walk_then_again", cards_in(1, 100, 9999),
                 cards_in(80, 80, 4) + cards_in(1, 100, 9999)},
        WalkCase{"stored_values_of_other_kinds",
                 cards_in(1, 100, 9999) +
                     "UPDATE card SET name = NULL WHERE ID = 10; UPDATE card SET FLOOR = "
                     "'9999' WHERE ID = 20; UPDATE card SET AUTH = 'x' WHERE ID = 30; UPDATE "
                     "card SET note = CAST('not set' AS BLOB) WHERE ID = 40;",
                 cards_in(1, 100, 9999)},
        WalkCase{"bad_row_after_the_walk_jumped", cards_in(1, 300, 3),
                 cards_in(200, 200, 9999) + cards_in(1, 150, 9999) +
                     "INSERT INTO card VALUES(151, 1, NULL, '0', 9999, '0000000000000000000', "
                     "'2016-01-05', '1970-01-01', 'not set');",
                 kCardXferFailed},
        WalkCase{"bad_row_among_unchanged_cards", cards_in(1, 300, 9999),
                 cards_in(1, 149, 9999) +
                     "INSERT INTO card VALUES(150, 1, NULL, '0', 9999, "
                     "'0000000000000000000', '2016-01-05', '1970-01-01', 'not set');" +
                     cards_in(151, 300, 9999),
                 kCardXferFailed},
        WalkCase{"full_after_the_walk", cards_in(1, 19950, 9999), cards_in(19901, 20100, 5),
                 kCardXferFull}),
    [](const auto& info) { return std::string(info.param.name); });

// The cards of a store as a set: every row's values, sorted, without row numbers.
std::string card_set(const char* path = CARD_DB_PATH) {
  sqlite3* c = nullptr;
  std::string out;
  if (sqlite3_open_v2(path, &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c,
                           "SELECT quote(ID), quote(type), quote(name), quote(owner), "
                           "quote(FLOOR), quote(AUTH), quote(REG_DATE), quote(EXP_DATE), "
                           "quote(note) FROM card ORDER BY 1, 2, 3, 4, 5, 6, 7, 8, 9",
                           -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < 9; ++i) {
          out += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          out += i < 8 ? "," : "\n";
        }
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

// A store of another shape than the stations' own: a second unique value, a card number that
// is not unique, a trigger on the table. Whatever the store, a copy it takes leaves the very
// cards (set and values) that replacing the received rows into it gives, that is
//   REPLACE INTO card SELECT * FROM NEW_DB.card
// run on a copy of the same store; no stored card is lost that the replace keeps.
struct ShapeCase {
  const char* name;
  std::string table;  // the store's table, made anew, and its indexes and triggers
  std::string store;  // statements on the store
  std::string file;   // statements on the received file's table
  std::string file_table = kTableWithoutKey;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class StoreOfAnotherShape : public CardStoreTest, public ::testing::WithParamInterface<ShapeCase> {
};

TEST_P(StoreOfAnotherShape, EndsWithTheCardsAReplaceOfEveryRowLeaves) {
  const ShapeCase& c = GetParam();
  std::filesystem::remove(CARD_DB_PATH);
  sql_on(CARD_DB_PATH, c.table + "BEGIN;" + c.store + "COMMIT;");
  std::filesystem::remove(kReceived);
  sql_on(kReceived, c.file_table + "BEGIN;" + c.file + "COMMIT;");
  const char* kExpected = "./Resources/expected.db";
  std::filesystem::copy_file(CARD_DB_PATH, kExpected,
                             std::filesystem::copy_options::overwrite_existing);
  sql_on(kExpected, std::string("ATTACH DATABASE '") + kReceived +
                        "' AS NEW_DB; REPLACE INTO card SELECT * FROM NEW_DB.card; DETACH "
                        "DATABASE NEW_DB;");
  const std::string replaced = card_set(kExpected);
  ASSERT_FALSE(replaced.empty());

  EXPECT_EQ(card_xfer_merge(kReceived), kCardXferMerged);
  EXPECT_EQ(card_set(), replaced);
  EXPECT_EQ(integrity_of(CARD_DB_PATH), "ok");
}

// The stations' table with the note unique as well.
const std::string kNoteUnique = std::string(kCardTableSql) + "CREATE UNIQUE INDEX note_once ON card (note);";

// Card id with floor and note: one row in the table's column order.
std::string card_row(int64_t id, int floor, const char* note) {
  return "INSERT INTO card VALUES(" + std::to_string(id) + ", 1, 'resident', '0', " +
         std::to_string(floor) + ", '0000000000000000000', '2016-01-05', '1970-01-01', '" +
         note + "');";
}

// Cards first..last with the note 'n' and their number.
std::string noted_cards(int64_t first, int64_t last, int floor) {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
         " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
         ") INSERT INTO card SELECT i, 1, 'resident', '0', " + std::to_string(floor) +
         ", '0000000000000000000', '2016-01-05', '1970-01-01', 'n' || i FROM n;";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StoreOfAnotherShape,
    ::testing::Values(
        // Two stored cards that swap their notes in the file.
        ShapeCase{"two_cards_swap_a_unique_value", kNoteUnique,
                  card_row(1, 9999, "x") + card_row(2, 9999, "y"),
                  card_row(1, 9999, "y") + card_row(2, 9999, "x")},
        // A received card takes the note of a stored card the file lacks.
        ShapeCase{"a_new_card_takes_the_value_of_a_stored_one", kNoteUnique,
                  card_row(1, 9999, "x") + card_row(2, 9999, "y"), card_row(3, 9999, "y")},
        ShapeCase{"a_changed_card_takes_the_value_of_a_stored_one", kNoteUnique,
                  card_row(1, 9999, "x") + card_row(2, 9999, "y"), card_row(1, 4, "y")},
        // The replace of card 3 removes stored card 1, which then comes unchanged.
        ShapeCase{"a_stored_card_removed_then_received_unchanged", kNoteUnique,
                  card_row(1, 9999, "x") + card_row(2, 9999, "y"),
                  card_row(3, 9999, "x") + card_row(1, 9999, "x")},
        // The same among many cards in step, the walk's next stored card the one removed.
        ShapeCase{"the_walks_next_card_removed", kNoteUnique,
                  noted_cards(1, 300, 9999),
                  noted_cards(1, 99, 9999) + card_row(1000, 9999, "n100") +
                      noted_cards(100, 300, 9999)},
        ShapeCase{"many_cards_shift_their_values", kNoteUnique, noted_cards(1, 300, 9999),
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                  "300) INSERT INTO card SELECT i, 1, 'resident', '0', 5, "
                  "'0000000000000000000', '2016-01-05', '1970-01-01', 'n' || (i % 300 + 1) "
                  "FROM n;"},
        ShapeCase{"unique_over_two_columns",
                  std::string(kCardTableSql) + "CREATE UNIQUE INDEX place ON card (FLOOR, AUTH);",
                  card_row(1, 3, "a") + card_row(2, 4, "b"), card_row(2, 3, "b")},
        ShapeCase{"partial_unique_index",
                  std::string(kCardTableSql) +
                      "CREATE UNIQUE INDEX one_patrol_floor ON card (FLOOR) WHERE type = 1;",
                  card_row(1, 3, "a") + card_row(2, 4, "b"), card_row(3, 4, "c")},
        ShapeCase{"unique_on_an_expression",
                  std::string(kCardTableSql) + "CREATE UNIQUE INDEX lower_note ON card (lower(note));",
                  card_row(1, 3, "a") + card_row(2, 4, "b"), card_row(3, 4, "A")},
        // Without a unique card number a replace adds the received card beside the stored one.
        ShapeCase{"card_number_not_unique", kTableWithoutKey,
                  card_row(1, 9999, "x") + card_row(2, 9999, "y"),
                  card_row(1, 4, "x") + card_row(3, 9999, "z")},
        ShapeCase{"a_trigger_on_the_table",
                  std::string(kCardTableSql) +
                      "CREATE TRIGGER one_floor AFTER INSERT ON card BEGIN DELETE FROM card "
                      "WHERE ID = NEW.ID + 1000; END;",
                  card_row(1, 9999, "x") + card_row(1001, 9999, "y"), card_row(1, 4, "x")},
        // Columns without a kind keep a stored 4.0 beside a received 4; the replace writes 4.
        ShapeCase{"columns_of_no_kind",
                  "CREATE TABLE card (ID INTEGER NOT NULL UNIQUE, type, name, owner, FLOOR, "
                  "AUTH, REG_DATE, EXP_DATE, note);",
                  card_row(1, 9999, "x") + "UPDATE card SET FLOOR = 4.0;", card_row(1, 4, "x")},
        // A text that differs only in case from the stored one is still written.
        ShapeCase{"texts_compared_without_case",
                  "CREATE TABLE card (ID INTEGER NOT NULL UNIQUE, type INTEGER NOT NULL, name "
                  "TEXT COLLATE NOCASE, owner TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, "
                  "EXP_DATE TEXT, note TEXT COLLATE NOCASE);",
                  card_row(1, 9999, "Not Set") + "UPDATE card SET name = 'RESIDENT';",
                  card_row(1, 9999, "not set")},
        // Received tables of other shapes, on the stations' own store.
        ShapeCase{"received_without_row_numbers", kCardTableSql, noted_cards(1, 300, 9999),
                  noted_cards(1, 100, 9999) + noted_cards(101, 200, 4) +
                      noted_cards(400, 450, 9999),
                  "CREATE TABLE card (ID INTEGER PRIMARY KEY, type INTEGER, name TEXT, owner "
                  "TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT) "
                  "WITHOUT ROWID;"},
        ShapeCase{"received_column_named_rowid", kCardTableSql, cards_in(1, 300, 9999),
                  cards_in(1, 100, 9999) + cards_in(101, 200, 4) + cards_in(400, 450, 9999),
                  "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, FLOOR "
                  "INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, rowid TEXT);"},
        // The card number as the row number: the number is the one unique value.
        ShapeCase{"card_number_as_the_row_number",
                  "CREATE TABLE card (ID INTEGER PRIMARY KEY, type INTEGER NOT NULL, name TEXT, "
                  "owner TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note "
                  "TEXT);",
                  cards_in(1, 300, 9999), kSomeChanged + cards_in(500, 510, 3)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The REPLACE of every received row, run by SQL alone on a copy of the store: whether SQLite
// takes the received table (the statement runs) and, when it does, the cards it leaves.
struct ReplaceResult {
  bool taken = false;
  std::string cards;
};
ReplaceResult replace_on_a_copy(const char* received) {
  const char* kExpected = "./Resources/expected.db";
  std::filesystem::copy_file(CARD_DB_PATH, kExpected,
                             std::filesystem::copy_options::overwrite_existing);
  sqlite3* c = nullptr;
  ReplaceResult r;
  if (sqlite3_open(kExpected, &c) == SQLITE_OK) {
    const std::string attach = std::string("ATTACH DATABASE '") + received + "' AS NEW_DB;";
    if (sqlite3_exec(c, attach.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
      r.taken = sqlite3_exec(c, "REPLACE INTO card SELECT * FROM NEW_DB.card", nullptr, nullptr,
                             nullptr) == SQLITE_OK;
      sqlite3_exec(c, "DETACH DATABASE NEW_DB", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_close(c);
  r.cards = card_set(kExpected);
  return r;
}

// Cards first..last with the floor given, into the columns named (the note only when they
// name it).
std::string cards_in_columns(const char* columns, int64_t first, int64_t last, int floor) {
  const bool note = std::string(columns).find("note") != std::string::npos;
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
         " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
         ") INSERT INTO card (" + columns + ") SELECT i, 1, 'resident', '0', " +
         std::to_string(floor) + ", '0000000000000000000', '2016-01-05', '1970-01-01'" +
         (note ? ", 'not set'" : "") + " FROM n;";
}

// Received tables whose columns or name differ from the stations' own only in what
// `SELECT * FROM NEW_DB.card` (and so the replace) does not see: a generated column counts as
// a column, and the table's name is matched as SQL matches names. The copy takes a table
// exactly when the replace does, and then ends with the cards the replace leaves; a table
// it refuses leaves every row as it was.
struct ReceivedShapeCase {
  const char* name;
  const char* table;    // the received file's table
  const char* columns;  // the columns the file's rows are inserted into
  bool replace_takes;   // what the replace does with it (checked, so the case is what it says)
};
void PrintTo(const ReceivedShapeCase& c, std::ostream* os) { *os << c.name; }

class ReceivedTableShape : public CardStoreTest,
                           public ::testing::WithParamInterface<ReceivedShapeCase> {};

TEST_P(ReceivedTableShape, IsTakenExactlyWhenTheReplaceTakesIt) {
  const ReceivedShapeCase& c = GetParam();
  ASSERT_GE(sqlite3_libversion_number(), 3031000) << "SQLite without generated columns";
  // Cards 1 to 50 stored; the file changes 10 to 19 and adds 60 to 69.
  sql_on(CARD_DB_PATH, "BEGIN;" + cards_sql(1, 50) + "COMMIT;");
  std::string rows = cards_in_columns(c.columns, 1, 3, 9999);
  rows += cards_in_columns(c.columns, 10, 19, 4) + cards_in_columns(c.columns, 60, 69, 5);
  std::filesystem::remove(kReceived);
  sql_on(kReceived, std::string(c.table) + "BEGIN;" + rows + "COMMIT;");
  ASSERT_EQ(count_on(kReceived, "SELECT count(*) FROM card"), 23);

  const std::string before = store_rows();
  const ReplaceResult replaced = replace_on_a_copy(kReceived);
  ASSERT_EQ(replaced.taken, c.replace_takes);

  int64_t cards = -1;
  EXPECT_EQ(card_xfer_check(kReceived, &cards), replaced.taken ? 0 : -1);
  EXPECT_EQ(card_xfer_merge(kReceived), replaced.taken ? kCardXferMerged : kCardXferFailed);
  if (replaced.taken) {
    EXPECT_EQ(cards, 23);
    EXPECT_EQ(card_set(), replaced.cards);
  } else {
    EXPECT_EQ(store_rows(), before);
  }
  EXPECT_EQ(integrity_of(CARD_DB_PATH), "ok");
}

constexpr const char* kNineColumns = "ID, type, name, owner, FLOOR, AUTH, REG_DATE, EXP_DATE, note";
constexpr const char* kEightColumnsNamed = "ID, type, name, owner, FLOOR, AUTH, REG_DATE, EXP_DATE";

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReceivedTableShape,
    ::testing::Values(
        ReceivedShapeCase{"nine_columns_and_a_generated_tenth",
                          "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, "
                          "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT, "
                          "extra TEXT GENERATED ALWAYS AS (name || 'x'));",
                          kNineColumns, false},
        ReceivedShapeCase{"nine_columns_and_a_stored_generated_tenth",
                          "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, "
                          "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT, "
                          "extra INTEGER GENERATED ALWAYS AS (FLOOR + 1) STORED);",
                          kNineColumns, false},
        ReceivedShapeCase{"ninth_column_note_generated",
                          "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, "
                          "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT "
                          "GENERATED ALWAYS AS ('floor ' || FLOOR));",
                          kEightColumnsNamed, true},
        ReceivedShapeCase{"ninth_column_note_stored_generated",
                          "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, "
                          "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT "
                          "GENERATED ALWAYS AS ('floor ' || FLOOR) STORED);",
                          kEightColumnsNamed, true},
        ReceivedShapeCase{"table_named_Card",
                          "CREATE TABLE Card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, "
                          "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);",
                          kNineColumns, true},
        ReceivedShapeCase{"table_named_CARD",
                          "CREATE TABLE CARD (ID INTEGER, type INTEGER, name TEXT, owner TEXT, "
                          "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);",
                          kNineColumns, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The merge's log line counts cards, not rows: of the cards the file holds, those stored
// already as received, the stored ones it changed and the ones it added, each card once
// however many rows the file holds for it, with the cards stored after the copy.
struct CountCase {
  const char* name;
  std::string file;  // statements on the received file's table
  std::string file_table = kTableWithoutKey;
  int64_t stored, already, changed, added;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class MergeLogCounts : public CardStoreTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(MergeLogCounts, CountEachCardOnce) {
  const CountCase& c = GetParam();
  // Cards 1 to 100 stored.
  sql_on(CARD_DB_PATH, "BEGIN;" + cards_in(1, 100, 9999) + "COMMIT;");
  std::filesystem::remove(kReceived);
  sql_on(kReceived, c.file_table + "BEGIN;" + c.file + "COMMIT;");
  std::filesystem::remove("./syslog_1.log");
  log_set_log_switch(kLogSwitchOn);
  const uint8_t answer = card_xfer_merge(kReceived);
  log_set_log_switch(0);
  ASSERT_EQ(answer, kCardXferMerged);
  std::ifstream in("./syslog_1.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string want = "card copy merged, " + std::to_string(c.stored) + " cards stored (" +
                           std::to_string(c.already) + " already so, " +
                           std::to_string(c.changed) + " changed, " + std::to_string(c.added) +
                           " added)";
  EXPECT_NE(log.find(want), std::string::npos) << "want: " << want << "\nlog:\n" << log;
  // The counts add up to the cards the file holds.
  EXPECT_EQ(c.already + c.changed + c.added,
            count_on(kReceived, "SELECT count(DISTINCT ID) FROM card"));
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card"), c.stored);
}

// A received table with a column named rowid: read by the statement alone, without the walk.
constexpr const char* kRowidColumnTable =
    "CREATE TABLE card (ID INTEGER, type INTEGER, name TEXT, owner TEXT, FLOOR INTEGER, AUTH "
    "TEXT, REG_DATE TEXT, EXP_DATE TEXT, rowid TEXT);";

INSTANTIATE_TEST_SUITE_P(
    Files, MergeLogCounts,
    ::testing::Values(
        CountCase{"each_card_once", cards_in(1, 100, 9999) + cards_in(5, 7, 4) +
                                        "DELETE FROM card WHERE ID BETWEEN 5 AND 7 AND FLOOR = "
                                        "9999;" + cards_in(200, 201, 1),
                  kTableWithoutKey, 102, 97, 3, 2},
        CountCase{"a_stored_and_a_new_card_twice",
                  cards_in(1, 100, 9999) + cards_in(50, 50, 4) + cards_in(500, 500, 1) +
                      cards_in(500, 500, 2) + cards_in(1, 1, 9999),
                  kTableWithoutKey, 101, 99, 1, 1},
        CountCase{"a_new_card_twice_the_same", cards_in(1, 100, 9999) + cards_in(500, 500, 1) +
                                                   cards_in(500, 500, 1),
                  kTableWithoutKey, 101, 100, 0, 1},
        CountCase{"a_stored_card_changed_twice",
                  cards_in(1, 100, 9999) + cards_in(7, 7, 4) + cards_in(7, 7, 5),
                  kTableWithoutKey, 100, 99, 1, 0},
        CountCase{"every_card_twice_unchanged", cards_in(1, 100, 9999) + cards_in(1, 100, 9999),
                  kTableWithoutKey, 100, 100, 0, 0},
        CountCase{"cards_twice_without_the_walk",
                  cards_in(1, 100, 9999) + cards_in(7, 7, 4) + cards_in(7, 7, 5) +
                      cards_in(500, 500, 1) + cards_in(500, 500, 2),
                  kRowidColumnTable, 101, 99, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
