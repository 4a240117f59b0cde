// The card request worker on a real "card.db": register, delete, delete all, count and check
// as the management centre and the guard devices send them, and every talkback message of
// report_card, checked against bytes written from the message tables.
#include <sqlite3.h>

#include <fstream>

#include "access/card_table.h"
#include "access/db.h"
#include "access_test_support.h"
#include "runtime/addr_code.h"

namespace {

// Sender addresses: the management centre, a guard unit and a guard device. Requests from the two
// guard addresses can also post a notice on queue 2, which the centre's requests never do.
const uint8_t kManage[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kGuardUnit[6] = {'1', 0, 0, 0, 0x01, 0};
const uint8_t kGuard[6] = {0x12, 0, 0, 0, 0x01, 0};

// Copies the payload with card_msg_data_dup so the message carries its own buffer, the same way a
// queued request does.
CARD_MSG_T request(uint8_t cmd, const std::vector<uint8_t>& data, const uint8_t sender[6]) {
  CARD_MSG_T m{};
  m.cmd = cmd;
  m.data = card_msg_data_dup(data.data(), static_cast<uint32_t>(data.size()));
  m.data_len = static_cast<uint32_t>(data.size());
  std::memcpy(m.sender_addr, sender, 6);
  return m;
}

// Register data: sequence 0x0102, type, lift flag, count, then the records.
std::vector<uint8_t> reg_data(uint8_t type, uint8_t lift, uint8_t count,
                              const std::vector<std::vector<uint8_t>>& records) {
  // The five header bytes come first; without lift authority each record is just the 4-byte
  // number, and with it the number plus 9 bitmap bytes, 13 in all.
  std::vector<uint8_t> d = {0x01, 0x02, type, lift, count};
  for (const auto& r : records) d.insert(d.end(), r.begin(), r.end());
  return d;
}
// MSB first: 0x0A0B0C0D gives the bytes 0A 0B 0C 0D.
std::vector<uint8_t> num(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}
std::vector<uint8_t> rec13(uint32_t n, std::vector<uint8_t> bitmap) {
  auto r = num(n);
  r.insert(r.end(), bitmap.begin(), bitmap.end());
  return r;
}
// Bitmap byte 2 holding 0x08 becomes the pair "08" after the flag and the four zeros of bytes 0
// and 1, which yields kAuth12.
const std::vector<uint8_t> kFloor12 = {0, 0, 0x08, 0, 0, 0, 0, 0, 0};  // byte 2 bit 3
const char* kAuth12 = "1000008000000000000";
const char* kAuthNone = "0000000000000000000";

using CardWorker = CardStoreTest;
using Rows = std::vector<std::vector<std::string>>;

TEST_F(CardWorker, ThreeNewCardsWithoutLiftAreStoredAndAnsweredInOneMessage) {
  auto m = request(CARD_MSG_REGISTER, reg_data(1, 0, 3, {num(10), num(11), num(4294967295u)}),
                   kManage);
  EXPECT_EQ(card_msg_deal(&m), 0);
  auto p = posted();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].type, 1u);
  // The answer is message 8 and length 52, then the type, the card count and one result per card,
  // padded to 52 bytes; 1 is the result for each new card.
  EXPECT_EQ(p[0].bytes, padded52({8, 52, 1, 3, 1, 1, 1}));
  // Without lift authority every new card gets floor 9999 and an all-zero AUTH.
  EXPECT_EQ(rows("SELECT ID, type, name, owner, FLOOR, AUTH, note FROM card ORDER BY ID"),
            (Rows{{"10", "1", "resident", "0", "9999", kAuthNone, "not set"},
                  {"11", "1", "resident", "0", "9999", kAuthNone, "not set"},
                  {"4294967295", "1", "resident", "0", "9999", kAuthNone, "not set"}}));
  EXPECT_EQ(ops_.boxes, std::vector<int>{186});  // more than one card
  EXPECT_EQ(db_open_count(), 0);
  EXPECT_EQ(card_live_count(), 0);
}

TEST_F(CardWorker, RegisteringAgainAnswersExistingOrUpdatesTheAuthority) {
  store(10, 1, 12, kAuth12);
  store(11, 2, 12, kAuth12);
  store(13, 1, 9999, kAuthNone);
  auto m = request(CARD_MSG_REGISTER,
                   reg_data(1, 1, 4, {rec13(10, kFloor12), rec13(11, kFloor12),
                                      rec13(13, kFloor12), rec13(14, kFloor12)}),
                   kManage);
  card_msg_deal(&m);
  // Card 10 matches its stored authority and gets 2; card 11 is stored as type 2 and gets 3,
  // keeping type 2; card 13 takes the new authority and gets 1; card 14 is new and gets 1.
  EXPECT_EQ(posted()[0].bytes, padded52({8, 52, 1, 4, 2, 3, 1, 1}));
  EXPECT_EQ(rows("SELECT ID, type, FLOOR, AUTH FROM card ORDER BY ID"),
            (Rows{{"10", "1", "12", kAuth12},
                  {"11", "2", "12", kAuth12},
                  {"13", "1", "12", kAuth12},
                  {"14", "1", "12", kAuth12}}));
  // Without lift authority: the same text is "existing", another one is replaced.
  auto m2 = request(CARD_MSG_REGISTER, reg_data(2, 0, 1, {num(13)}), kManage);
  card_msg_deal(&m2);
  auto m3 = request(CARD_MSG_REGISTER, reg_data(2, 0, 1, {num(13)}), kManage);
  card_msg_deal(&m3);
  auto p = posted();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].bytes, padded52({8, 52, 2, 1, 1}));
  EXPECT_EQ(p[1].bytes, padded52({8, 52, 2, 1, 2}));
  EXPECT_EQ(rows("SELECT type, FLOOR, AUTH FROM card WHERE ID = 13"),
            (Rows{{"1", "9999", kAuthNone}}));  // the stored type stays
  // Only the four-card request showed box 186; the two single-card requests added none.
  EXPECT_EQ(ops_.boxes, std::vector<int>{186});
}

TEST_F(CardWorker, OneRequestCannotFillTheTablePastTwentyThousand) {
  // Stores 19999 cards, numbered 100000 to 119998, leaving room for exactly one more.
  sql("WITH RECURSIVE n(x) AS (SELECT 100000 UNION ALL SELECT x + 1 FROM n WHERE x < 119998) "
      "INSERT INTO card SELECT x, 1, 'r', '0', 9999, '0000000000000000000', '2016-01-05', "
      "'1970-01-01', 'not set' FROM n");
  ASSERT_EQ(rows("SELECT count(*) FROM card"), (Rows{{"19999"}}));
  auto m = request(CARD_MSG_REGISTER, reg_data(1, 0, 3, {num(1), num(2), num(3)}), kManage);
  card_msg_deal(&m);
  // Card 1 takes the last free place and gets 1; cards 2 and 3 get 242, and the table stops at
  // 20000.
  EXPECT_EQ(posted()[0].bytes, padded52({8, 52, 1, 3, 1, 242, 242}));
  EXPECT_EQ(rows("SELECT count(*) FROM card"), (Rows{{"20000"}}));
}

TEST_F(CardWorker, AFailedLookupAnswers161) {
  sql("DROP TABLE card");
  sql("CREATE TABLE other (a)");
  auto m = request(CARD_MSG_REGISTER, reg_data(1, 0, 2, {num(1), num(2)}), kManage);
  card_msg_deal(&m);
  // With no card table every lookup fails, so each card gets 161 and nothing is stored.
  EXPECT_EQ(posted()[0].bytes, padded52({8, 52, 1, 2, 161, 161}));
}

TEST_F(CardWorker, AFailedCommitAnswers10AndStoresNothing) {
  // Another connection keeps reading, so the worker cannot take the lock it commits with.
  db_set_busy_timeout(1);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(CARD_DB_PATH, &reader), SQLITE_OK);
  // The open read transaction holds a shared lock on the file; with a 1 ms busy timeout the worker
  // gives up on the lock its commit needs almost at once.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM card;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto m = request(CARD_MSG_REGISTER, reg_data(1, 0, 2, {num(1), num(2)}), kGuardUnit);
  card_msg_deal(&m);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  // Sets the busy timeout back to 0 so later requests are not affected by the short value.
  db_set_busy_timeout(0);
  auto p = posted();
  ASSERT_EQ(p.size(), 1u);  // no notice of a card that was not stored
  EXPECT_EQ(p[0].bytes, padded52({8, 52, 1, 2, 10, 10}));
  EXPECT_EQ(rows("SELECT count(*) FROM card"), (Rows{{"0"}}));
}

// The older registration: one connection per card and no transaction; the same results as the
// worker for new, existing, changed and refused cards, in one result message.
TEST_F(CardWorker, TheOlderRegistrationGivesTheWorkersResults) {
  store(10, 1, 12, kAuth12);
  store(11, 2, 12, kAuth12);
  store(13, 1, 9999, kAuthNone);
  auto m = request(CARD_MSG_REGISTER,
                   reg_data(1, 1, 4, {rec13(10, kFloor12), rec13(11, kFloor12),
                                      rec13(13, kFloor12), rec13(14, kFloor12)}),
                   kManage);
  EXPECT_EQ(card_register_per_card(&m), 0);
  EXPECT_EQ(posted()[0].bytes, padded52({8, 52, 1, 4, 2, 3, 1, 1}));
  EXPECT_EQ(rows("SELECT ID, type, FLOOR, AUTH FROM card ORDER BY ID"),
            (Rows{{"10", "1", "12", kAuth12},
                  {"11", "2", "12", kAuth12},
                  {"13", "1", "12", kAuth12},
                  {"14", "1", "12", kAuth12}}));
  auto plain = request(CARD_MSG_REGISTER, reg_data(2, 0, 2, {num(20), num(21)}), kManage);
  card_register_per_card(&plain);
  // Type 2 without lift: two new cards, both 1, stored with floor 9999 and an all-zero AUTH.
  EXPECT_EQ(posted()[0].bytes, padded52({8, 52, 2, 2, 1, 1}));
  EXPECT_EQ(rows("SELECT type, FLOOR, AUTH FROM card WHERE ID = 21"),
            (Rows{{"2", "9999", kAuthNone}}));
  // Not a registration: refused, its data still freed.
  auto other = request(CARD_MSG_DELETE, {1, 2, 1, 1, 0, 0, 0, 10}, kManage);
  // A delete command is refused at once with -1 and posts nothing.
  EXPECT_EQ(card_register_per_card(&other), -1);
  card_msg_data_free(other.data);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(db_open_count(), 0);
  EXPECT_EQ(card_live_count(), 0);
}

TEST_F(CardWorker, TheOlderRegistrationRefusesCardsBeyondTwentyThousand) {
  sql("WITH RECURSIVE n(x) AS (SELECT 100000 UNION ALL SELECT x + 1 FROM n WHERE x < 119998) "
      "INSERT INTO card SELECT x, 1, 'r', '0', 9999, '0000000000000000000', '2016-01-05', "
      "'1970-01-01', 'not set' FROM n");
  auto m = request(CARD_MSG_REGISTER, reg_data(1, 0, 3, {num(1), num(2), num(3)}), kManage);
  card_register_per_card(&m);
  EXPECT_EQ(posted()[0].bytes, padded52({8, 52, 1, 3, 1, 242, 242}));
  EXPECT_EQ(rows("SELECT count(*) FROM card"), (Rows{{"20000"}}));
}

// Each insert is tried up to ten times in all: a store that refuses the first two tries still
// gets the card; one that refuses all ten answers 10 and holds no card.
TEST_F(CardWorker, TheOlderRegistrationTriesAnInsertTenTimes) {
  sql("CREATE TABLE tries (n)");
  // The trigger logs every try in tries and then fails the insert for card 7 always, and for any
  // card while fewer than two tries are logged. RAISE(FAIL) keeps the logged row even though the
  // card row is not written.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON card WHEN NEW.ID = 7 OR "
      "(SELECT count(*) FROM tries) < 2 BEGIN INSERT INTO tries VALUES (NEW.ID); "
      "SELECT RAISE(FAIL, 'refused'); END");
  auto m = request(CARD_MSG_REGISTER, reg_data(1, 0, 2, {num(5), num(7)}), kManage);
  card_register_per_card(&m);
  // Card 5 fails twice and is stored on its third try, giving 1; card 7 fails all ten tries and
  // gets 10.
  EXPECT_EQ(posted()[0].bytes, padded52({8, 52, 1, 2, 1, 10}));
  EXPECT_EQ(rows("SELECT ID FROM card ORDER BY ID"), (Rows{{"5"}}));
  EXPECT_EQ(rows("SELECT n, count(*) FROM tries GROUP BY n ORDER BY n"),
            (Rows{{"5", "2"}, {"7", "10"}}));
}

TEST_F(CardWorker, RecordsAreBoundedByWhatArrivedAndByTheResultMessage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::vector<uint8_t> answer;  // empty: none
    int stored;
  };
  std::vector<std::vector<uint8_t>> fifty;
  for (uint32_t i = 0; i < 50; ++i) fifty.push_back(num(1000 + i));
  // A 52-byte answer has room for the 4 header bytes and 48 results, so of 50 cards only 48 are
  // handled and stored.
  std::vector<uint8_t> all48 = {8, 52, 1, 48};
  all48.insert(all48.end(), 48, 1);
  // The answer's count follows the records that arrived in full: 2 of 3 announced, or 1 when the
  // second 13-byte lift record has only 5 bytes. A lift flag other than 0 or 1 stores nothing and
  // answers 0 per card, and data shorter than the 5-byte header gets no answer.
  Case cases[] = {
      {"50 cards", reg_data(1, 0, 50, fifty), all48, 48},
      {"3 announced, 2 arrived", reg_data(1, 0, 3, {num(1), num(2)}),
       padded52({8, 52, 1, 2, 1, 1}), 2},
      {"a lift record cut short", reg_data(1, 1, 2, {rec13(1, kFloor12), {0, 0, 0, 2, 0}}),
       padded52({8, 52, 1, 1, 1}), 1},
      {"unknown lift flag", reg_data(1, 7, 2, {num(1), num(2)}), padded52({8, 52, 1, 2, 0, 0}),
       0},
      {"no head", {0x01, 0x02, 1, 0}, {}, 0},
  };
  for (Case& c : cases) {
    sql("DELETE FROM card");
    auto m = request(CARD_MSG_REGISTER, c.data, kManage);
    card_msg_deal(&m);
    auto p = posted();
    if (c.answer.empty()) {
      EXPECT_TRUE(p.empty()) << c.what;
    } else {
      ASSERT_EQ(p.size(), 1u) << c.what;
      EXPECT_EQ(p[0].bytes, c.answer) << c.what;
    }
    EXPECT_EQ(rows("SELECT count(*) FROM card")[0][0], std::to_string(c.stored)) << c.what;
  }
}

TEST_F(CardWorker, AGuardDevicesRegistrationIsPassedOnDecidedByItsOwnSender) {
  {
    // The last card command came from a guard unit; this one is the management centre's.
    auto lock = localcfg_lock();
    // CardCmd_Addr is written under localcfg_lock; the answer below must not depend on it.
    LocalCfg.CardCmd_Addr = {'1', 0, 0, 0, 1, 0};
  }
  auto m = request(CARD_MSG_REGISTER, reg_data(1, 0, 1, {num(5)}), kManage);
  card_msg_deal(&m);
  EXPECT_EQ(posted().size(), 1u);
  for (const uint8_t* guard : {kGuardUnit, kGuard}) {
    sql("DELETE FROM card");
    auto g = request(CARD_MSG_REGISTER, reg_data(1, 1, 2, {rec13(6, kFloor12),
                                                          rec13(0x0A0B0C0D, kFloor12)}),
                     guard);
    card_msg_deal(&g);
    auto p = posted();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].bytes, padded52({8, 52, 1, 2, 1, 1}));
    EXPECT_EQ(p[1].type, 2u);
    ASSERT_EQ(p[1].bytes.size(), 42u);
    // The notice is message 6 of 42 bytes on queue 2, carrying the second card: its number, type
    // 1, owner 0, floor 12 with low byte first, lift flag 1 and bitmap byte 2 set to 0x08. One
    // notice is posted for the two cards.
    const std::vector<uint8_t> head = {6, 42, 0x0A, 0x0B, 0x0C, 0x0D, 1, 0, 0, 0, 0, 0, 0, 0,
                                       12, 0, 0, 0, 1, 0, 0, 0x08};
    EXPECT_EQ(std::vector<uint8_t>(p[1].bytes.begin(), p[1].bytes.begin() + head.size()), head);
  }
}

TEST_F(CardWorker, DeleteFollowsTheTypeMatrix) {
  struct Case {
    int stored;  // -1: not stored
    uint8_t want;
    const uint8_t* sender;
    std::vector<std::vector<uint8_t>> answers;
    bool kept;
  };
  const uint32_t n = 0x01020304;
  // Message 7, length 42, the number 01 02 03 04, then type 1 as a little-endian int; only these
  // first ten bytes are compared.
  const std::vector<uint8_t> notify_head = {7, 42, 1, 2, 3, 4, 1, 0, 0, 0};
  // Each case gives the stored type (-1 for none), the asked type, the sender, the expected posts
  // and whether the row survives. Result 1 means deleted and 2 refused. Asked type 0 deletes any
  // stored type; a 3 asked against a stored 1, or a 1 against a stored 3, posts nothing and keeps
  // the card. Only the guard-unit case posts a notice.
  Case cases[] = {
      {-1, 1, kManage, {padded52({9, 52, 0, 1, 2})}, false},
      {1, 1, kManage, {padded52({9, 52, 1, 1, 1})}, false},
      {1, 1, kGuardUnit, {padded52({9, 52, 1, 1, 1}), notify_head}, false},
      {1, 2, kManage, {padded52({9, 52, 2, 1, 2})}, true},
      {2, 2, kGuard, {padded52({9, 52, 2, 1, 1})}, false},
      {2, 1, kManage, {padded52({9, 52, 1, 1, 2})}, true},
      {1, 3, kManage, {}, true},
      {3, 0, kManage, {padded52({9, 52, 3, 1, 1})}, false},
      {3, 1, kManage, {}, true},
      {5, 0, kManage, {padded52({9, 52, 5, 1, 1})}, false},
  };
  for (const Case& c : cases) {
    const std::string what = "stored " + std::to_string(c.stored) + " asked " +
                             std::to_string(c.want);
    sql("DELETE FROM card");
    if (c.stored >= 0) store(n, c.stored);
    // Delete data: sequence 0 1, the asked type, count 1, then the 4-byte number.
    auto m = request(CARD_MSG_DELETE, {0, 1, c.want, 1, 1, 2, 3, 4}, c.sender);
    card_msg_deal(&m);
    auto p = posted();
    ASSERT_EQ(p.size(), c.answers.size()) << what;
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& want = c.answers[i];
      // Compares only as many bytes as the expected answer has, so the 10-byte notice head can be
      // checked against the 42-byte message.
      EXPECT_EQ(std::vector<uint8_t>(p[i].bytes.begin(),
                                     p[i].bytes.begin() + std::min(want.size(), p[i].bytes.size())),
                want)
          << what;
      EXPECT_EQ(p[i].type, want[0] == 7 ? 2u : 1u) << what;
    }
    if (c.stored >= 0) {
      EXPECT_EQ(rows("SELECT count(*) FROM card")[0][0], c.kept ? "1" : "0") << what;
    }
  }
  // Six bytes cannot hold the 4-byte number after the 4-byte head, so there is no answer.
  auto short_data = request(CARD_MSG_DELETE, {0, 1, 1, 1, 1, 2}, kManage);
  card_msg_deal(&short_data);
  EXPECT_TRUE(posted().empty());
}

TEST_F(CardWorker, DeleteAllAnswersOnlyWhenTheCardsAreGone) {
  store(1, 1);
  store(2, 2);
  CARD_MSG_T m{};
  m.cmd = CARD_MSG_DELETE_ALL;
  m.type = 2;
  std::memcpy(m.sender_addr, kGuardUnit, 6);
  card_msg_deal(&m);
  // The answer comes only after the type-2 cards are deleted; ops_.delete_all_types records the
  // type that was passed on.
  EXPECT_EQ(posted()[0].bytes, padded52({11, 52, 2, 1}));
  EXPECT_EQ(ops_.delete_all_types, std::vector<uint8_t>{2});
  EXPECT_EQ(rows("SELECT ID FROM card"), (Rows{{"1"}}));
  // With the file replaced by junk the delete fails, so the second request must post nothing.
  std::ofstream(CARD_DB_PATH, std::ios::trunc) << std::string(4096, 'j');
  std::memcpy(m.sender_addr, kManage, 6);
  card_msg_deal(&m);
  EXPECT_TRUE(posted().empty());
}

TEST_F(CardWorker, CountAndCheckAnswers) {
  // Cards 1..300 with type 1 + x % 2: the 150 odd numbers are type 2 and the 150 even ones type 1.
  sql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
      "INSERT INTO card SELECT x, 1 + x % 2, 'r', '0', 9999, '0000000000000000000', "
      "'2016-01-05', '1970-01-01', 'not set' FROM n");
  sql("UPDATE card SET FLOOR = 12, AUTH = '1000008000000000000' WHERE ID = 8");
  CARD_MSG_T m{};
  m.cmd = CARD_MSG_COUNT;
  m.type = CARD_TYPE_ALL;
  card_msg_deal(&m);
  m.type = 2;
  card_msg_deal(&m);
  m = {};
  m.cmd = CARD_MSG_CHECK;
  std::memcpy(m.card_number, num(8).data(), 4);
  card_msg_deal(&m);
  std::memcpy(m.card_number, num(9).data(), 4);
  card_msg_deal(&m);
  std::memcpy(m.card_number, num(0xA1B2C3D4).data(), 4);
  card_msg_deal(&m);
  auto p = posted();
  ASSERT_EQ(p.size(), 5u);
  // The count is low byte first: 300 = 1*256 + 44 gives 44, 1, and type byte 4 appears for
  // CARD_TYPE_ALL. Type 2 alone gives 150, 0.
  EXPECT_EQ(p[0].bytes, padded52({15, 52, 4, 44, 1}));
  EXPECT_EQ(p[1].bytes, padded52({15, 52, 2, 150, 0}));
  // Message 12 for a known card: its type, its number MSB first, then the 9 bitmap bytes; card 8
  // has byte 2 set to 0x08. An unknown number answers type 0 with no bitmap.
  EXPECT_EQ(p[2].bytes, padded52({12, 52, 1, 0, 0, 0, 8, 0, 0, 0x08, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p[3].bytes, padded52({12, 52, 2, 0, 0, 0, 9}));  // floor 9999: no bitmap
  EXPECT_EQ(p[4].bytes, padded52({12, 52, 0, 0xA1, 0xB2, 0xC3, 0xD4}));
  CARD_MSG_T unknown{};
  unknown.cmd = 4;
  unknown.data = card_msg_data_dup("abc", 3);
  // Command 4 matches no handler: the call returns -1 and posts nothing.
  EXPECT_EQ(card_msg_deal(&unknown), -1);
  EXPECT_TRUE(posted().empty());
}

TEST_F(CardWorker, EveryReportCardEventPostsItsMessage) {
  CARD_INFO_T info{};
  const uint8_t number[4] = {0x01, 0x02, 0x03, 0x04};
  std::memcpy(info.number, number, 4);
  info.type = 2;
  info.floor = 9999;
  info.result = -1;
  struct Case {
    int event;
    uint32_t qtype;
    std::vector<uint8_t> head;
  } cases[] = {
      {5, 2, {5, 42, 1, 2, 3, 4, 2, 0, 0, 0}},
      {8, 2, {5, 42, 1, 2, 3, 4, 2, 0, 0, 0}},
      {9, 2, {5, 42, 1, 2, 3, 4, 2, 0, 0, 0}},
      {6, 2, {6, 42, 1, 2, 3, 4, 2, 0, 0, 0}},
      {7, 2, {7, 42, 1, 2, 3, 4, 2, 0, 0, 0}},
      {13, 1, padded52({8, 52, 2, 1, 1})},
      {14, 1, padded52({8, 52, 2, 1, 2})},
      {15, 1, padded52({8, 52, 2, 1, 3})},
      {16, 1, padded52({8, 52, 2, 1, 10})},
      {17, 1, padded52({8, 52, 2, 1, 241})},
      {18, 1, padded52({8, 52, 2, 1, 242})},
      {19, 1, padded52({9, 52, 2, 1, 1})},
      {20, 1, padded52({9, 52, 2, 1, 2})},
      {21, 1, padded52({9, 52, 2, 1, 10})},
      {22, 1, padded52({9, 52, 2, 1, 241})},
      {23, 1, padded52({9, 52, 2, 1, 242})},
      {24, 1, padded52({11, 52, 2, 1})},
      {28, 1, padded52({12, 52, 2, 1, 2, 3, 4})},
      {29, 1, padded52({12, 52, 0, 1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report_card(c.event, &info), 0) << c.event;
    auto p = posted();
    ASSERT_EQ(p.size(), 1u) << c.event;
    EXPECT_EQ(p[0].type, c.qtype) << c.event;
    if (c.head.size() == 52) {
      EXPECT_EQ(p[0].bytes, c.head) << c.event;
    } else {
      ASSERT_EQ(p[0].bytes.size(), 42u) << c.event;
      EXPECT_EQ(std::vector<uint8_t>(p[0].bytes.begin(), p[0].bytes.begin() + 10), c.head);
      int32_t flag;
      // The result flag is the last 4 bytes of the 40-byte record, following the 2-byte head: 2 +
      // 36. Event 5 sets it to 1, events 8 and 9 to 0, and 6 and 7 keep the info's -1.
      std::memcpy(&flag, p[0].bytes.data() + 2 + 36, 4);
      EXPECT_EQ(flag, c.event == 5 ? 1 : c.event == 8 || c.event == 9 ? 0 : info.result)
          << c.event;
    }
  }
  // Numbers outside the handled events return -1 and post nothing.
  for (int bad : {0, 10, 25, 30})
    EXPECT_EQ(report_card(bad, &info), -1) << bad;
  EXPECT_TRUE(posted().empty());
  int8_t results[3] = {1, -14, -95};
  // Only event 32 posts a result list; 31 returns -1. Results are signed bytes sent as they are:
  // -14 becomes 242 and -95 becomes 161.
  EXPECT_EQ(card_register_result_post(31, 1, 3, results), -1);
  EXPECT_EQ(card_register_result_post(32, 1, 3, results), 0);
  auto p = posted();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].bytes, padded52({8, 52, 1, 3, 1, 242, 161}));
}

TEST_F(CardWorker, RequestsTravelThroughTheQueueAndWaitingDataIsFreedAtShutdown) {
  ASSERT_EQ(card_msg_init(), 0);
  store(1, 1);
  CARD_MSG_T m{};
  m.cmd = CARD_MSG_COUNT;
  m.type = CARD_TYPE_ALL;
  // card_snd_msg only queues the request; card_msg_run_pending then handles what is waiting and
  // returns how many requests it handled, here 1.
  ASSERT_EQ(card_snd_msg(1, &m), 0);
  EXPECT_EQ(card_msg_run_pending(), 1);
  EXPECT_EQ(posted()[0].bytes, padded52({15, 52, 4, 1, 0}));
  auto r = request(CARD_MSG_REGISTER, reg_data(1, 0, 1, {num(2)}), kManage);
  ASSERT_EQ(card_snd_msg(1, &r), 0);
  card_msg_shutdown();  // the waiting request's data is released (the leak check sees it)
  // After shutdown the queue takes no more requests and card_snd_msg returns -1.
  EXPECT_EQ(card_snd_msg(1, &m), -1);
}

}  // namespace
