// The sibling models' first-start and language windows, one table row each, through the real
// window thread: what a first start shows and sets, focus and click, the countdown, the
// welcome text and what is saved; the language windows' captions, "*" and the click.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gui/form.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_language_variants.h"
#include "runtime/destructor.h"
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

std::string welcome_of(int language) {
  return language == 6 ? "\xBB\xB6\xD3\xAD\xC4\xFA\xA3\xA1" : "Welcome!";
}

std::string welcome_text() { return std::string(LocalCfg.Welcome_Text.data()); }

const LANG_VARIANT_T& row(int i) {
  int n = 0;
  return lang_variants(&n)[i];
}

std::string name_of(int i) { return row(i).window->name; }

// The rows of the table of one kind: first-start windows, or the installer's language windows.
std::vector<int> rows_of_kind(bool first_start) {
  int n = 0;
  const LANG_VARIANT_T* rows = lang_variants(&n);
  std::vector<int> out;
  for (int i = 0; i < n; ++i)
    if (rows[i].first_start == first_start) out.push_back(i);
  return out;
}

std::string case_name(const ::testing::TestParamInfo<int>& p) { return name_of(p.param); }

// A first-start variant installed as the station's first window.
std::vector<const WINDOW_T*> as_first_window(const LANG_VARIANT_T& v, WINDOW_T* first) {
  *first = *v.window;
  first->name = "win_first_boot_multi_language";
  std::vector<const WINDOW_T*> w = all_stand_ins();
  w.push_back(first);
  return w;
}

// A factory configuration inside the rig's sandbox, with a welcome text that no window of the
// family writes.
void fresh_config() {
  ScreenRig::factory_config();
  reset_stand_ins();
  LocalCfg.Welcome_Text.fill('\0');
  std::memcpy(LocalCfg.Welcome_Text.data(), "old", 3);
}

// Each check runs on the rows it is about: the first-start windows' own, the language
// windows' own.
class FirstStartVariant : public ::testing::TestWithParam<int> {};
class LanguageWindowVariant : public ::testing::TestWithParam<int> {};

TEST_P(FirstStartVariant, ChoosesByFocusAndClick) {
  const LANG_VARIANT_T& v = row(GetParam());
  WINDOW_T first{};  // outlives the rig, which still calls it when stopping
  ScreenRig rig;
  fresh_config();
  LocalCfg.Boot_Count = 0;
  LocalCfg.Language = 4;
  rig.start(as_first_window(v, &first));
  ASSERT_STREQ(rig.window_name(), "win_first_boot_multi_language");
  EXPECT_EQ(LocalCfg.Language, v.first_language);
  EXPECT_EQ(idle_timeout_off.load() != 0, v.idle_off);
  rig.save_png(name_of(GetParam()) + "_icon0");
  ASSERT_TRUE(rig.keys("s"));
  EXPECT_EQ(LocalCfg.Language, v.codes[1]) << "focus switches the phrases at once";
  rig.save_png(name_of(GetParam()) + "_icon1");

  // Without keys: the countdown leaves after 300 ticks, or the choice stays for good.
  ASSERT_TRUE(rig.ticks(300));
  if (v.countdown) {
    EXPECT_STREQ(rig.window_name(), "win_home");
  } else {
    EXPECT_STREQ(rig.window_name(), "win_first_boot_multi_language");
    ASSERT_TRUE(rig.keys("#"));
    EXPECT_STREQ(rig.window_name(), "win_home");
  }
  EXPECT_EQ(LocalCfg.Language, v.codes[1]);
  EXPECT_EQ(welcome_text(), v.welcome ? welcome_of(v.codes[1]) : "old");
  const auto b = saved_config();
  ASSERT_EQ(b.size(), kLocalCfgSize);
  EXPECT_EQ(b[0x07C], v.codes[1]);
  EXPECT_EQ(saved_boot_count(b), 1u);
  EXPECT_EQ(destructor_list_count(), 0u);
}

TEST_P(FirstStartVariant, LaterStartGoesHomeAndCounts) {
  const LANG_VARIANT_T& v = row(GetParam());
  WINDOW_T first{};
  ScreenRig rig;
  fresh_config();
  LocalCfg.Boot_Count = 7;
  LocalCfg.Language = 6;
  rig.start(as_first_window(v, &first));
  EXPECT_STREQ(rig.window_name(), "win_home");
  EXPECT_EQ(LocalCfg.Boot_Count, 8u);
  EXPECT_EQ(LocalCfg.Language, 6) << "only a first start sets the language";
  EXPECT_EQ(saved_boot_count(saved_config()) == 8u, v.save);
  EXPECT_EQ(welcome_text(), v.welcome ? welcome_of(6) : "old");
}

TEST_P(LanguageWindowVariant, StarAndClick) {
  const LANG_VARIANT_T& v = row(GetParam());
  ScreenRig rig;
  fresh_config();
  LocalCfg.Language = static_cast<uint8_t>(v.codes[1]);
  rig.start(all_stand_ins());
  goto_window_by_name(v.window->name);
  ASSERT_TRUE(rig.sync());
  ASSERT_STREQ(rig.window_name(), v.window->name);
  const int d = v.captions == LANG_CAPTIONS_RIGHT ? 4 : 0;
  const Frame f = rig.frame();
  EXPECT_EQ(frame_has_phrase(f, 236, 310 + d, 271, 378 + d, FONT_PHRASE_24, 287, 0xFFFF),
            v.captions != LANG_CAPTIONS_NONE);
  EXPECT_EQ(frame_has_phrase(f, 236, 411 + d, 271, 471 + d, FONT_PHRASE_24, 286, 0xFFFF),
            v.captions != LANG_CAPTIONS_NONE);

  // "*" goes back unchanged and writes the welcome text of the language.
  ASSERT_TRUE(rig.keys("*"));
  EXPECT_STREQ(rig.window_name(), "win_system_settings");
  EXPECT_EQ(LocalCfg.Language, v.codes[1]);
  EXPECT_EQ(welcome_text(), welcome_of(v.codes[1]));
  EXPECT_EQ(destructor_list_count(), 0u);

  // The window opens on the icon of the current language: "w" moves to icon 0, "#" takes it.
  goto_window_by_name(v.window->name);
  ASSERT_TRUE(rig.sync());
  ASSERT_TRUE(rig.keys("w"));
  EXPECT_EQ(LocalCfg.Language, v.codes[1]) << "focus alone changes nothing";
  if (v.click_box) {
    rig.key('#');
    ASSERT_TRUE(rig.wait_box());
    EXPECT_TRUE(rig.box_shows(12, 200));
    ASSERT_TRUE(rig.close_box_by_ticks(9));
    EXPECT_STREQ(rig.window_name(), "win_home");
  } else {
    ASSERT_TRUE(rig.keys("#"));
    EXPECT_STREQ(rig.window_name(), "win_system_settings");
  }
  EXPECT_EQ(LocalCfg.Language, v.codes[0]);
  EXPECT_EQ(saved_config()[0x07C], v.codes[0]);
  EXPECT_EQ(destructor_list_count(), 0u);
}

// (A first start leaves by its own countdown instead.)
TEST_P(LanguageWindowVariant, IdleReturnFreesTheForm) {
  const LANG_VARIANT_T& v = row(GetParam());
  ScreenRig rig;
  fresh_config();
  rig.start(all_stand_ins());
  const int forms = form_count.load();
  goto_window_by_name(v.window->name);
  ASSERT_TRUE(rig.sync());
  EXPECT_EQ(destructor_list_count(), 1u);
  win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  ASSERT_TRUE(rig.sync());
  EXPECT_STREQ(rig.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms);
  EXPECT_EQ(destructor_list_count(), 0u);
}

// Pictures of the language windows in three languages for people to look at
// (STATION_SCREENSHOT_DIR); each shows its captions where the table puts them. Pictures of
// the first start come with its own test.
TEST_P(LanguageWindowVariant, InSeveralLanguages) {
  const LANG_VARIANT_T& v = row(GetParam());
  for (int language : {0, 3, 4}) {
    ScreenRig rig;
    fresh_config();
    LocalCfg.Language = static_cast<uint8_t>(language);
    rig.start(all_stand_ins());
    goto_window_by_name(v.window->name);
    ASSERT_TRUE(rig.sync());
    if (v.captions != LANG_CAPTIONS_NONE) {
      const int d = v.captions == LANG_CAPTIONS_RIGHT ? 4 : 0;
      EXPECT_TRUE(frame_has_phrase(rig.frame(), 236, 310 + d, 271, 378 + d, FONT_PHRASE_24, 287,
                                   0xFFFF))
          << language;
    }
    rig.save_png(name_of(GetParam()) + "_lang" + std::to_string(language));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FirstStartVariant, ::testing::ValuesIn(rows_of_kind(true)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Table, LanguageWindowVariant, ::testing::ValuesIn(rows_of_kind(false)),
                         case_name);

}  // namespace
