// Factory defaults from the factory test menu through the real window thread: cancelled or
// left unanswered nothing changes; confirmed, the customisation files go, the configuration
// is rebuilt and within the start-up window the cards and short codes too, and the program
// ends with status 0 for the launcher to start it again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "access/access_ops.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/local_config.h"
#include "screen_rig.h"

namespace {

namespace fs = std::filesystem;

const char* const kCustomFiles[] = {"new_background.jpg", "new_background.bin", "new_logo.ppng",
                                    "message.txt"};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The delete-all-cards notices as the centre would get them: "type" per line, in a file, since
// the confirmed path ends the program.
std::string g_notices_path;
void record_notice(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t type) {
  std::FILE* f = std::fopen(g_notices_path.c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%02X %d.%d.%d.%d:%d type %d\n", addr[0], ip[0], ip[1], ip[2], ip[3], port, type);
  std::fclose(f);
}
const ACCESS_OPS_T kNotices = [] {
  ACCESS_OPS_T o{};
  o.Send_DeleteAllCard = record_notice;
  return o;
}();

class FactoryDefaults : public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }
  void TearDown() override { access_ops_set(nullptr); }

  // A station with its own customisation, settings, cards and short codes.
  void prepare() {
    ScreenRig::factory_config();
    LocalCfg.Unlock_Time = 45;
    LocalCfg.Floor = 9;
    ASSERT_EQ(Save_CfgFile(), 0);
    const std::string custom = rig_.working() + "/Resources/Customization/";
    for (const char* f : kCustomFiles) write_file(custom + f, f);
    write_file(custom + "customization.dat", "[config.ini]\n");
    fs::remove_all(db_dir());
    fs::create_directories(db_dir());
    fs::copy_file(fs::path(PACK_DIR) / "database" / "card.db", db_dir() + "card.db");
    sql("INSERT INTO card (ID, type) VALUES (1234567, 1), (7654321, 2)");
    write_file(db_dir() + "short_addr.db", "the centre's short codes");
    write_file(db_dir() + "short_addr_bak.db", "the shipped short codes");
    write_file(db_dir() + "cornet.txt", "101,1\n");
    g_notices_path = rig_.working() + "/notices.txt";
    fs::remove(g_notices_path);
  }

  std::string db_dir() const { return rig_.working() + "/Resources/database/"; }
  void sql(const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((db_dir() + "card.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    sqlite3_close(db);
  }
  int cards() {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_open((db_dir() + "card.db").c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM card", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  LocalCfg_T saved_config() {
    const std::string f = read_file(rig_.working() + "/config.ini");
    LocalCfg_T c{};
    if (f.size() == kLocalCfgSize)
      localcfg_decode(std::span<const uint8_t, kLocalCfgSize>(
                          reinterpret_cast<const uint8_t*>(f.data()), kLocalCfgSize),
                      c);
    return c;
  }
  bool custom_file_left() {
    for (const char* f : kCustomFiles)
      if (fs::exists(rig_.working() + "/Resources/Customization/" + f)) return true;
    return false;
  }
  void open_menu() {
    rig_.start();
    access_ops_set(&kNotices);
    goto_window_by_name("win_config_settings");
    ASSERT_TRUE(rig_.sync());
    goto_window_by_name(kFactoryMenu);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), kFactoryMenu);
  }
  // In the child of a death test: the confirmed path ends the program.
  void confirm(int startup_window) {
    open_menu();
    Local.startup_window_flag = startup_window;
    rig_.key('8');
    rig_.wait_box();
    rig_.key('#');
    if (rig_.wait_box() && rig_.box_shows(12, 131)) std::fprintf(stderr, "box 131 shown\n");
    rig_.close_box_by_ticks(6);
  }
  ScreenRig rig_;
};

TEST_F(FactoryDefaults, CancelledOrUnansweredChangesNothing) {
  struct Case {
    const char* how;
    char key;          // answer, 0: none
    unsigned ticks;    // ticks for the box after the answer
    const char* then;  // window afterwards
  } const cases[] = {{"cancel", '*', 0, kFactoryMenu}, {"no answer", 0, 301, "win_home"}};
  ASSERT_NO_FATAL_FAILURE(open_menu());
  Local.startup_window_flag = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_STREQ(rig_.window_name(), kFactoryMenu);
    const int boxes = rig_.boxes_shown();
    rig_.key('8');
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(12, 132));
    if (c.key) rig_.key(c.key);
    ASSERT_TRUE(rig_.close_box_by_ticks(c.ticks));
    EXPECT_STREQ(rig_.window_name(), c.then);
    EXPECT_EQ(rig_.boxes_shown(), boxes + 1) << "no second box";
    EXPECT_TRUE(custom_file_left());
    EXPECT_EQ(saved_config().Unlock_Time, 45);
    EXPECT_EQ(cards(), 2);
    EXPECT_EQ(read_file(db_dir() + "short_addr.db"), "the centre's short codes");
    EXPECT_FALSE(fs::exists(g_notices_path));
  }
  Local.startup_window_flag = 0;
}

// Confirmed within the start-up window: everything goes back to the factory's.
TEST_F(FactoryDefaults, ConfirmedRestoresFilesConfigurationCardsAndShortCodes) {
  EXPECT_EXIT(confirm(1), ::testing::ExitedWithCode(0), "box 131 shown\n");
  EXPECT_FALSE(custom_file_left());
  EXPECT_TRUE(fs::exists(rig_.working() + "/Resources/Customization/customization.dat"));
  const LocalCfg_T c = saved_config();
  EXPECT_EQ(c.Unlock_Time, 30);
  EXPECT_EQ(c.Floor, 1);
  EXPECT_EQ(cards(), 0);
  EXPECT_EQ(read_file(g_notices_path),
            "11 10.0.0.1:8300 type 2\n11 10.0.0.1:8300 type 1\n");
  EXPECT_EQ(read_file(db_dir() + "short_addr.db"), "the shipped short codes");
  EXPECT_TRUE(fs::exists(db_dir() + "cornet.txt"));
  EXPECT_EQ(read_file(db_dir() + "cornet.txt"), "");
}

// The cards, the short codes and the window each on their own: a deletion that failed is
// not reported to the centre, a missing backup leaves the short codes as they are, and after
// the start-up window both stay.
TEST_F(FactoryDefaults, CardsAndShortCodesOnlyWhenPossibleAndInTheStartWindow) {
  struct Case {
    const char* what;
    bool table;           // card.db has its table
    bool backup;          // short_addr_bak.db is there
    int startup_window;   // Local.startup_window_flag
    int cards;            // cards afterwards (-1: no table)
    bool notices;
    const char* short_codes;
  } const cases[] = {
      {"deletion fails", false, true, 1, -1, false, "the shipped short codes"},
      {"backup missing", true, false, 1, 0, true, "the centre's short codes"},
      {"after the start-up window", true, true, 0, 2, false, "the centre's short codes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    if (!c.table) sql("DROP TABLE card");
    if (!c.backup) fs::remove(db_dir() + "short_addr_bak.db");
    EXPECT_EXIT(confirm(c.startup_window), ::testing::ExitedWithCode(0), "box 131 shown\n");
    EXPECT_FALSE(custom_file_left());
    EXPECT_EQ(saved_config().Unlock_Time, 30);
    EXPECT_EQ(cards(), c.cards);
    EXPECT_EQ(fs::exists(g_notices_path), c.notices);
    EXPECT_EQ(read_file(db_dir() + "short_addr.db"), c.short_codes);
  }
}

}  // namespace
