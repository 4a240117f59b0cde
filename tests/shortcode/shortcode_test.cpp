// The short-code worker byte for byte: device queries and their answers, the screens'
// look-ups as window messages, the list import against a table of cornet.txt files with the
// table checked after each, the restore of a missing database, and the list delivered by the
// management centre through the file transfer.
#include "shortcode/sc_support.h"

namespace sctest {
namespace {

class ShortcodeWorker : public ScStation {};

// Unit 3's address together with its own IP passes the family's sender check; the same address
// from another IP is refused.
const Bytes kAsker = unit_addr(3);
const Bytes kAskerIp = unit_ip(3);

// 0x364 carries a BCD code in its middle bytes; code 123456 is not in the table, so 0x365 returns
// six 0xFF to the asker's IP on port 8300.
TEST_F(ShortcodeWorker, MissingCodeIsAnsweredWithSixFF) {
  make_db({{1, 2, 503, 1, 1020503}});
  query(kAsker, kAskerIp, 0x364, B({0x00, 0x00, 0x12, 0x34, 0x56, 0x00}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(kAsker, 0x365, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
  EXPECT_EQ(sent_[0].ip, kAskerIp);
  EXPECT_EQ(sent_[0].port, 8300);
}

TEST_F(ShortcodeWorker, DeviceQueriesFindTheAddressAndTheCode) {
  make_db({{1, 2, 503, 1, 12345}, {1, 2, 503, 2, 1020503}, {3, 4, 1201, 1, 7}});
  // For 0x364 and 0x366 a hit answers 'a', building, unit, room as two BCD bytes, and the number:
  // 7 gives 03 04 12 01 01. 0x368 echoes its first byte, then gives 'a', the code as eight BCD
  // digits (12345 as 00 01 23 45) and 0xFF. Asked with number 2, it still returned row 1's code. A
  // nibble above 9 (0x2A, 0x0F) counts as not found.
  struct Case {
    const char* name;
    uint16_t ask;
    Bytes data;
    uint16_t answer;
    Bytes want;
  } cases[] = {
      // 12345 = 01 * 10000 + 23 * 100 + 45
      {"0x364 found", 0x364, B({0xAA, 0x00, 0x01, 0x23, 0x45, 0xBB}), 0x365,
       B({'a', 0x01, 0x02, 0x05, 0x03, 0x01})},
      {"0x366 found", 0x366, B({0, 0x00, 0x00, 0x00, 0x07, 0}), 0x367,
       B({'a', 0x03, 0x04, 0x12, 0x01, 0x01})},
      {"0x364 not BCD", 0x364, B({0, 0x00, 0x01, 0x2A, 0x45, 0}), 0x365,
       B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"0x368 building 1 unit 2 room 503", 0x368, B({0x5C, 'a', 0x01, 0x02, 0x05, 0x03, 0x02}),
       0x369, B({0x5C, 'a', 0x00, 0x01, 0x23, 0x45, 0xFF})},
      {"0x368 no code", 0x368, B({0x01, 'a', 0x01, 0x02, 0x05, 0x04, 0x01}), 0x369,
       B({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"0x368 not BCD", 0x368, B({0x02, 'a', 0x01, 0x0F, 0x05, 0x03, 0x01}), 0x369,
       B({0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    take();
    query(kAsker, kAskerIp, c.ask, c.data);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].data, station_dgram(kAsker, c.answer, c.want));
  }
}

TEST_F(ShortcodeWorker, AddressOfBuildingOneUnitTwoRoom503GivesItsCodeDigits) {
  make_db({{1, 2, 503, 1, 1020503}});
  query(kAsker, kAskerIp, 0x368, B({0x77, 'a', 0x01, 0x02, 0x05, 0x03, 0x01}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data,
            station_dgram(kAsker, 0x369, B({0x77, 'a', 0x01, 0x02, 0x05, 0x03, 0xFF})));
}

// Each payload is one byte short: 0x364 needs six bytes and 0x368 seven. A short query gets no
// answer.
TEST_F(ShortcodeWorker, ShortQueriesAreDropped) {
  make_db({{1, 2, 503, 1, 12345}});
  query(kAsker, kAskerIp, 0x364, B({0, 0, 1, 0x23, 0x45}));
  query(kAsker, kAskerIp, 0x366, B({}));
  query(kAsker, kAskerIp, 0x368, B({0x77, 'a', 0x01, 0x02, 0x05, 0x03}));
  EXPECT_TRUE(sent_.empty());
  // A stranger claiming a unit's address is refused by the family's sender check.
  query(kAsker, B({10, 9, 9, 9}), 0x364, B({0, 0, 1, 0x23, 0x45, 0}));
  EXPECT_TRUE(sent_.empty());
}

// With no database, devices get no answer and each screen request gets the not-found message {18,
// 2}.
TEST_F(ShortcodeWorker, NoDatabaseLeavesDevicesUnansweredAndTellsTheScreens) {
  query(kAsker, kAskerIp, 0x364, B({0, 0, 1, 0x23, 0x45, 0}));
  EXPECT_TRUE(sent_.empty());
  screen(GET_ROOM_BY_SHORTCODE, 15);
  screen(GET_ADDR_BY_SHORTCODE, 15);
  EXPECT_EQ(window_messages(), (std::vector<Bytes>{B({18, 2}), B({18, 2})}));
  EXPECT_FALSE(std::filesystem::exists(db_path())) << "a look-up never creates the database";
}

// After SHORTCODE_UNIT_LOAD the unit code is 1020000. Digits 15 look up 1020000 + 15 = 1020015,
// and the answer is sub 16 with length 12: the ten characters "1020015" and "305". The row with
// code 15 is never matched. 16 gives 1020016, which is absent.
TEST_F(ShortcodeWorker, UnitStationLooksUpTheUnitCodePlusTheDigits) {
  // The first code of building 01 unit 2 is the unit code; its last four digits are zero.
  make_db({{1, 2, 100, 1, 1020000}, {1, 2, 305, 1, 1020015}, {2, 2, 305, 1, 15}});
  screen(SHORTCODE_UNIT_LOAD, 0);
  EXPECT_EQ(shortcode_get_by_unit(), 1020000);
  screen(GET_ROOM_BY_SHORTCODE, 15);
  Bytes want = B({16, 12});
  for (char ch : std::string("1020015305")) want.push_back(static_cast<uint8_t>(ch));
  EXPECT_EQ(window_messages(), std::vector<Bytes>{want});
  screen(GET_ROOM_BY_SHORTCODE, 16);
  EXPECT_EQ(window_messages(), std::vector<Bytes>{B({18, 2})});
}

TEST_F(ShortcodeWorker, EightDigitCodeOnAUnitStationIsNotFound) {
  // 12340000 + 15 = 12340015 is in the table, yet the answer is not found.
  make_db({{1, 2, 100, 1, 12340000}, {1, 2, 305, 1, 12340015}});
  screen(SHORTCODE_UNIT_LOAD, 0);
  screen(GET_ROOM_BY_SHORTCODE, 15);
  EXPECT_EQ(window_messages(), std::vector<Bytes>{B({18, 2})});
}

TEST_F(ShortcodeWorker, GateStationAndTalkScreenLookUps) {
  make_db({{1, 2, 503, 1, 1020503}, {12, 3, 45, 1, 99}});
  // Sub 17 answers with text: a two-digit building, a one-digit unit and a four-digit room, so
  // 1/2/503 gives "0120503" and 12/3/45 gives "1230045". The length byte is 2 plus the text
  // length.
  screen(GET_ADDR_BY_SHORTCODE, 1020503);
  screen(GET_ADDR_BY_SHORTCODE, 99);
  screen(GET_ADDR_BY_SHORTCODE, 98);
  auto text = [](int sub, const std::string& s) {
    Bytes b = B({sub, static_cast<int>(2 + s.size())});
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  EXPECT_EQ(window_messages(),
            (std::vector<Bytes>{text(17, "0120503"), text(17, "1230045"), B({18, 2})}));
  // The address goes in request bytes 8 to 13 as 'a', building, unit, the room in two BCD bytes,
  // and the number; room 0504 is absent.
  screen(GET_SHORTCODE_BY_ADDR, 0, B({'a', 0x01, 0x02, 0x05, 0x03, 0x01}));
  screen(GET_SHORTCODE_BY_ADDR, 0, B({'a', 0x01, 0x02, 0x05, 0x04, 0x01}));
  // 1020503 = 0x000F9257, most significant byte first.
  EXPECT_EQ(window_messages(),
            (std::vector<Bytes>{B({19, 6, 0x00, 0x0F, 0x92, 0x57}), B({18, 2})}));
  // Command 2 and unknown commands do nothing.
  screen(2, 0);
  screen(99, 0);
  EXPECT_TRUE(window_messages().empty());
  EXPECT_TRUE(sent_.empty());
}

// ---- the list import -----------------------------------------------------------------------

// Lines of 49 and 50 characters before the line end.
const std::string k49 = std::string(40, '0') + "1#2#503#1\n";
// Forty-one leading zeros in the building field make 50 characters before the line end; k49 has
// one zero fewer.
const std::string k50 = std::string(41, '0') + "1#2#503#1\r\n";
// A valid first line, then a second line of 50 characters whose zeros sit in the code field.
const std::string kCornet50 = "1#2#503#1\n1#2#503#" + std::string(41, '0') + "1\n";

// Return 1 means a row, 0 a blank line or one with fewer than four fields, and -1 a bad field. The
// cases accept a building up to 99, a room up to 9999 and a code up to 99999999. They reject
// signs, spaces, letters, a fifth field and a line of 50 characters. The number is set to 1
// whatever the line says.
TEST_F(ShortcodeWorker, CornetLinesParse) {
  struct {
    const char* line;
    int rc;
    SHORTCODE_ROW_T row;
  } cases[] = {
      {"1#2#503#1020503\n", 1, {1, 2, 503, 1, 1020503}},
      {"1#2#503#1020503\r\n", 1, {1, 2, 503, 1, 1020503}},
      {"99#99#9999#99999999", 1, {99, 99, 9999, 1, 99999999}},
      {"\n", 0, {}},
      {"", 0, {}},
      {"1#2#503\n", 0, {}},
      {"1\n", 0, {}},
      {"100#2#503#1\n", -1, {}},
      {"1#2#10000#1\n", -1, {}},
      {"1#2#503#100000000\n", -1, {}},
      {"1#2#5x3#1\n", -1, {}},
      {"1#2#503#-1\n", -1, {}},
      {"1#2#503# 1\n", -1, {}},
      {"1#2#503#1#9\n", -1, {}},
      {k49.c_str(), 1, {1, 2, 503, 1, 1}},
      {k50.c_str(), -1, {}},
  };
  for (const auto& c : cases) {
    // The row is zeroed for each case, and its fields are compared only when the line parsed.
    SHORTCODE_ROW_T row{};
    EXPECT_EQ(shortcode_parse_line(c.line, &row), c.rc) << c.line;
    if (c.rc == 1) {
      EXPECT_EQ(row.building, c.row.building) << c.line;
      EXPECT_EQ(row.unit, c.row.unit) << c.line;
      EXPECT_EQ(row.room, c.row.room) << c.line;
      EXPECT_EQ(row.no, 1) << c.line;
      EXPECT_EQ(row.shortcode, c.row.shortcode) << c.line;
    }
  }
}

// Each case starts from the single old row. The table is replaced only on success: the empty line
// stops reading, so 5#5#5#5 is left out. An empty list, a missing file, a long line, a bad field
// or a duplicate code rejected by unique(shortcode) all keep the old row and report 0.
TEST_F(ShortcodeWorker, ImportTableKeepsTheOldRowsOnEveryFailure) {
  const std::vector<std::string> old = {"9,9,909,1,909"};
  struct Case {
    const char* name;
    const char* cornet;  // nullptr: no file
    const char* unique;  // table constraint that makes an insert fail
    int result;
    std::vector<std::string> rows;
  } cases[] = {
      {"two lines then an empty one", "1#2#503#1020503\r\n3#4#1201#7\n\n5#5#5#5\n", "", 1,
       {"1,2,503,1,1020503", "3,4,1201,1,7"}},
      {"empty list", "", "", 0, old},
      {"only an empty line", "\n", "", 0, old},
      {"no file", nullptr, "", 0, old},
      {"line of 50 characters", kCornet50.c_str(), "", 0, old},
      {"bad field", "1#2#503#1\n1#2#5O3#2\n", "", 0, old},
      {"failing insert", "1#2#503#5\n1#2#504#5\n", ", unique(shortcode)", 0, old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_db({{9, 9, 909, 1, 909}}, "", c.unique);
    std::string cornet = root_.working() + "/Resources/database/cornet.txt";
    std::filesystem::remove(cornet);
    if (c.cornet) std::ofstream(cornet, std::ios::binary) << c.cornet;
    clear_events();
    take();
    // The request id goes in bytes 4 to 7, the manager's address in 8 to 13, its IP in 14 to 17
    // and its port in 18 and 19. The 0x2083 answer is 16, the id least significant byte first
    // (0x0A0B0C0D gives 0D 0C 0B 0A), then the result.
    uint8_t req[28] = {SHORTCODE_LIST_IMPORT, 28};
    int32_t id = 0x0A0B0C0D;
    std::memcpy(req + 4, &id, 4);
    std::memcpy(req + 8, kManageAddr, 6);
    std::memcpy(req + 14, kManageIp, 4);
    uint16_t port = 8300;
    std::memcpy(req + 18, &port, 2);
    ASSERT_EQ(shortcode_send_msg(1, req), 0);
    run();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].data, station_dgram(B6(kManageAddr), 0x2083,
                                           B({16, 0x0D, 0x0C, 0x0B, 0x0A, c.result})));
    ASSERT_EQ(events("box").size(), 1u);
    // Success and failure each show one message box, with different arguments.
    EXPECT_EQ(events("box")[0].what, c.result ? "box 12 187 30 6" : "box 12 90 30 6");
    EXPECT_EQ(rows(), c.rows);
  }
}

// The import alone moves the unit code from 555 to 1020000, with no second SHORTCODE_UNIT_LOAD. A
// request with only the command and the length still imports.
TEST_F(ShortcodeWorker, SuccessfulImportReloadsTheUnitCode) {
  make_db({{1, 2, 100, 1, 555}});
  screen(SHORTCODE_UNIT_LOAD, 0);
  EXPECT_EQ(shortcode_get_by_unit(), 555);
  std::ofstream(root_.working() + "/Resources/database/cornet.txt") << "1#2#101#1020000\n";
  uint8_t req[28] = {SHORTCODE_LIST_IMPORT, 28};
  shortcode_send_msg(1, req);
  run();
  EXPECT_EQ(shortcode_get_by_unit(), 1020000);
}

// shortcode_db_check restores from short_addr_bak.db when the database is missing, loads the unit
// code and leaves no ".restore" file. A restore never overwrites an existing database, and with no
// backup it creates nothing.
TEST_F(ShortcodeWorker, RestoreCopiesTheBackupOnlyWhileTheDatabaseIsMissing) {
  std::string bak = root_.working() + "/Resources/database/short_addr_bak.db";
  make_db({{1, 2, 100, 1, 1020000}}, bak);
  shortcode_db_check();
  run();
  EXPECT_EQ(rows(), std::vector<std::string>{"1,2,100,1,1020000"});
  EXPECT_EQ(shortcode_get_by_unit(), 1020000) << "the unit code is loaded after a restore";
  EXPECT_FALSE(std::filesystem::exists(db_path() + ".restore"));
  make_db({{7, 7, 7, 1, 7}});
  shortcode_db_restore();
  run();
  EXPECT_EQ(rows(), std::vector<std::string>{"7,7,7,1,7"}) << "never over an existing one";
  std::filesystem::remove(bak);
  std::filesystem::remove(db_path());
  shortcode_db_restore();
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(ShortcodeWorker, ListFromTheCentreIsImportedOnceAndReported) {
  make_db({{9, 9, 909, 1, 909}});
  std::ofstream(root_.working() + "/Resources/database/cornet.txt") << "1#2#503#1020503\n";
  // The 0x2002 carries type 16, file id 0x33 and length 16. Each 0x2003 repeats them and adds four
  // data bytes.
  from_centre(0x2002, cat(cat(B({16}), le32(0x33)), le32(16)));
  take();
  for (int i = 0; i < 3; ++i) from_centre(0x2003, cat(cat(cat(B({16}), le32(0x33)), le32(16)),
                                                      B({0, 0, 0, 0})));
  run();
  auto answers = sent_cmd(0x2083);
  // Every one of the four messages gets the same answer, 16, id 0x33 as four bytes and result 1.
  // The list is still imported, and its box shown, only once.
  ASSERT_EQ(answers.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(answers[i].payload(), B({16, 0x33, 0, 0, 0, 1})) << i;
  EXPECT_EQ(rows(), std::vector<std::string>{"1,2,503,1,1020503"});
  EXPECT_EQ(events("box 12 187").size(), 1u);
}

}  // namespace
}  // namespace sctest
