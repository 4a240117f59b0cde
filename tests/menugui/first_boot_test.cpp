// First start and language choice through the real window thread: the boot counter, the
// language icons, the customisation pre-selection, the welcome text, the saved
// configuration, and the boot counter of "system.xml".
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/form.h"
#include "menugui/menugui.h"
#include "menugui/win_language.h"
#include "runtime/local_config.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

std::vector<uint8_t> saved_config() {
  std::ifstream in("./config.ini", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

uint32_t saved_boot_count(const std::vector<uint8_t>& b) {
  return b.size() >= 0x484 ? uint32_t(b[0x480]) | uint32_t(b[0x481]) << 8 |
                                 uint32_t(b[0x482]) << 16 | uint32_t(b[0x483]) << 24
                           : 0xDEADBEEF;
}

// The focus picture (198 x 64) over icon id: the icon's top-left pixel region differs from
// a frame where the focus is elsewhere.
const int kIconRow[6] = {18, 18, 90, 90, 162, 162};
const int kIconCol[6] = {28, 250, 28, 250, 28, 250};

int region_diff(const Frame& a, const Frame& b, int id) {
  int n = 0;
  for (int r = kIconRow[id]; r < kIconRow[id] + 64; ++r)
    for (int c = kIconCol[id]; c < kIconCol[id] + 198; ++c)
      n += a[r * LCD_WIDTH + c] != b[r * LCD_WIDTH + c];
  return n;
}

class FirstBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    reset_stand_ins();
  }
  ScreenRig rig_;
};

TEST_F(FirstBoot, LaterStartGoesHomeCountsAndWritesTheWelcomeText) {
  LocalCfg.Boot_Count = 41;
  LocalCfg.Language = 6;
  LocalCfg.Welcome_Text.fill('x');
  rig_.start(all_stand_ins());
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(LocalCfg.Boot_Count, 42u);
  const auto b = saved_config();
  ASSERT_EQ(b.size(), kLocalCfgSize);
  EXPECT_EQ(saved_boot_count(b), 42u);
  // Chinese greeting, 9 bytes with its NUL, then the rest of the field cleared.
  const uint8_t chinese[9] = {0xBB, 0xB6, 0xD3, 0xAD, 0xC4, 0xFA, 0xA3, 0xA1, 0};
  EXPECT_EQ(std::memcmp(&b[0x08C], chinese, 9), 0);
  EXPECT_EQ(b[0x08C + 9], 0);
}

TEST_F(FirstBoot, NeverCountedStationStaysNeverCounted) {
  LocalCfg.Boot_Count = 0xFFFFFFFF;
  rig_.start(all_stand_ins());
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(saved_boot_count(saved_config()), 0xFFFFFFFFu);
}

TEST_F(FirstBoot, FirstStartShowsTheChoiceAndFocusSwitchesLanguage) {
  LocalCfg.Boot_Count = 0;
  LocalCfg.Language = 4;
  rig_.start(all_stand_ins());
  ASSERT_STREQ(rig_.window_name(), "win_first_boot_multi_language");
  EXPECT_EQ(LocalCfg.Language, 0) << "English until an icon gets the focus";
  const Frame on_first = rig_.frame();
  rig_.save_png("first_start_english");
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(LocalCfg.Language, 3) << "icon 1 is German";
  const Frame on_second = rig_.frame();
  rig_.save_png("first_start_german");
  EXPECT_GT(region_diff(on_first, on_second, 0), 1000) << "focus left icon 0";
  EXPECT_GT(region_diff(on_first, on_second, 1), 1000) << "focus on icon 1";
  EXPECT_EQ(region_diff(on_first, on_second, 4), 0);
  ASSERT_TRUE(rig_.keys("6"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(LocalCfg.Language, 5) << "icon 6 is Lithuanian";
  const auto b = saved_config();
  EXPECT_EQ(b[0x07C], 5);
  EXPECT_EQ(saved_boot_count(b), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0x08C])), "Welcome!");
}

TEST_F(FirstBoot, WithoutKeysLeavesAfterThreeHundredTicks) {
  LocalCfg.Boot_Count = 0;
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("ss"));  // focus on icon 2: Polish
  ASSERT_TRUE(rig_.ticks(299));
  EXPECT_STREQ(rig_.window_name(), "win_first_boot_multi_language");
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(LocalCfg.Language, 4);
  EXPECT_EQ(saved_config()[0x07C], 4);
}

// A key typed in the instant the countdown ends belongs to the idle screen the countdown asked
// for: the choice being left does not move its focus (and the language) any more.
TEST_F(FirstBoot, AKeyTypedAsTheCountdownEndsIsTheIdleScreens) {
  LocalCfg.Boot_Count = 0;
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("ss"));  // focus on icon 2: Polish
  ASSERT_TRUE(rig_.ticks(299));
  rig_.hold();
  rig_.mark();
  tick_step(1);    // the last tick of the countdown
  rig_.key('s');   // typed behind it, before the window thread has read either
  rig_.release();
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(LocalCfg.Language, 4) << "the choice read a key typed after it had asked to leave";
  EXPECT_EQ(saved_config()[0x07C], 4);
}

TEST_F(FirstBoot, IdleReturnStillSavesAndFrees) {
  LocalCfg.Boot_Count = 0;
  rig_.start(all_stand_ins());
  const int forms_home = form_count.load();  // the choice's form, before home has its own
  ASSERT_TRUE(rig_.keys("ss"));
  win_send_msg(MSG_TIMEUP_30S, nullptr, 0);  // the window manager's idle return
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms_home) << "the choice's form freed, home's made";
  EXPECT_EQ(destructor_list_count(), 0u);
  const auto b = saved_config();
  EXPECT_EQ(saved_boot_count(b), 1u);
  EXPECT_EQ(b[0x07C], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0x08C])), "Welcome!");
}

TEST_F(FirstBoot, CustomisationPreselectsAnIconWithoutChangingTheLanguage) {
  struct {
    const char* value;
    int icon;
  } cases[] = {{"3", 3}, {"5", 5}, {"7", 0}, {"x", 0}};
  Frame reference{};
  for (size_t i = 0; i < std::size(cases); ++i) {
    ScreenRig rig;
    ScreenRig::factory_config();
    LocalCfg.Boot_Count = 0;
    std::ofstream(rig.working() + "/Resources/Customization/customization.dat")
        << "[config.ini]\nlanguage=" << cases[i].value << "\n";
    rig.start(all_stand_ins());
    EXPECT_EQ(LocalCfg.Language, 0) << cases[i].value;
    const Frame f = rig.frame();
    if (i == 0) reference = f;
    // The focus frame stands on the pre-selected icon: compared with the frame of case 0
    // (icon 3), that icon's area is the same exactly when it is icon 3.
    EXPECT_EQ(region_diff(reference, f, 3) == 0, cases[i].icon == 3) << cases[i].value;
    EXPECT_EQ(region_diff(reference, f, cases[i].icon) > 0, cases[i].icon != 3) << cases[i].value;
    // "#" clicks the pre-selected icon.
    ASSERT_TRUE(rig.keys("#"));
    EXPECT_EQ(LocalCfg.Language, language_of_icon(cases[i].icon)) << cases[i].value;
  }
}

TEST_F(FirstBoot, LanguageWindowStarReturnsUnchangedAndClickSaves) {
  LocalCfg.Language = 2;
  rig_.start(all_stand_ins());
  const WINDOW_T* lang = menugui_window("win_language_multi_language");
  ASSERT_NE(lang, nullptr);
  goto_window(lang);
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_language_multi_language");
  // The captions of its soft keys and the focus on icon 3 (Portuguese).
  EXPECT_TRUE(frame_has_phrase(rig_.frame(), 236, 310, 271, 378, FONT_PHRASE_24, 287, 0xFFFF));
  ASSERT_TRUE(rig_.keys("ss*"));
  EXPECT_STREQ(rig_.window_name(), "win_system_settings");
  EXPECT_EQ(LocalCfg.Language, 2) << "focus alone changes nothing";
  EXPECT_EQ(destructor_list_count(), 0u);

  goto_window(lang);
  ASSERT_TRUE(rig_.sync());
  rig_.key('2');  // a click confirms with a box
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_EQ(LocalCfg.Language, 3);
  EXPECT_TRUE(rig_.box_shows(12, 200));
  EXPECT_EQ(saved_config()[0x07C], 3);
  ASSERT_TRUE(rig_.close_box_by_ticks(9));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(destructor_list_count(), 0u);
}

TEST_F(FirstBoot, LanguageWindowLeftByIdleReturnFreesItsForm) {
  rig_.start(all_stand_ins());
  const int forms = form_count.load();
  goto_window(menugui_window("win_language_multi_language"));
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(destructor_list_count(), 1u);
  ASSERT_TRUE(rig_.ticks(302));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms);
  EXPECT_EQ(destructor_list_count(), 0u);
}

// The first-start choice has one key: "#" takes the language, shown on its pill; no blank
// pill beside it. The language setting shows both of its keys.
TEST_F(FirstBoot, KeyPillsCarryTheirHints) {
  LocalCfg.Boot_Count = 0;
  rig_.start(all_stand_ins());
  ASSERT_STREQ(rig_.window_name(), "win_first_boot_multi_language");
  const Frame first = rig_.frame();
  rig_.save_png("first_boot");
  EXPECT_TRUE(frame_has_phrase(first, 236, 411, 271, 471, FONT_PHRASE_24, 286, 0xFFFF));
  // No red back pill where "*" would stand (the navy background has little red).
  auto reddish = [](const Frame& f) {
    int n = 0;
    for (int r = 242; r < 266; ++r)
      for (int c = 318; c < 370; ++c) n += (f[r * LCD_WIDTH + c] >> 11) >= 9;
    return n;
  };
  EXPECT_LT(reddish(first), 40) << "a pill without a key";
  ASSERT_TRUE(rig_.keys("#"));
  goto_window_by_name("win_language_multi_language");
  ASSERT_TRUE(rig_.sync());
  const Frame setting = rig_.frame();
  EXPECT_TRUE(frame_has_phrase(setting, 236, 310, 271, 378, FONT_PHRASE_24, 287, 0xFFFF));
  EXPECT_TRUE(frame_has_phrase(setting, 236, 411, 271, 471, FONT_PHRASE_24, 286, 0xFFFF));
  EXPECT_GT(reddish(setting), 400) << "the back pill";
}

}  // namespace
