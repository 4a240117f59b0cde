// The installer's card screens through the real window thread on a temporary "card.db":
// registration, deletion, the list, deleting all cards and the copy screen with a fake
// sender.
#include <atomic>
#include <cstring>

#include "card_screens_fixture.h"
#include "screen_cmds.h"

namespace {

using namespace cardtest;

TEST_F(CardScreens, RegisteringATypedNumberStoresTheCardAndTellsTheCentre) {
  open("win_register_user_card");
  ASSERT_FALSE(rig_.keys("0000000001#"));
  expect_box(32, 16);
  EXPECT_EQ(row(1), (std::vector<std::string>{"1", "1", "resident", "0", "9999",
                                              "0000000000000000000", "2026-12-14", "1970-01-01",
                                              "not set"}));
  const auto notices = card_notices(6);
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_EQ(notices[0].size(), 42u);
  EXPECT_EQ(std::vector<uint8_t>(notices[0].begin() + 2, notices[0].begin() + 6), be32(1));
  EXPECT_EQ(textboxes()[1].text, "");  // the field is cleared for the next card
}

TEST_F(CardScreens, ASwipedCardShowsAsTenDigitsAndHashRegistersIt) {
  LocalCfg.KeyTone_Off = 0;
  open("win_register_user_card");
  rig_.card(1, 4000000000u);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(textboxes()[1].text, "4000000000");
  EXPECT_TRUE(row(4000000000u).empty()) << "a swipe alone must not register";
  rig_.card(1, 42);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(textboxes()[1].text, "0000000042");
  ASSERT_FALSE(rig_.keys("#"));
  expect_box(32, 16);
  EXPECT_EQ(row(42).size(), 9u);
}

TEST_F(CardScreens, WithLiftControlTheFloorIsAskedAndCheckedBeforeTheCardIsStored) {
  LocalCfg.LiftCtrl_Off = 0;
  open("win_register_user_card");
  ASSERT_TRUE(rig_.keys("1234#"));  // no box: the floor step follows
  EXPECT_TRUE(row(1234).empty());
  for (const char* bad : {"65#", "0#"}) {
    ASSERT_FALSE(rig_.keys(bad)) << bad;
    expect_box(20, 16);
    EXPECT_EQ(textboxes()[1].text, "") << bad;
  }
  ASSERT_TRUE(rig_.keys("8s"));
  EXPECT_EQ(textboxes()[1].text, "-8");
  ASSERT_FALSE(rig_.keys("#"));
  expect_box(32, 16);
  const auto r = row(1234);
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[4], "-8");
  EXPECT_EQ(r[5], "1800000000000000000");  // lift flag, then bit 7 of the first byte
  const auto notices = card_notices(6);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0][2 + 16], 1);     // lift flag
  EXPECT_EQ(notices[0][2 + 17], 0x80);  // floor -8
  // Back in the number step: "*" on the empty field leaves for the menu.
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_card_manage");
}

struct RefusedNumber {
  const char* name;
  const char* keys;
  int box;
};

TEST_F(CardScreens, NumbersThatCannotBeRegistered) {
  store(5, CARD_TYPE_PATROL);
  store(6, CARD_TYPE_VISITOR);
  const RefusedNumber cases[] = {
      {"empty", "#", 31},        {"zero", "0#", 158},       {"above_32_bits", "4294967296#", 158},
      {"patrol", "5#", 34},      {"stored", "6#", 35},
  };
  open("win_register_user_card");
  for (const auto& c : cases) {
    ASSERT_FALSE(rig_.keys(c.keys)) << c.name;
    expect_box(c.box, 16);
    while (!textboxes()[1].text.empty()) ASSERT_TRUE(rig_.keys("*"));
  }
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(card_notices(6).empty());
}

TEST_F(CardScreens, AFullTableRefusesRegistration) {
  store_range(1, 20000);
  open("win_register_user_card");
  ASSERT_FALSE(rig_.keys("30000#"));
  expect_box(173, 16);
  EXPECT_EQ(count(), 20000);
}

TEST_F(CardScreens, DeletingCardsByNumberAndBySwipe) {
  store(77, CARD_TYPE_USER);
  store(78, CARD_TYPE_PATROL);
  store(79, CARD_TYPE_VISITOR);
  open("win_delete_user_card");
  struct {
    const char* keys;
    uint32_t swipe;
    int box;
    const char* field_after;
  } cases[] = {
      {"77#", 0, 116, ""},             // user card removed
      {"78#", 0, 118, "0000000078"},   // patrol card refused here
      {nullptr, 79, 116, ""},          // visitor card removed, by swipe
      {nullptr, 80, 144, "0000000080"},  // not stored
  };
  for (const auto& c : cases) {
    if (c.keys) {
      ASSERT_FALSE(rig_.keys(c.keys));
    } else {
      rig_.card(1, c.swipe);  // the question follows the swipe at once
    }
    answer_box(136, '#');
    expect_box(c.box, 21);
    EXPECT_EQ(textboxes()[1].text, c.field_after);
    while (!textboxes()[1].text.empty()) ASSERT_TRUE(rig_.keys("*"));
  }
  EXPECT_TRUE(row(77).empty());
  EXPECT_EQ(row(78).size(), 9u);
  EXPECT_TRUE(row(79).empty());
  const auto notices = card_notices(7);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(notices[0].begin() + 2, notices[0].begin() + 6), be32(77));
  EXPECT_EQ(std::vector<uint8_t>(notices[1].begin() + 2, notices[1].begin() + 6), be32(79));
}

TEST_F(CardScreens, ADeletionNotConfirmedKeepsTheCard) {
  store(77, CARD_TYPE_USER);
  open("win_delete_user_card");
  ASSERT_FALSE(rig_.keys("77#"));
  answer_box(136, '*');
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(row(77).size(), 9u);
  EXPECT_TRUE(card_notices(7).empty());
}

// Rows of the list: position and number of each of the five rows, then the count.
std::vector<std::string> list_texts(const std::vector<Shown>& boxes) {
  std::vector<std::string> out;
  for (const Shown& s : boxes) out.push_back(s.text);
  return out;
}

TEST_F(CardScreens, TheListPagesThroughTwelveCards) {
  store_range(1, 12);
  store(500, CARD_TYPE_PATROL);  // not a user card: not listed, not counted
  open("win_user_card_info");
  auto page = [&](std::vector<int> positions) {
    std::vector<std::string> want;
    for (int i = 0; i < 5; ++i) {
      if (i < static_cast<int>(positions.size())) {
        char number[11];
        std::snprintf(number, sizeof number, "%010d", positions[i]);
        want.push_back(std::to_string(positions[i]));
        want.push_back(number);
      } else {
        want.push_back("");
        want.push_back("");
      }
    }
    want.push_back("135");
    want.push_back("12");
    return want;
  };
  EXPECT_EQ(list_texts(textboxes()), page({1, 2, 3, 4, 5}));
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(list_texts(textboxes()), page({6, 7, 8, 9, 10}));
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(list_texts(textboxes()), page({11, 12}));
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(list_texts(textboxes()), page({1, 2, 3, 4, 5}));
  ASSERT_TRUE(rig_.keys("w"));
  EXPECT_EQ(list_texts(textboxes()), page({8, 9, 10, 11, 12}));
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_STREQ(rig_.window_name(), "win_card_manage");
}

TEST_F(CardScreens, AnEmptyListShowsFiveEmptyRowsAndCountZero) {
  open("win_user_card_info");
  EXPECT_EQ(list_texts(textboxes()),
            (std::vector<std::string>{"", "", "", "", "", "", "", "", "", "", "135", "0"}));
  ASSERT_TRUE(rig_.keys("sw"));
  EXPECT_EQ(list_texts(textboxes())[11], "0");
}

TEST_F(CardScreens, AFullListGoesBackToItsLastPage) {
  store_range(1, 20000);
  open("win_user_card_info");
  ASSERT_TRUE(rig_.keys("w"));
  const auto texts = list_texts(textboxes());
  EXPECT_EQ(texts[0], "19996");
  EXPECT_EQ(texts[9], "0000020000");
  EXPECT_EQ(texts[11], "20000");
}

TEST_F(CardScreens, DeleteAllEmptiesEveryTypeAndTellsTheCentre) {
  store(1, CARD_TYPE_USER);
  store(2, CARD_TYPE_PATROL);
  store(3, CARD_TYPE_VISITOR);
  open("win_card_manage");
  ASSERT_FALSE(rig_.keys("4"));
  answer_box(134, '#');
  expect_box(147, 11);
  EXPECT_EQ(count(), 0);
  std::lock_guard lk(g_mu);
  ASSERT_EQ(g_delete_all.size(), 1u);
  EXPECT_EQ(g_delete_all[0].addr, (std::vector<uint8_t>{0x11, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g_delete_all[0].ip, (std::vector<uint8_t>{10, 0, 0, 1}));
  EXPECT_EQ(g_delete_all[0].port, 8300);
  EXPECT_EQ(g_delete_all[0].type, 1);
}

// A store that cannot be read or emptied is reported; nothing is claimed that did not happen
// and the station goes on.
TEST_F(CardScreens, AStoreWithoutItsTableIsReportedNotFatal) {
  sql("DROP TABLE card");
  rig_.start(all_stand_ins());
  rig_.mark();
  goto_window_by_name("win_user_card_info");
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(11, 10));
  ASSERT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_card_manage");
  ASSERT_FALSE(rig_.keys("4"));
  answer_box(134, '#');
  expect_box(117, 11);
  std::lock_guard lk(g_mu);
  EXPECT_TRUE(g_delete_all.empty()) << "the centre was told of a deletion that failed";
}

TEST_F(CardScreens, TheMenuOpensItsWindowsAndKeepsItsForm) {
  open("win_card_manage");
  FORM_T* menu = this_form;
  ASSERT_FALSE(rig_.keys("5"));  // copy with no card stored
  expect_box(199, 11);
  EXPECT_STREQ(rig_.window_name(), "win_card_manage");
  const struct {
    const char* keys;
    const char* window;
  } children[] = {{"1", "win_register_user_card"},
                  {"2", "win_user_card_info"},
                  {"3", "win_delete_user_card"}};
  for (const auto& c : children) {
    ASSERT_TRUE(rig_.keys(c.keys));
    EXPECT_STREQ(rig_.window_name(), c.window);
    ASSERT_TRUE(rig_.keys("*"));
    EXPECT_STREQ(rig_.window_name(), "win_card_manage");
    EXPECT_EQ(this_form, menu) << "the menu's form is kept while " << c.window << " runs";
  }
  store(9, CARD_TYPE_USER);
  ASSERT_TRUE(rig_.keys("5"));
  EXPECT_STREQ(rig_.window_name(), "win_copy_card");
  ASSERT_TRUE(rig_.keys("*"));
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_system_settings");
  EXPECT_EQ(settings_stand_in.created.load(), 1);
}

// The register, list and delete screens carry their titles in the title band.
TEST_F(CardScreens, NumberAndListScreensHaveTheirTitles) {
  sql("INSERT INTO card VALUES (1234567, 1, 'resident', '1', 9999, '0', '2026-01-01', "
      "'2036-01-01', 'not set')");
  const struct {
    const char* window;
    int title;
  } cases[] = {{"win_register_user_card", 399}, {"win_user_card_info", 400},
               {"win_delete_user_card", 401}};
  rig_.start(all_stand_ins());
  for (const auto& c : cases) {
    goto_window_by_name(c.window);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), c.window);
    rig_.save_png(std::string(c.window) + "_title");
    EXPECT_TRUE(frame_has_phrase(rig_.frame(), 0, 0, 40, 480, FONT_PHRASE_24, c.title, 0xFFFF))
        << c.window;
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
  }
}

// ---- the copy screen ---------------------------------------------------------------------

std::mutex g_sender_mu;
std::vector<std::string> g_sent_to;
int g_sender_answer = 0;

int fake_sender(const char* address) {
  std::lock_guard lk(g_sender_mu);
  g_sent_to.emplace_back(address);
  return g_sender_answer;
}

class CopyScreen : public CardScreens {
 protected:
  void SetUp() override {
    CardScreens::SetUp();
    std::lock_guard lk(g_sender_mu);
    g_sent_to.clear();
    g_sender_answer = 0;
    card_copy_set_sender(fake_sender);
  }
  std::vector<std::string> sent() {
    std::lock_guard lk(g_sender_mu);
    return g_sent_to;
  }
  // Prompt, number input, status line.
  Shown input() { return textboxes().at(textboxes().size() - 2); }
  Shown status() { return textboxes().back(); }
};

TEST_F(CopyScreen, ADoorStationTransferFollowsItsProgressAndIgnoresKeys) {
  open("win_copy_card");
  EXPECT_EQ(idle_timeout_off.load(), 1);
  EXPECT_FALSE(input().visible);
  ASSERT_TRUE(rig_.keys("#"));  // door station of the own unit
  EXPECT_TRUE(input().visible);
  ASSERT_FALSE(rig_.keys("11#"));
  expect_box(60, 16);
  EXPECT_EQ(input().text, "");
  ASSERT_TRUE(rig_.keys("2#"));
  EXPECT_EQ(sent(), std::vector<std::string>{"10.2.192.8"});
  EXPECT_EQ(status(), (Shown{"191", true}));
  ASSERT_TRUE(rig_.keys("5#ws*"));  // ignored while the transfer runs
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(input().text, "2");
  EXPECT_STREQ(rig_.window_name(), "win_copy_card");
  const struct {
    int step;
    const char* text;
  } progress[] = {{1, "191"}, {3, "192"}, {4, "193"}, {5, "193"}, {6, "194"}, {7, "195"},
                  {8, "195"}};
  for (const auto& p : progress) {
    tcp_client_progress(p.step, tcp_client_step_text(p.step));
    ASSERT_TRUE(rig_.sync());
    EXPECT_EQ(status().text, p.text) << "step " << p.step;
  }
  tcp_client_result.store(0);
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_EQ(status(), (Shown{"161", true}));
  EXPECT_EQ(input().text, "");
  EXPECT_EQ(tcp_client_result.load(), kTcpClientNoResult);
  EXPECT_EQ(idle_timeout_off.load(), 0);
  ASSERT_TRUE(rig_.keys("3"));  // keys count again
  EXPECT_EQ(input().text, "3");
  EXPECT_FALSE(status().visible);
}

TEST_F(CopyScreen, ResultsAndTheirTexts) {
  const struct {
    int result;
    const char* text;
  } cases[] = {{-4, "190"}, {-11, "177"}, {-9, "174"}, {-10, "174"}};
  std::vector<Frame> frames;
  open("win_copy_card");
  ASSERT_TRUE(rig_.keys("#"));
  for (const auto& c : cases) {
    ASSERT_TRUE(rig_.keys("3#"));
    tcp_client_result.store(c.result);
    ASSERT_TRUE(rig_.ticks(1));
    EXPECT_EQ(status().text, c.text) << c.result;
    frames.push_back(rig_.frame());
  }
  // The installer reads the result off the panel, and so does stationctl (which draws into
  // this process's back buffer: once the window thread has ended).
  rig_.stop();
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string words = screen_seen_on(panel_bytes(frames[i])).words;
    EXPECT_NE(words.find("drawn on copy_card_data.bin"), std::string::npos) << words;
    EXPECT_NE(words.find("status line reads \""), std::string::npos) << words;
    EXPECT_NE(words.find(std::string("(text id ") + cases[i].text + ")"), std::string::npos) << words;
  }
}

TEST_F(CopyScreen, PerimeterGateNumbersAndARefusedStart) {
  open("win_copy_card");
  ASSERT_TRUE(rig_.keys("s"));  // focus on the perimeter-gate icon
  ASSERT_TRUE(rig_.keys("#"));
  ASSERT_FALSE(rig_.keys("#"));  // empty field
  expect_box(108, 16);
  ASSERT_FALSE(rig_.keys("33#"));
  expect_box(108, 16);
  {
    std::lock_guard lk(g_sender_mu);
    g_sender_answer = -1;  // a transfer is already running
  }
  ASSERT_TRUE(rig_.keys("32#"));
  EXPECT_EQ(sent(), std::vector<std::string>{"10.0.2.32"});
  EXPECT_EQ(status(), (Shown{"164", true}));
  ASSERT_TRUE(rig_.keys("*"));  // not running: keys count
  EXPECT_EQ(input().text, "3");
  // Back to the kind: the door station's range applies again.
  ASSERT_TRUE(rig_.keys("*s#"));
  ASSERT_FALSE(rig_.keys("#"));
  expect_box(60, 16);
}

// The station's own number as the target: refused with a box, nothing sent, so that the
// installer never reads a success for a copy into the station itself.
TEST_F(CopyScreen, TheOwnNumberIsRefusedWithABox) {
  open("win_copy_card");
  ASSERT_TRUE(rig_.keys("#"));  // door station of the own unit; this station is number 1
  ASSERT_FALSE(rig_.keys("1#"));
  expect_box(397, 16);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(input().text, "");
  EXPECT_FALSE(status().visible);
  ASSERT_TRUE(rig_.keys("3#"));  // another station still can be chosen
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
