// The card windows the console and the settings menu open, through the real window thread on
// a temporary "card.db": the user and patrol twins of the registration, deletion, list and
// menu windows (one table per pair: keys, boxes, the store and the notices), the richer card
// lists paging through 25 cards, the older card copy, and every window opened from its
// console command and from its item of menu.xml.
#include <cstdlib>
#include <string>
#include <vector>

#include "card_screens_fixture.h"
#include "gui/listview.h"
#include "menugui/card_console.h"
#include "menugui/win_test_xml.h"
#include "runtime/console.h"
#include "screen_text.h"

namespace {

using namespace cardtest;

class CardTwins : public CardScreens {
 protected:
  void SetUp() override {
    CardScreens::SetUp();
    LocalCfg.Language = 0;
    console_init();
    test_xml_console_bind();
    card_console_bind();
  }
  void TearDown() override {
    CardScreens::TearDown();
    card_copy_set_sender(nullptr);
  }
  void start() { rig_.start(all_stand_ins()); }
  void go(const char* name) {
    goto_window_by_name(name);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), name);
  }
  // Clears the entry field of the registration and deletion windows.
  void clear_field() {
    while (!textboxes()[1].text.empty()) ASSERT_TRUE(rig_.keys("*"));
  }
  // Rows of the current form's listview of that name, and its selected row.
  std::vector<std::string> list_rows(const char* name, int* selected = nullptr) {
    std::vector<std::string> out;
    if (this_form == nullptr) return out;
    for (auto* n = reinterpret_cast<PHOTO_NODE_T*>(this_form->widgets->head); n; n = n->next) {
      if (static_cast<WIDGET_HEAD_T*>(n->data)->type != WIDGET_LISTVIEW) continue;
      auto* lv = static_cast<LISTVIEW_T*>(n->data);
      if (lv->name == nullptr || std::string(lv->name) != name) continue;
      for (int i = 0; i < lv->count; ++i) out.emplace_back(listview_get_item_data(lv, i));
      if (selected) *selected = lv->selected;
    }
    return out;
  }
  void store_type_range(int first, int last, int type) {
    sql("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
        " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
        ") INSERT INTO card SELECT i, " + std::to_string(type) +
        ", 'x', '0', 9999, '0000000000000000000', '2026-12-01', '1970-01-01', 'not set' FROM n");
  }
};

// ---- registration --------------------------------------------------------------------------

struct RegisterRow {
  const char* window;
  uint32_t type;
  uint32_t clash_type;  // stored with this type: its own box
  int clash_box;
  int stored_box, failed_box;
  const char* floor_keys;  // the floor step with lift control on (none for patrol cards)
  const char* floor;       // FLOOR stored
  const char* parent;
};

class RegisterTwins : public CardTwins, public ::testing::WithParamInterface<RegisterRow> {};

TEST_P(RegisterTwins, KeysBoxesStoreAndNotices) {
  const RegisterRow& r = GetParam();
  LocalCfg.LiftCtrl_Off = 0;
  store(5, static_cast<int>(r.clash_type));
  store(6, CARD_TYPE_VISITOR);
  start();
  go(r.window);
  for (const auto& [keys, box] : {std::pair{"5#", r.clash_box}, std::pair{"6#", 35}}) {
    ASSERT_FALSE(rig_.keys(keys)) << keys;
    expect_box(box, 16);
    clear_field();
  }
  if (r.floor_keys) {
    ASSERT_TRUE(rig_.keys("77#"));  // the floor is asked for first
    ASSERT_FALSE(rig_.keys(r.floor_keys));
  } else {
    ASSERT_FALSE(rig_.keys("77#"));
  }
  expect_box(r.stored_box, 16);
  const auto stored = row(77);
  ASSERT_EQ(stored.size(), 9u);
  EXPECT_EQ(stored[1], std::to_string(r.type));
  EXPECT_EQ(stored[4], r.floor);
  auto notices = card_notices(6);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(notices[0].begin() + 2, notices[0].begin() + 6), be32(77));
  EXPECT_EQ(notices[0][2 + 4], r.type);  // the card type, first byte of its word
  // A store that refuses the insert: the failure box, nothing stored, nobody told.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON card BEGIN SELECT RAISE(FAIL, 'no'); END");
  ASSERT_TRUE(rig_.keys(r.floor_keys ? "88#" : "88"));
  if (r.floor_keys) ASSERT_FALSE(rig_.keys(r.floor_keys));
  else ASSERT_FALSE(rig_.keys("#"));
  expect_box(r.failed_box, 16);
  EXPECT_TRUE(row(88).empty());
  EXPECT_TRUE(card_notices(6).empty());
  clear_field();
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), r.parent);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, RegisterTwins,
    ::testing::Values(RegisterRow{"win_register_user_card", CARD_TYPE_USER, CARD_TYPE_PATROL, 34,
                                  32, 33, "3#", "3", "win_card_manage"},
                      RegisterRow{"win_register_patrol_card", CARD_TYPE_PATROL, CARD_TYPE_USER,
                                  123, 121, 122, nullptr, "9999", "win_patrol_card_manage"}),
    [](const auto& info) { return std::string(info.param.window); });

// ---- deletion ------------------------------------------------------------------------------

struct DeleteCase {
  uint32_t number;
  int box;
  bool removed;
};
struct DeleteRow {
  const char* window;
  DeleteCase cases[4];
  const char* parent;
};

class DeleteTwins : public CardTwins, public ::testing::WithParamInterface<DeleteRow> {};

TEST_P(DeleteTwins, KeysBoxesStoreAndNotices) {
  const DeleteRow& r = GetParam();
  store(77, CARD_TYPE_USER);
  store(78, CARD_TYPE_PATROL);
  store(79, CARD_TYPE_VISITOR);
  start();
  go(r.window);
  ASSERT_FALSE(rig_.keys("#"));
  answer_box(136, '#');
  expect_box(31, 21);
  std::vector<uint32_t> removed;
  for (const DeleteCase& c : r.cases) {
    rig_.card(1, c.number);  // the question follows the swipe at once
    answer_box(136, '#');
    expect_box(c.box, 21);
    EXPECT_EQ(row(c.number).empty(), c.removed || c.number == 80) << c.number;
    if (c.removed) removed.push_back(c.number);
    clear_field();
  }
  const auto notices = card_notices(7);
  ASSERT_EQ(notices.size(), removed.size());
  for (size_t i = 0; i < removed.size(); ++i)
    EXPECT_EQ(std::vector<uint8_t>(notices[i].begin() + 2, notices[i].begin() + 6),
              be32(removed[i]));
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), r.parent);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, DeleteTwins,
    ::testing::Values(
        DeleteRow{"win_delete_user_card",
                  {{77, 116, true}, {78, 118, false}, {79, 116, true}, {80, 144, false}},
                  "win_card_manage"},
        DeleteRow{"win_delete_patrol_card",
                  {{77, 114, false}, {78, 111, true}, {79, 114, false}, {80, 144, false}},
                  "win_patrol_card_manage"}),
    [](const auto& info) { return std::string(info.param.window); });

// ---- the user and patrol menus ----------------------------------------------------------------

struct MenuRow {
  const char* window;
  int ask_box, done_box;
  uint8_t notice_type;
  std::vector<std::string> left;  // types still stored after delete all
  const char* children[3];
  bool children_return;  // "*" in a child comes back here (else to the card menu)
};

class MenuTwins : public CardTwins, public ::testing::WithParamInterface<MenuRow> {};

TEST_P(MenuTwins, DeleteAllOfTheTypeAndTheWindowsItOpens) {
  const MenuRow& r = GetParam();
  store(1, CARD_TYPE_USER);
  store(2, CARD_TYPE_PATROL);
  store(3, CARD_TYPE_VISITOR);
  start();
  go(r.window);
  ASSERT_FALSE(rig_.keys("4"));
  answer_box(r.ask_box, '#');
  expect_box(r.done_box, 11);
  std::vector<std::string> left;
  for (uint32_t id : {1u, 2u, 3u})
    if (!row(id).empty()) left.push_back(row(id)[1]);
  EXPECT_EQ(left, r.left);
  {
    std::lock_guard lk(g_mu);
    ASSERT_EQ(g_delete_all.size(), 1u);
    EXPECT_EQ(g_delete_all[0].addr, (std::vector<uint8_t>{0x11, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g_delete_all[0].ip, (std::vector<uint8_t>{10, 0, 0, 1}));
    EXPECT_EQ(g_delete_all[0].port, 8300);
    EXPECT_EQ(g_delete_all[0].type, r.notice_type);
  }
  ASSERT_TRUE(rig_.keys("5"));  // no fifth action
  EXPECT_STREQ(rig_.window_name(), r.window);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rig_.keys(std::string(1, char('1' + i))));
    EXPECT_STREQ(rig_.window_name(), r.children[i]);
    ASSERT_TRUE(rig_.keys(i == 1 ? "#" : "*"));
    EXPECT_STREQ(rig_.window_name(), r.children_return ? r.window : "win_card_manage");
    if (!r.children_return) go(r.window);
  }
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_card_manage");
}

INSTANTIATE_TEST_SUITE_P(
    Cards, MenuTwins,
    ::testing::Values(
        MenuRow{"win_user_card_manage", 134, 147, 1, {"2", "3"},
                {"win_register_user_card", "win_user_card_info", "win_delete_user_card"}, false},
        MenuRow{"win_patrol_card_manage", 133, 146, 2, {"1", "3"},
                {"win_register_patrol_card", "win_patrol_card_info", "win_delete_patrol_card"},
                true}),
    [](const auto& info) { return std::string(info.param.window); });

TEST_F(CardTwins, ThePatrolInfoListsPatrolCardsOnly) {
  store_range(1, 12);
  store_type_range(100, 106, CARD_TYPE_PATROL);
  start();
  go("win_patrol_card_info");
  auto texts = [&] {
    std::vector<std::string> out;
    for (const Shown& s : textboxes()) out.push_back(s.text);
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"1", "0000000100", "2", "0000000101", "3",
                                               "0000000102", "4", "0000000103", "5",
                                               "0000000104", "135", "7"}));
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(texts(), (std::vector<std::string>{"6", "0000000105", "7", "0000000106", "", "", "",
                                               "", "", "", "135", "7"}));
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_STREQ(rig_.window_name(), "win_patrol_card_manage");
}

// ---- the card lists ----------------------------------------------------------------------------

struct ListRow {
  const char* window;
  int type, other_type;
  const char* title;  // text id of the title
};

class ListTwins : public CardTwins, public ::testing::WithParamInterface<ListRow> {
 protected:
  // Title, the four detail values, the position.
  std::vector<std::string> details() {
    std::vector<std::string> out;
    for (const Shown& s : textboxes()) out.push_back(s.text);
    return out;
  }
  std::string position() { return details().back(); }
  std::vector<std::string> page(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) {
      char t[11];
      std::snprintf(t, sizeof t, "%010d", i);
      out.emplace_back(t);
    }
    return out;
  }
  // Presses the key n times, each handled before the next.
  void press(char key, int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(rig_.keys(std::string(1, key)));
  }
};

TEST_P(ListTwins, PagesThroughTwentyFiveCardsBothWays) {
  const ListRow& r = GetParam();
  store_type_range(1001, 1025, r.type);
  store_type_range(1, 3, r.other_type);
  sql("UPDATE card SET FLOOR = 12, EXP_DATE = '2030-05-01' WHERE ID = 1002");
  start();
  go(r.window);
  int sel = -1;
  EXPECT_EQ(list_rows("listview", &sel), page(1001, 1010));
  EXPECT_EQ(sel, 0);
  EXPECT_EQ(list_rows("lv_info"), (std::vector<std::string>{"39", "92", "409", "43"}));
  EXPECT_EQ(details(), (std::vector<std::string>{r.title, "0000001001", "93", "2026-12-01", "93",
                                                 "1/25"}));
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(details(), (std::vector<std::string>{r.title, "0000001002", "12", "2026-12-01",
                                                 "2030-05-01", "2/25"}));
  // Down: the next page from its first row at the end of each, the first page after the last.
  press('s', 8);
  EXPECT_EQ(position(), "10/25");
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(list_rows("listview", &sel), page(1011, 1020));
  EXPECT_EQ(sel, 0);
  EXPECT_EQ(position(), "11/25");
  press('s', 10);
  EXPECT_EQ(list_rows("listview"), page(1021, 1025));
  EXPECT_EQ(details()[1], "0000001021");
  press('s', 4);
  EXPECT_EQ(position(), "25/25");
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(list_rows("listview"), page(1001, 1010));
  EXPECT_EQ(position(), "1/25");
  // Up: from the first page the last ten cards, then back ten at a time, each from its last
  // row.
  ASSERT_TRUE(rig_.keys("w"));
  EXPECT_EQ(list_rows("listview", &sel), page(1016, 1025));
  EXPECT_EQ(sel, 9);
  EXPECT_EQ(position(), "25/25");
  press('w', 9);
  EXPECT_EQ(position(), "16/25");
  ASSERT_TRUE(rig_.keys("w"));
  EXPECT_EQ(list_rows("listview", &sel), page(1006, 1015));
  EXPECT_EQ(sel, 9);
  EXPECT_EQ(details()[1], "0000001015");
  press('w', 10);
  EXPECT_EQ(list_rows("listview"), page(1001, 1010));
  EXPECT_EQ(position(), "10/25");
  ASSERT_TRUE(rig_.keys("#"));  // a click shows the row's details: they are shown already
  EXPECT_EQ(position(), "10/25");
  // "*" goes back to the settings menu.
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_test_xml");
}

TEST_P(ListTwins, AnEmptyListShowsNoPosition) {
  const ListRow& r = GetParam();
  store_type_range(1, 3, r.other_type);
  start();
  go(r.window);
  EXPECT_TRUE(list_rows("listview").empty());
  ASSERT_TRUE(rig_.keys("sw#"));
  EXPECT_EQ(details(), (std::vector<std::string>{r.title, "", "", "", "", "0/0"}));
}

// A card registered without expiry (time 0) is stored with the local date of time 0, which
// differs between zones; the list shows "not set" for it whichever zone stored it and
// whichever zone shows it, on the panel as in the box.
TEST_P(ListTwins, NoExpiryReadsNotSetInEveryZone) {
  const ListRow& r = GetParam();
  const char* const zones[] = {"UTC0", "CET-1", "EST5"};
  for (uint32_t i = 0; i < 3; ++i) {
    set_zone(zones[i]);
    CARD_T* card = card_new(i + 1, r.type, 0, kFloorNone, 0);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->insert(card, db_path().c_str()), 0);
    card_delete(card);
  }
  EXPECT_EQ(row(2)[7], "1970-01-01");  // stored east of UTC
  EXPECT_EQ(row(3)[7], "1969-12-31");  // stored west of UTC
  const FONT_ATTR_T phrase{FONT_PHRASE_16, 0xFFFF, LCD_COLOR_KEY, 2};
  const FONT_ATTR_T plain{FONT_16, 0xFFFF, LCD_COLOR_KEY, 2};
  char not_set[12];
  text_id_string(93, not_set);
  for (const char* zone : zones) {
    set_zone(zone);
    start();
    go(r.window);
    std::vector<Frame> frames;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(details()[4], "93") << "card " << i + 1 << " shown in " << zone;
      frames.push_back(rig_.frame());
      ASSERT_TRUE(rig_.keys("s"));
    }
    rig_.stop();
    // The expiry value's box: rows 181-221 from column 340.
    for (int i = 0; i < 3; ++i) {
      const Frame& f = frames[static_cast<size_t>(i)];
      EXPECT_TRUE(frame_has_text(f, 181, 340, 40, 100, not_set, phrase))
          << "card " << i + 1 << " shown in " << zone;
      for (const char* date : {"1970-01-01", "1969-12-31"})
        EXPECT_FALSE(frame_has_text(f, 181, 340, 40, 100, date, plain))
            << date << ", card " << i + 1 << " shown in " << zone;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, ListTwins,
                         ::testing::Values(ListRow{"win_list_user_card", 1, 2, "120"},
                                           ListRow{"win_list_patrol_card", 2, 1, "416"}),
                         [](const auto& info) { return std::string(info.param.window); });

// ---- the older card copy ---------------------------------------------------------------------

std::mutex g_xfer_mu;
std::vector<std::string> g_xfer_to;
int g_xfer_answer = 0;

int fake_xfer(const char* address) {
  std::lock_guard lk(g_xfer_mu);
  g_xfer_to.emplace_back(address);
  return g_xfer_answer;
}

std::vector<std::string> sent() {
  std::lock_guard lk(g_xfer_mu);
  return g_xfer_to;
}

class XferCardData : public CardTwins {
 protected:
  void SetUp() override {
    CardTwins::SetUp();
    std::lock_guard lk(g_xfer_mu);
    g_xfer_to.clear();
    g_xfer_answer = 0;
    card_copy_set_sender(fake_xfer);
  }
  // White pixels in the hint's box (rows 162..197, columns 180..455): its text, and nothing
  // of the background there is pure white.
  static int hint_ink(const Frame& f) {
    int n = 0;
    for (int r = 162; r < 198; ++r)
      for (int c = 180; c < 456; ++c) n += f[r * LCD_WIDTH + c] == 0xFFFF;
    return n;
  }
  // Title, number input, hint, status.
  Shown input() { return textboxes().at(1); }
  Shown hint() { return textboxes().at(2); }
  Shown status() { return textboxes().at(3); }
};

TEST_F(XferCardData, KindsNumbersTransferAndResults) {
  start();
  go("win_xfer_card_data");
  EXPECT_EQ(idle_timeout_off.load(), 1);
  int sel = -1;
  EXPECT_EQ(list_rows("listview", &sel), (std::vector<std::string>{"55", "56"}));
  EXPECT_EQ(sel, 0);
  EXPECT_FALSE(input().visible);
  EXPECT_EQ(hint().text, "13");
  ASSERT_TRUE(rig_.keys("s#"));  // the perimeter-gate station
  EXPECT_TRUE(input().visible);
  ASSERT_FALSE(rig_.keys("#"));
  expect_box(108, 16);
  ASSERT_FALSE(rig_.keys("33#"));
  expect_box(108, 16);
  EXPECT_EQ(input().text, "");
  ASSERT_TRUE(rig_.keys("32"));
  EXPECT_EQ(hint().text, "15");
  EXPECT_GT(hint_ink(rig_.frame()), 50) << "\"Press # to start\" is on the panel";
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_EQ(sent(), std::vector<std::string>{"10.0.2.32"});
  EXPECT_EQ(status(), (Shown{"163", true}));
  // A running copy takes no key: the hint leaves the panel until the result.
  EXPECT_EQ(hint_ink(rig_.frame()), 0);
  ASSERT_TRUE(rig_.keys("5#w*"));  // ignored while the transfer runs
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_STREQ(rig_.window_name(), "win_xfer_card_data");
  tcp_client_progress(3, tcp_client_step_text(3));  // progress is not shown
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(status().text, "163");
  tcp_client_result.store(-11);
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_EQ(status(), (Shown{"177", true}));
  EXPECT_EQ(input().text, "");
  EXPECT_EQ(hint().text, "13");
  EXPECT_GT(hint_ink(rig_.frame()), 50) << "the hint is back with the result";
  EXPECT_EQ(idle_timeout_off.load(), 0);
  // Back to the kind: the door station of the own unit and its range.
  ASSERT_TRUE(rig_.keys("w"));
  EXPECT_FALSE(input().visible);
  ASSERT_TRUE(rig_.keys("s#"));
  ASSERT_FALSE(rig_.keys("11#"));
  expect_box(60, 16);
  ASSERT_FALSE(rig_.keys("1#"));  // this station itself: refused, nothing sent
  expect_box(397, 16);
  EXPECT_EQ(input().text, "");
  EXPECT_EQ(sent().size(), 1u);
  const struct {
    int result;
    const char* text;
  } results[] = {{0, "161"}, {-4, "174"}, {-10, "174"}};
  for (const auto& c : results) {
    ASSERT_TRUE(rig_.keys("2#"));
    tcp_client_result.store(c.result);
    ASSERT_TRUE(rig_.ticks(1));
    EXPECT_EQ(status().text, c.text) << c.result;
  }
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_EQ(sent().back(), "10.2.192.8");
  {
    std::lock_guard lk(g_xfer_mu);
    g_xfer_answer = -1;  // a transfer already runs
  }
  ASSERT_TRUE(rig_.keys("3#"));
  EXPECT_EQ(status(), (Shown{"164", true}));
  ASSERT_TRUE(rig_.keys("*"));  // not running: the digit goes, then "*" leaves
  EXPECT_EQ(input().text, "");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_test_xml");
  EXPECT_EQ(idle_timeout_off.load(), 0);
}

// ---- opened from the console and from menu.xml ---------------------------------------------

struct Opener {
  const char* line;
  const char* window;
  int item;  // row of the item in the menu's "Cards" level
};
const Opener kOpeners[] = {
    {"list_user_card(0)", "win_list_user_card", 0},
    {"register_user_card(0)", "win_user_card_manage", 1},
    {"delete_user_card(0)", "win_delete_user_card", 2},
    {"list_patrol_card(0)", "win_list_patrol_card", 3},
    {"register_patrol_card(0)", "win_patrol_card_manage", 4},
    {"delete_patrol_card(0)", "win_delete_patrol_card", 5},
    {"copy_card_data()", "win_xfer_card_data", 6},
};

TEST_F(CardTwins, EachConsoleRowOpensItsWindow) {
  start();
  for (const Opener& o : kOpeners) {
    go("win_card_manage");
    EXPECT_EQ(usmart_proc(o.line), 0) << o.line;
    // The window leaves after the next message it takes: the second probe finds it gone.
    ASSERT_TRUE(rig_.sync());
    ASSERT_TRUE(rig_.sync());
    EXPECT_STREQ(rig_.window_name(), o.window) << o.line;
    EXPECT_EQ(get_menu_mode(), 1);
  }
}

TEST_F(CardTwins, EachMenuItemOpensItsWindowAndTheMenuComesBack) {
  LocalCfg.device_tpye = '2';
  start();
  for (const Opener& o : kOpeners) {
    go("win_home");
    go("win_test_xml");
    ASSERT_TRUE(rig_.keys("w#ss#"));  // Engineering, Cards
    ASSERT_STREQ(test_xml_view().title, "Cards");
    ASSERT_EQ(test_xml_view().rows, 7);
    for (int i = 0; i < o.item; ++i) ASSERT_TRUE(rig_.keys("s"));
    ASSERT_TRUE(rig_.keys("#"));
    EXPECT_STREQ(rig_.window_name(), o.window) << o.line;
    // The lists and the copy go back one level themselves; the others are left by name.
    const std::string w = o.window;
    if (w == "win_list_user_card" || w == "win_list_patrol_card" || w == "win_xfer_card_data")
      ASSERT_TRUE(rig_.keys("*"));
    else
      go("win_test_xml");
    EXPECT_STREQ(rig_.window_name(), "win_test_xml") << o.line;
    EXPECT_STREQ(test_xml_view().title, "Cards") << o.line;
    EXPECT_EQ(test_xml_view().depth, 2) << o.line;
  }
}

// ---- the screens in English and Polish ---------------------------------------------------------

// The shown textboxes of the form that hold a phrase (a text id), in drawing order.
std::vector<const TEXTBOX_T*> phrase_boxes() {
  std::vector<const TEXTBOX_T*> out;
  if (this_form == nullptr) return out;
  for (auto* n = reinterpret_cast<PHOTO_NODE_T*>(this_form->widgets->head); n; n = n->next) {
    if (static_cast<WIDGET_HEAD_T*>(n->data)->type != WIDGET_TEXTBOX) continue;
    const auto* t = static_cast<TEXTBOX_T*>(n->data);
    const uint16_t font = t->label->style.font;
    if (t->visible > 0 && t->label->text && *t->label->text &&
        (font == FONT_PHRASE_24 || font == FONT_PHRASE_16))
      out.push_back(t);
  }
  return out;
}

// True when the panel shows the box's phrase, in the station's language, where the box
// placed its label (an empty area at the label's corner: the search's two-pixel margin
// covers the placement of a text wider than its area). The focused button's highlight lies
// over its text and tints it: a pixel a little off the text's colour counts as that colour.
bool panel_shows(const Frame& f, const TEXTBOX_T* t) {
  const LABEL_T* l = t->label;
  const uint16_t fg = l->style.fg;
  auto near = [fg](uint16_t c) {
    const int dr = std::abs((c >> 11) - (fg >> 11)), dg = std::abs(((c >> 5) & 63) - ((fg >> 5) & 63)),
              db = std::abs((c & 31) - (fg & 31));
    return dr <= 6 && dg <= 12 && db <= 6;
  };
  Frame g = f;
  for (uint16_t& c : g) c = near(c) ? fg : uint16_t(fg ^ 0x8410);
  return frame_has_phrase(g, l->row, l->col, l->row, l->col, l->style.font, std::atoi(l->text), fg);
}

// The phrases of the shown boxes, in drawing order.
std::vector<std::string> phrase_ids() {
  std::vector<std::string> out;
  for (const TEXTBOX_T* t : phrase_boxes()) out.emplace_back(t->label->text);
  return out;
}

// What the panel shows now: the phrases the form's shown boxes hold, each drawn where its box
// placed it.
void expect_phrases_shown(const Frame& f, const std::vector<std::string>& want,
                          const std::string& where) {
  EXPECT_EQ(phrase_ids(), want) << where;
  for (const TEXTBOX_T* t : phrase_boxes())
    EXPECT_TRUE(panel_shows(f, t)) << where << ": text " << t->label->text << " at " << t->top
                                   << "," << t->left;
}

// Every text of each card window on the panel in English and in Polish (titles, captions,
// hints), and the copy's texts as it starts and ends (on the test's sender; nothing leaves
// the station).
TEST_F(CardTwins, ScreensInEnglishAndPolish) {
  struct Screen {
    const char* window;
    std::vector<std::string> phrases;  // in drawing order
  };
  const Screen screens[] = {
      // Title ("Resident cards"), then the captions of register, list, delete, delete all.
      {"win_user_card_manage", {"410", "348", "349", "350", "351"}},
      // Title ("Patrol cards"), then the patrol twins of the four captions.
      {"win_patrol_card_manage", {"415", "411", "412", "413", "414"}},
      {"win_register_patrol_card", {"28"}},  // number or card, to register
      {"win_patrol_card_info", {"135"}},     // "Cards stored:"
      {"win_delete_patrol_card", {"110"}},   // number or card, to delete
      // "Card list"; card 1001 comes first, with a floor and an expiry date.
      {"win_list_user_card", {"120"}},
      // "Patrol card list"; patrol card 2001 has neither floor nor expiry: "not set" twice.
      {"win_list_patrol_card", {"416", "93", "93"}},
      {"win_xfer_card_data", {"377", "13"}},  // "Copy cards", the field empty: "Cancel"
  };
  {
    std::lock_guard lk(g_xfer_mu);
    g_xfer_to.clear();
    g_xfer_answer = 0;
  }
  card_copy_set_sender(fake_xfer);
  store_type_range(1001, 1013, CARD_TYPE_USER);
  store_type_range(2001, 2004, CARD_TYPE_PATROL);
  sql("UPDATE card SET FLOOR = -3, EXP_DATE = '2030-05-01' WHERE ID = 1001");
  start();
  for (int language : {0, 4}) {
    SCOPED_TRACE(language);
    LocalCfg.Language = static_cast<uint8_t>(language);
    const std::string suffix = language == 0 ? "_en" : "_pl";
    for (const Screen& s : screens) {
      go(s.window);
      rig_.save_png(s.window + suffix);
      expect_phrases_shown(rig_.frame(), s.phrases, s.window);
    }
    // The copy: a gate station, its number; "Press # to start" once a number is typed, the
    // start text while the copy runs (the hint gone), and when it succeeded the end text
    // with the field emptied ("Cancel" again).
    ASSERT_TRUE(rig_.keys("s#12"));
    rig_.save_png("win_xfer_card_data_typed" + suffix);
    expect_phrases_shown(rig_.frame(), {"377", "15"}, "typed");
    ASSERT_TRUE(rig_.keys("#"));
    rig_.save_png("win_xfer_card_data_started" + suffix);
    expect_phrases_shown(rig_.frame(), {"377", "163"}, "the copy's start text");
    tcp_client_result.store(0);
    ASSERT_TRUE(rig_.ticks(1));
    rig_.save_png("win_xfer_card_data_done" + suffix);
    expect_phrases_shown(rig_.frame(), {"377", "13", "161"}, "the copy's end text");
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{"10.0.2.12", "10.0.2.12"}));
}

}  // namespace
