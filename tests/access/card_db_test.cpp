// The card store: the card record and event record bytes, AUTH and dates, the card object's
// operations on a real "card.db", the table-wide functions, the export file and the merge.
#include <sqlite3.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "access/card_table.h"
#include "access/db.h"
#include "access_test_support.h"
#include "runtime/file_helper.h"

// The golden bytes compare raw memory, so multi-byte fields such as the registration time
// 0x01020304 appear as 04 03 02 01; on a big-endian host every such field would be reversed and
// the expectations would fail.
static_assert(std::endian::native == std::endian::little,
              "the golden records below are written for a little-endian host (as the board)");

namespace {

// Opens in binary mode so the export bytes come back exactly as written, with no newline
// translation, and reads the file whole into one vector.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

using CardDb = CardStoreTest;

// Uses the largest 32-bit number so that all four card-number bytes are 0xFF, and puts 171 (0xAB)
// in bitmap byte 2 so that both nibbles of that byte show up in the AUTH text.
TEST(CardRecord, EventRecordOfTheHighestCardNumberMatchesTheTable) {
  CARD_TABLE_T rec{};
  rec.id = 4294967295u;
  rec.type = 1;
  std::strcpy(rec.owner, "12");
  rec.floor = 12;
  uint8_t bitmap[9] = {0, 0, 171, 0, 0, 0, 0, 0, 0};
  rec.auth[0] = '1';
  // Each bitmap byte becomes two characters, '0' plus the high nibble and then '0' plus the low
  // nibble: 0xAB gives 10 → ':' and 11 → ';', which land after the flag and the four characters of
  // bytes 0 and 1.
  auth_encode(bitmap, rec.auth + 1);
  EXPECT_STREQ(rec.auth, "10000:;000000000000");
  rec.reg_time = 0x01020304;
  rec.exp_time = 0;
  CARD_INFO_T info;
  card_to_info(&info, &rec);
  uint8_t bytes[40];
  // The 40-byte record puts only the card number MSB first; type, owner, floor and both times keep
  // the host's little-endian order, as the golden below shows.
  card_info_encode(info, bytes);
  const uint8_t golden[40] = {
      0xFF, 0xFF, 0xFF, 0xFF,                          // card number, MSB first
      0x01, 0x00, 0x00, 0x00,                          // type
      0x0C, 0x00, 0x00, 0x00,                          // owner 12
      0x0C, 0x00, 0x00, 0x00,                          // floor 12
      0x01,                                            // lift flag
      0x00, 0x00, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // bitmap
      0x00, 0x00,                                      // unused
      0x04, 0x03, 0x02, 0x01,                          // registration time
      0x00, 0x00, 0x00, 0x00,                          // expiry time
      0xFF, 0xFF, 0xFF, 0xFF,                          // result flag -1
  };
  EXPECT_EQ(0, std::memcmp(bytes, golden, 40));
  CARD_INFO_T back;
  // Decoding the encoded bytes must rebuild the same CARD_INFO_T byte for byte, so encode and
  // decode stay exact inverses.
  card_info_decode(bytes, &back);
  EXPECT_EQ(0, std::memcmp(&back, &info, sizeof info));
}

TEST(CardRecord, AuthTextDecodesPairsHighHalfFirst) {
  uint8_t b[9];
  auth_decode("000000000000000001", b);  // AUTH "1" + sixteen "0" + "01", after the flag
  const uint8_t want[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(b, want, 9));
  // The decoder has no range check on characters: '?' is 15 and '>' is 14, giving 0xFE, while '/'
  // counts as -1, so the last pair is -1*16 + -1 = -17, masked to 0xEF.
  auth_decode("?>=<;:9876543210//", b);
  const uint8_t want2[9] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
                            static_cast<uint8_t>((('/' - '0') * 16 + ('/' - '0')) & 0xFF)};
  EXPECT_EQ(0, std::memcmp(b, want2, 9));
}

// In a zone east and one west of UTC, each with summer time: the instants are those zones'
// local midnights, and time 0 (a card's expiry) falls on 1970-01-01 east of UTC and on
// 1969-12-31 west of it. Then the same in the zone of the run, read back through localtime.
TEST_F(CardDb, DatesAreLocalMidnightsAndOtherLengthsAreZero) {
  // Each zone carries its expected local midnights as UTC seconds, so the checks hold whatever
  // zone the machine itself runs in.
  struct Zone {
    const char* tz;
    uint32_t jan5, jul1;  // local midnights starting 2016-01-05 and 2016-07-01
    const char* date_of_zero;
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1451948400u, 1467324000u, "1970-01-01"},  // 23:00, 22:00 UTC
      {"EST5EDT,M3.2.0,M11.1.0", 1451970000u, 1467345600u, "1969-12-31"},      // 05:00, 04:00 UTC
  };
  // Wrong digit counts, an extra digit, an empty string and a wrong separator must each give 0,
  // the same value an unset expiry holds.
  const char* const not_dates[] = {"2016-1-05", "2016-01-050", "", "2016/01/05"};
  char text[11];
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    ScopedZone zone(z.tz);
    EXPECT_EQ(date_str_to_time("2016-01-05"), z.jan5);
    EXPECT_EQ(date_str_to_time("2016-07-01"), z.jul1);
    for (const char* t : not_dates) EXPECT_EQ(date_str_to_time(t), 0u) << t;
    date_time_to_str(z.jan5, text);
    EXPECT_STREQ(text, "2016-01-05");
    // One second before local midnight must already be the previous date, which shows the text
    // comes from local time and not from UTC.
    date_time_to_str(z.jan5 - 1, text);
    EXPECT_STREQ(text, "2016-01-04");
    date_time_to_str(z.jul1, text);
    EXPECT_STREQ(text, "2016-07-01");
    date_time_to_str(0, text);
    EXPECT_STREQ(text, z.date_of_zero);
  }
  // Here the zone is whatever the run uses, so results are checked against local_time_text rather
  // than fixed numbers.
  for (const char* day : {"2016-01-05", "2016-07-01"}) {
    const uint32_t t = date_str_to_time(day);
    EXPECT_EQ(local_time_text(t), std::string(day) + " 00:00:00") << "in the zone of the run";
    date_time_to_str(t, text);
    EXPECT_STREQ(text, day);
    date_time_to_str(t - 1, text);
    EXPECT_EQ(std::string(text), local_time_text(t - 1).substr(0, 10));
  }
  for (const char* t : not_dates) EXPECT_EQ(date_str_to_time(t), 0u) << t;
  date_time_to_str(0, text);
  EXPECT_EQ(std::string(text), local_time_text(0).substr(0, 10));
}

TEST_F(CardDb, CardObjectRoundTripsThroughTheFile) {
  // Arguments are the card number, the type, owner 42, floor 12 and a final 0; card_live_count
  // counts objects from card_new that card_delete has not yet freed.
  CARD_T* card = card_new(4294967295u, CARD_TYPE_USER, 42, 12, 0);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card_live_count(), 1);
  EXPECT_STREQ(card->table.type_name, "resident");
  EXPECT_STREQ(card->table.note, "not set");
  std::strcpy(card->table.auth, "10000:;000000000000");
  EXPECT_EQ(card->insert(card, CARD_DB_PATH), 0);
  // The table declares ID UNIQUE, so a second insert of the same number fails with -1 and leaves a
  // single row.
  EXPECT_EQ(card->insert(card, CARD_DB_PATH), -1);  // the number is unique
  auto r = rows("SELECT * FROM card");
  ASSERT_EQ(r.size(), 1u);
  // Registered today, expiring at time 0: both as local dates.
  EXPECT_EQ(r[0], (std::vector<std::string>{"4294967295", "1", "resident", "42", "12",
                                            "10000:;000000000000", "2016-01-05",
                                            local_time_text(0).substr(0, 10), "not set"}));
  CARD_TABLE_T got;
  // A stored card makes card_validate return 1 and fill the record from the row; an unknown one
  // returns 0, as the type-zero test shows.
  EXPECT_EQ(card_validate(4294967295u, &got), 1);
  EXPECT_EQ(got.id, 4294967295u);
  EXPECT_EQ(got.type, 1u);
  EXPECT_STREQ(got.owner, "42");
  EXPECT_EQ(got.floor, 12);
  EXPECT_STREQ(got.auth, "10000:;000000000000");
  EXPECT_EQ(local_time_text(got.reg_time), "2016-01-05 00:00:00");
  // The local midnight of the date of time 0 lies before 1970 wherever the zone is not UTC:
  // the record's 32 bits hold it as the board's signed clock reads it.
  EXPECT_EQ(local_time_text(static_cast<int32_t>(got.exp_time)),
            local_time_text(0).substr(0, 10) + " 00:00:00");

  std::strcpy(card->table.auth, "0000000000000000000");
  card->table.floor = 9999;
  card->table.type = 2;  // the update writes AUTH and FLOOR only
  EXPECT_EQ(card->update(card, CARD_DB_PATH), 0);
  EXPECT_EQ(rows("SELECT type, FLOOR, AUTH FROM card"),
            (std::vector<std::vector<std::string>>{{"1", "9999", "0000000000000000000"}}));
  // remove deletes the row, but the object stays alive until card_delete, which returns -1 for a
  // null pointer.
  EXPECT_EQ(card->remove(card, CARD_DB_PATH), 0);
  EXPECT_TRUE(rows("SELECT * FROM card").empty());
  EXPECT_EQ(card_delete(card), 0);
  EXPECT_EQ(card_delete(nullptr), -1);
  EXPECT_EQ(card_live_count(), 0);
  // Every call above must close the connections it opened, so no database handle stays open.
  EXPECT_EQ(db_open_count(), 0);
}

// The note holds a quote and a second statement; it must be stored as plain text, and the SELECT
// afterwards only works because the table still exists.
TEST_F(CardDb, TextFromTheTableCannotChangeTheStatement) {
  CARD_T* card = card_new(7, CARD_TYPE_USER, 0, 9999, 0);
  ASSERT_NE(card, nullptr);
  std::strcpy(card->table.note, "x');DROP TABLE card;--");
  EXPECT_EQ(card->insert(card, CARD_DB_PATH), 0);
  EXPECT_EQ(rows("SELECT note FROM card WHERE ID = 7"),
            (std::vector<std::vector<std::string>>{{"x');DROP TABLE card;--"}}));
  card_delete(card);
}

TEST_F(CardDb, UnknownCardGivesTheDefaultsOfATypeZeroCard) {
  store(5, 1);
  CARD_TABLE_T got;
  // For an unknown number the record is still filled: the asked number, type 0 named "?", floor 0
  // and an all-zero AUTH, so its lift flag and floor bitmap decode to zero.
  EXPECT_EQ(card_validate(6, &got), 0);
  EXPECT_EQ(got.id, 6u);
  EXPECT_EQ(got.type, 0u);
  EXPECT_STREQ(got.type_name, "?");
  EXPECT_EQ(got.floor, 0);
  EXPECT_STREQ(got.auth, "0000000000000000000");
  CARD_INFO_T info;
  card_to_info(&info, &got);
  const uint8_t zero[9] = {};
  EXPECT_EQ(info.lift_flag, 0);
  EXPECT_EQ(0, std::memcmp(info.floors, zero, 9));
}

// store(number, type) writes a row directly; CARD_TYPE_ALL counts every type, while
// delete_all_type_card removes only rows of the given type.
TEST_F(CardDb, CountsAndBulkDeletesByType) {
  store(1, 1);
  store(2, 1);
  store(3, 2);
  store(4, 3);
  EXPECT_EQ(card_count_by_type(CARD_TYPE_ALL), 4);
  EXPECT_EQ(card_count_by_type(1), 2);
  EXPECT_EQ(card_count_by_type(2), 1);
  EXPECT_EQ(delete_all_type_card(2), 0);
  EXPECT_EQ(rows("SELECT ID FROM card ORDER BY ID"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"4"}}));
  EXPECT_EQ(delete_all_card(), 0);
  EXPECT_EQ(card_count_by_type(CARD_TYPE_ALL), 0);
  EXPECT_EQ(db_open_count(), 0);
}

// The bulk registration fills the numbers 0..19997 the table lacks, leaves stored cards as
// they are, and stops at the table's 20000 cards.
TEST_F(CardDb, BulkRegistrationFillsTheMissingNumbersUpToAFullTable) {
  store(5, 2);
  store(7, 1, 3, "1000100000000000000");
  for (uint32_t n : {20000u, 20001u, 20002u}) store(n, 1);
  // Numbers 0..19997 give 19998 candidates; 5 and 7 are stored already, and the table holds five
  // cards, so only 20000 - 5 = 19995 fit: 0..19996 without 5 and 7.
  EXPECT_EQ(register_all_user_cards(), 19995);
  EXPECT_EQ(card_count_by_type(CARD_TYPE_ALL), kCardMax);
  const std::vector<std::vector<std::string>> kept = {{"5", "2", "9999"},
                                                      {"7", "1", "3"}};
  EXPECT_EQ(rows("SELECT ID, type, FLOOR FROM card WHERE ID IN (5, 7) ORDER BY ID"), kept);
  EXPECT_EQ(rows("SELECT type, owner, FLOOR, AUTH, note FROM card WHERE ID = 0"),
            (std::vector<std::vector<std::string>>{
                {"1", "0", "9999", "0000000000000000000", "not set"}}));
  // The last number found no room.
  EXPECT_TRUE(rows("SELECT ID FROM card WHERE ID = 19997").empty());
  // The 19995 new cards plus the stored 5 and 7 give 19997 rows at or below 19996.
  EXPECT_EQ(rows("SELECT count(*) FROM card WHERE ID <= 19996"),
            (std::vector<std::vector<std::string>>{{"19997"}}));
  // A full table takes nothing more.
  EXPECT_EQ(register_all_user_cards(), 0);
  EXPECT_EQ(db_open_count(), 0);
}

TEST_F(CardDb, BulkRegistrationOnAnUnreadableFileAddsNothing) {
  const std::string junk(4096, 'j');
  // 4096 bytes of 'j' form no SQLite header, so the store cannot be read; registration must fail
  // with -1 and leave the file byte for byte as it was, not replace it with a fresh database.
  std::ofstream(CARD_DB_PATH, std::ios::binary | std::ios::trunc) << junk;
  EXPECT_EQ(register_all_user_cards(), -1);
  std::ifstream f(CARD_DB_PATH, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), junk);
}

TEST_F(CardDb, AFileThatIsNoDatabaseKeepsThePreviousCountAndFailsTheDeletes) {
  store(1, 1);
  store(2, 1);
  store(3, 1);
  EXPECT_EQ(card_count_by_type(CARD_TYPE_ALL), 3);
  const std::string junk(4096, 'j');
  std::ofstream(CARD_DB_PATH, std::ios::binary | std::ios::trunc) << junk;
  // The unreadable file does not change the answer: the count of the last successful read, 3,
  // comes back again.
  EXPECT_EQ(card_count_by_type(CARD_TYPE_ALL), 3);
  EXPECT_EQ(delete_all_card(), -1);
  EXPECT_EQ(delete_all_type_card(1), -1);
  std::ifstream f(CARD_DB_PATH, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), junk);  // nothing overwritten
}

TEST_F(CardDb, ExportWritesOneRecordPerCardOfTheType) {
  store(1, 1);
  store(0x12345678, 1, 1, "1000100000000000000");
  store(77, 2);
  store(4294967295u, 1, 64, "10000000000000000:;");
  EXPECT_EQ(export_card_id_auth(1), 0);
  // Each exported card takes 13 bytes: its number MSB first and then the 9 bitmap bytes decoded
  // from AUTH. Card 0x12345678 with AUTH "1000100..." has "01" as its second pair, giving 0x01;
  // the highest card ends in 0xAB. Card 77 is type 2 and is left out.
  const std::vector<uint8_t> golden = {
      0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x12, 0x34, 0x56, 0x78, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
      0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB,
  };
  EXPECT_EQ(read_all(CARD_AUTH_FILE_PATH), golden);
  // A second export replaces the file whole.
  EXPECT_EQ(export_card_id_auth(2), 0);
  EXPECT_EQ(read_all(CARD_AUTH_FILE_PATH),
            (std::vector<uint8_t>{0, 0, 0, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A type without cards leaves no file.
  EXPECT_EQ(export_card_id_auth(3), 0);
  EXPECT_FALSE(std::filesystem::exists(CARD_AUTH_FILE_PATH));
}

TEST_F(CardDb, ExportFailureReportsItAndLeavesNoStaleFile) {
  store(1, 1);
  ASSERT_EQ(export_card_id_auth(1), 0);
  ASSERT_TRUE(std::filesystem::exists(CARD_AUTH_FILE_PATH));
  // Once the table is gone the export cannot read, so it must report -1 and also remove the file
  // from the earlier successful export.
  sql("DROP TABLE card");
  EXPECT_EQ(export_card_id_auth(1), -1);
  EXPECT_FALSE(std::filesystem::exists(CARD_AUTH_FILE_PATH));
}

// ---- merge ----------------------------------------------------------------------------------

class CardMerge : public CardStoreTest {
 protected:
  // Deletes any earlier source file first so each case starts from an empty database, then runs
  // the given schema and rows as one script.
  static std::string source(const std::string& schema_and_rows) {
    const std::string path = "./Resources/database/in.db";
    std::filesystem::remove(path);
    sqlite3* c = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c, schema_and_rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);
    return path;
  }
  // Nine columns matching the station's card table; the merge checks sources against this shape.
  static constexpr const char* kTable =
      "CREATE TABLE card (ID INTEGER NOT NULL UNIQUE, type INTEGER, name TEXT, owner TEXT, "
      "FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);";
};

TEST_F(CardMerge, SourceRowsReplaceRowsOfTheSameNumber) {
  store(1, 1);
  store(2, 1);
  std::string src = source(std::string(kTable) +
                           "INSERT INTO card VALUES(2,2,'p','0',5,'a','b','c','from source');"
                           "INSERT INTO card VALUES(3,1,'r','0',9999,'a','b','c','new');");
  // Rows of the source replace destination rows with the same ID and add new numbers; card 1,
  // absent from the source, keeps its row.
  EXPECT_EQ(db_merge_table(CARD_DB_PATH, src.c_str(), "card"), 0);
  EXPECT_EQ(rows("SELECT ID, type, note FROM card ORDER BY ID"),
            (std::vector<std::vector<std::string>>{
                {"1", "1", "not set"}, {"2", "2", "from source"}, {"3", "1", "new"}}));
  EXPECT_EQ(db_open_count(), 0);
}

TEST_F(CardMerge, SourcesWithoutARealCardTableLeaveTheDestinationUnchanged) {
  store(1, 1);
  const auto before = rows("SELECT * FROM card");
  struct Case {
    const char* what;
    std::string schema;
    const char* table;
  } cases[] = {
      {"no table", "CREATE TABLE other (a);", "card"},
      {"a view named card",
       "CREATE TABLE t (ID, type, name, owner, FLOOR, AUTH, REG_DATE, EXP_DATE, note);"
       "INSERT INTO t VALUES(1,9,'v','0',0,'a','b','c','view');"
       "CREATE VIEW card AS SELECT * FROM t;",
       "card"},
      {"eight columns", "CREATE TABLE card (ID, type, name, owner, FLOOR, AUTH, REG_DATE, x);",
       "card"},
      {"a table name not of the station", kTable, "card; DROP TABLE card"},
  };
  for (const Case& c : cases) {
    std::string src = source(c.schema);
    // A missing table, a view under the table name, a table with eight columns and a table name
    // carrying extra SQL must each return -4 and leave the destination rows as they were.
    EXPECT_EQ(db_merge_table(CARD_DB_PATH, src.c_str(), c.table), -4) << c.what;
    EXPECT_EQ(rows("SELECT * FROM card"), before) << c.what;
  }
  // A file that is no database at all cannot even be attached.
  std::ofstream("./Resources/database/junk.db") << std::string(2048, 'q');
  // A file that is not a database fails earlier, when it is attached, and returns -3.
  EXPECT_EQ(db_merge_table(CARD_DB_PATH, "./Resources/database/junk.db", "card"), -3);
  EXPECT_EQ(rows("SELECT * FROM card"), before);
  EXPECT_EQ(db_open_count(), 0);
}

TEST_F(CardMerge, AQuoteInTheSourcePathIsAFileNameNotSql) {
  store(1, 1);
  std::string src = source(std::string(kTable) +
                           "INSERT INTO card VALUES(9,1,'r','0',9999,'a','b','c','q');");
  const std::string odd = "./Resources/database/it's.db";
  std::filesystem::rename(src, odd);
  // The single quote in the path must not end the attach string, so the file is found and its one
  // row is added to card 1, giving two rows.
  EXPECT_EQ(db_merge_table(CARD_DB_PATH, odd.c_str(), "card"), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM card"), (std::vector<std::vector<std::string>>{{"2"}}));
}

}  // namespace
