// The resident directory screens through the real window thread: paging, the shown rows,
// calling a resident, the multi-tap search, and the boxes of a missing or empty directory.
// Nothing in the station opens these windows, so each test opens the directory itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_resident.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

const std::string kLong = "Maximilian Alexander Berg";  // 25 characters

// Eleven residents; by room: 101 102 103 150 201 | 202 301 302 1204 1505 | 1506.
const Rows kEleven = {{"Dora", "201"},   {"Anna", "101"}, {"Bert", "102"}, {"O'Neil", "150"},
                      {"Cleo", "103"},   {"Emil", "202"}, {"Finn", "301"}, {"Gus", "302"},
                      {kLong, "1204"},   {"Hugo", "1505"}, {"Ida", "1506"}};

class ResidentScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.device_tpye = '2';
    LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};
    LocalCfg.Dial_RoomDigits = 4;
    reset_stand_ins();
  }
  void TearDown() override { rig_.stop(); }

  void make_db(const Rows& rows) {
    const std::string path = rig_.working() + "/Resources/database/resident.db";
    std::filesystem::create_directories(rig_.working() + "/Resources/database");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE resident(Name TEXT, RoomNumber TEXT)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO resident VALUES(?,?)", -1, &st, nullptr);
    for (const auto& [name, room] : rows) {
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, room.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  void open(const Rows& rows) {
    make_db(rows);
    rig_.start(all_stand_ins());
    goto_window_by_name("win_resident_info");
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), "win_resident_info");
  }
  // Moves the selection to page p (0-based), row r, from page 0 row 0.
  void select(int p, int r) { ASSERT_TRUE(rig_.keys(std::string(p * 5 + r, 's'))); }

  ScreenRig rig_;
};

TEST_F(ResidentScreens, PagesOfFiveOrderedByRoomAndWrapping) {
  open(kEleven);
  RESIDENT_VIEW_T v = resident_info_view();
  EXPECT_EQ(v.count, 11);
  EXPECT_EQ(v.pages, 3);
  EXPECT_EQ(v.page, 0);
  EXPECT_EQ(v.filled, 5);
  EXPECT_STREQ(v.name[0], "Anna");
  EXPECT_STREQ(v.name[3], "O'Neil");
  EXPECT_STREQ(v.room[3], "0150");  // four room digits configured
  EXPECT_STREQ(v.room[4], "0201");

  // "w" on the first row of page 1 shows page 3 with its only row selected.
  ASSERT_TRUE(rig_.keys("w"));
  v = resident_info_view();
  EXPECT_EQ(v.page, 2);
  EXPECT_EQ(v.filled, 1);
  EXPECT_EQ(v.selected, 0);
  EXPECT_STREQ(v.name[0], "Ida");
  // Past the last resident, the first page again.
  ASSERT_TRUE(rig_.keys("s"));
  v = resident_info_view();
  EXPECT_EQ(v.page, 0);
  EXPECT_EQ(v.selected, 0);
  ASSERT_TRUE(rig_.keys("sssss"));
  v = resident_info_view();
  EXPECT_EQ(v.page, 1);
  EXPECT_EQ(v.selected, 0);
  EXPECT_STREQ(v.name[3], "Maximilian Alexan...");
  // "w" above the first row: the previous page with its last row selected.
  ASSERT_TRUE(rig_.keys("w"));
  v = resident_info_view();
  EXPECT_EQ(v.page, 0);
  EXPECT_EQ(v.selected, 4);
}

TEST_F(ResidentScreens, Room1204IsCalledWithTheStationsBuildingAndUnit) {
  open(kEleven);
  select(1, 3);
  EXPECT_STREQ(resident_info_view().room[3], "1204");
  rig_.key('#');
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_call");
  auto calls = rig_.talkback_requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<uint8_t>{1, 8, 'a', 0x12, 0x03, 0x12, 0x04, 0x00}));
  EXPECT_STREQ(resident_call_name, kLong.c_str());
  EXPECT_STREQ(call_number_buf, "1204");
}

// Rooms no flat of this unit can have are refused with box 17 and nothing is called. In room
// order: "12a4" (not digits), 99, 1500 (room part 0), 1540 (room part above 32), 6401,
// 12345 (five digits).
TEST_F(ResidentScreens, RoomsThatNameNoFlatShowBox17) {
  open({{"A", "1540"}, {"B", "99"}, {"C", "12a4"}, {"D", "6401"}, {"E", "1500"},
        {"F", "12345"}});
  const char* order[] = {"12a4", "99", "1500", "1540", "6401", "12345"};
  for (int i = 0; i < 6; ++i) {
    RESIDENT_VIEW_T v = resident_info_view();
    EXPECT_STREQ(v.room[v.selected], order[i]) << i;
    rig_.mark();
    rig_.key('#');
    ASSERT_TRUE(rig_.wait_box()) << order[i];
    EXPECT_TRUE(rig_.box_shows(12, 17)) << order[i];
    ASSERT_TRUE(rig_.close_box_by_ticks(16));
    EXPECT_STREQ(rig_.window_name(), "win_resident_info");
    ASSERT_TRUE(rig_.keys("s"));
  }
  EXPECT_TRUE(rig_.talkback_requests().empty());
}

TEST_F(ResidentScreens, MultiTapLetterSearchAndBackToTheFullList) {
  open(kEleven);
  ASSERT_TRUE(rig_.keys("$"));
  ASSERT_STREQ(rig_.window_name(), "win_resident_search");
  ASSERT_TRUE(rig_.keys("222"));
  EXPECT_EQ(resident_search_letter(), 'C');
  ASSERT_TRUE(rig_.keys("2"));
  EXPECT_EQ(resident_search_letter(), 'A');  // a fourth press wraps
  ASSERT_TRUE(rig_.keys("2"));
  EXPECT_EQ(resident_search_letter(), 'B');
  ASSERT_TRUE(rig_.ticks(5));                 // half a second: the cycle ends
  ASSERT_TRUE(rig_.keys("2"));
  EXPECT_EQ(resident_search_letter(), 'A');
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_EQ(resident_search_letter(), 0);
  ASSERT_TRUE(rig_.keys("666"));               // O
  ASSERT_TRUE(rig_.keys("#"));
  ASSERT_STREQ(rig_.window_name(), "win_resident_info");
  RESIDENT_VIEW_T v = resident_info_view();
  EXPECT_EQ(v.search, 1);
  EXPECT_EQ(v.count, 1);
  EXPECT_EQ(v.pages, 1);
  EXPECT_STREQ(v.name[0], "O'Neil");
  EXPECT_STREQ(v.name[1], "");
  ASSERT_TRUE(rig_.keys("*"));
  v = resident_info_view();
  EXPECT_EQ(v.search, 0);
  EXPECT_EQ(v.count, 11);
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
}

TEST_F(ResidentScreens, NoMatchShowsBox298AndTheFullList) {
  open(kEleven);
  ASSERT_TRUE(rig_.keys("$9"));  // W
  rig_.mark();
  rig_.key('#');
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 298));
  ASSERT_TRUE(rig_.close_box_by_ticks(16));
  EXPECT_STREQ(rig_.window_name(), "win_resident_info");
  RESIDENT_VIEW_T v = resident_info_view();
  EXPECT_EQ(v.search, 0);
  EXPECT_EQ(v.count, 11);
  EXPECT_STREQ(v.name[0], "Anna");
}

TEST_F(ResidentScreens, MissingDirectoryShowsBox299AndReturnsToIdle) {
  rig_.start(all_stand_ins());
  rig_.mark();
  goto_window_by_name("win_resident_info");
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 299));
  ASSERT_TRUE(rig_.close_box_by_ticks(16));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_FALSE(std::filesystem::exists(rig_.working() + "/Resources/database/resident.db"));
}

// No resident: nothing to page through or call, and no division by a page count of 0.
TEST_F(ResidentScreens, EmptyDirectoryHasNoList) {
  open({});
  ASSERT_TRUE(rig_.keys("sw#@"));
  RESIDENT_VIEW_T v = resident_info_view();
  EXPECT_EQ(v.pages, 0);
  EXPECT_EQ(v.filled, 0);
  EXPECT_TRUE(rig_.talkback_requests().empty());
  EXPECT_STREQ(rig_.window_name(), "win_resident_info");
}

// The idle return frees the directory's form and database and forgets the searched letter.
TEST_F(ResidentScreens, IdleReturnFreesTheWindowAndClearsTheSearch) {
  open(kEleven);
  ASSERT_TRUE(rig_.keys("$3#"));  // D
  ASSERT_EQ(resident_info_view().search, 1);
  ASSERT_TRUE(rig_.ticks(301));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(resident_info_view().search, 0);
  EXPECT_EQ(resident_info_view().filled, 0);
  // Open again: a fresh form on the full list.
  goto_window_by_name("win_resident_info");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(resident_info_view().count, 11);
}

// The idle return while the search is open frees both windows' forms.
TEST_F(ResidentScreens, IdleReturnFromTheSearchFreesItsForm) {
  make_db(kEleven);
  rig_.start(all_stand_ins());
  const int forms = form_count.load(), boxes = textbox_count.load();
  goto_window_by_name("win_resident_info");
  ASSERT_TRUE(rig_.sync());
  ASSERT_TRUE(rig_.keys("$2"));
  ASSERT_STREQ(rig_.window_name(), "win_resident_search");
  win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms);
  EXPECT_EQ(textbox_count.load(), boxes);
  EXPECT_EQ(destructor_list_count(), 0u);
}

// Names of 21 bytes or more keep 17 bytes and "...", never half of a GB2312 character.
TEST(ResidentRows, ShownNamesAndRooms) {
  const std::string gb(20, '\xB0');  // ten GB2312 characters
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"Anna", "Anna"},
      {std::string(20, 'x'), std::string(20, 'x')},
      {kLong, "Maximilian Alexan..."},
      {"x" + gb, "x" + std::string(16, '\xB0') + "..."},
      {gb + "x", std::string(16, '\xB0') + "..."},
  };
  for (const Case& c : cases) {
    char out[32];
    resident_name_shown(c.name.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.shown) << c.name;
  }
  char room[8];
  resident_room_shown("150", 4, room, sizeof room);
  EXPECT_STREQ(room, "0150");
  resident_room_shown("150", 3, room, sizeof room);
  EXPECT_STREQ(room, "150");
  resident_room_shown("1204", 4, room, sizeof room);
  EXPECT_STREQ(room, "1204");
}

TEST(ResidentRows, MultiTapLettersWrapPerKey) {
  const std::pair<char, const char*> keys[] = {{'2', "ABCA"}, {'3', "DEFD"}, {'4', "GHIG"},
                                               {'5', "JKLJ"}, {'6', "MNOM"}, {'7', "PQRSP"},
                                               {'8', "TUVT"}, {'9', "WXYZW"}};
  for (const auto& [key, letters] : keys)
    for (int n = 0; letters[n]; ++n) EXPECT_EQ(resident_multitap_letter(key, n), letters[n]);
  EXPECT_EQ(resident_multitap_letter('1', 0), 0);
  EXPECT_EQ(resident_multitap_letter('*', 0), 0);
}

}  // namespace
