// Every installer screen drawn in English and in Polish: the phrase of the language in the
// caption places that centre their phrase, the language's own switch pictures and version
// captions, masked entries. With STATION_SCREENSHOT_DIR set the screens are saved as PNG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/font.h"
#include "gui/lcd.h"
#include "installer_fixture.h"
#include "menugui/installer.h"

namespace {

struct Shot {
  const char* window;
  const char* keys;  // typed before the picture
  int top, left, bottom, right;  // a centred caption
  uint16_t font;
  int text_id;
  uint16_t colour;
};

const Shot kShots[] = {
    {"win_input_pub_pwd", "12", 0, 0, 0, 0, 0, 0, 0},
    {"win_input_proj_pwd", "1234", 0, 0, 0, 0, 0, 0, 0},
    {"win_input_private_pwd", "101#12", 165, 135, 193, 345, FONT_PHRASE_16, 124, 0xF7DE},
    {"win_input_private_pwd_shortcode", "", 165, 135, 193, 345, FONT_PHRASE_16, 408, 0xF7DE},
    {"win_root", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_system_settings", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_config_settings", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_password_manage", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_alarm_setting", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_lift_setting", "", 0, 120, 40, 360, FONT_PHRASE_24, 231, kWhite},
    {"win_camera_set", "", 236, 411, 271, 471, FONT_PHRASE_24, 286, kWhite},
    {"win_device_property", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_dialing_setting", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_wall_dialing_setting", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_version", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_date_settings", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_change_password", "123", 0, 0, 0, 0, 0, 0, 0},
    {"win_change_project_password", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_outdoor", "", 0, 0, 40, 480, FONT_PHRASE_24, 55, kWhite},
    {"win_wall", "", 0, 0, 40, 480, FONT_PHRASE_24, 56, kWhite},
    {"win_volume_settings", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_unlock_time_setting", "", 0, 0, 0, 0, 0, 0, 0},
    {"win_floor_number_setting", "s5", 0, 120, 40, 360, FONT_PHRASE_24, 47, kWhite},
};

TEST_F(Installer, EveryScreenInEnglishAndPolish) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x04, 0x00};
  start();
  std::vector<std::vector<Frame>> frames(2);
  const uint8_t languages[2] = {0, 4};
  for (int l = 0; l < 2; ++l) {
    LocalCfg.Language = languages[l];
    for (const Shot& s : kShots) {
      SCOPED_TRACE(std::string(s.window) + " language " + std::to_string(languages[l]));
      goto_window_by_name("win_home");
      ASSERT_TRUE(rig_.sync());
      open(s.window);
      ASSERT_TRUE(rig_.keys(s.keys));
      const Frame f = rig_.frame();
      frames[l].push_back(f);
      rig_.save_png(std::string(s.window) + (l ? "_pl" : "_en"));
      if (s.text_id) {
        EXPECT_TRUE(frame_has_phrase(f, s.top, s.left, s.bottom, s.right, s.font, s.text_id,
                                     s.colour));
      }
    }
  }
  // The switch pictures and the version captions are the language's own.
  for (const char* w : {"win_password_manage", "win_alarm_setting", "win_lift_setting",
                        "win_volume_settings", "win_version"}) {
    size_t i = 0;
    while (std::string(kShots[i].window) != w) ++i;
    EXPECT_NE(frames[0][i], frames[1][i]) << w;
  }
  LocalCfg.Language = 0;
  expect_clean_home();
}

// The short-code switch of both dialing screens speaks the screen's language: the Polish
// pictures on a Polish station, not "ON"/"OFF".
TEST_F(Installer, DialingSwitchesFollowTheLanguage) {
  struct {
    uint8_t kind;
    const char* window;
    int row, col;  // the switch picture (118 x 42)
  } cases[] = {{'2', "win_dialing_setting", 150, 320}, {0x13, "win_wall_dialing_setting", 188, 323}};
  start();
  for (const auto& c : cases) {
    LocalCfg.device_tpye = c.kind;
    Frame shown[2];
    for (int l = 0; l < 2; ++l) {
      LocalCfg.Language = l ? 4 : 0;
      goto_window_by_name("win_home");
      ASSERT_TRUE(rig_.sync());
      open(c.window);
      shown[l] = rig_.frame();
    }
    int differ = 0;
    for (int r = c.row; r < c.row + 42; ++r)
      for (int col = c.col; col < c.col + 118; ++col)
        differ += shown[0][r * LCD_WIDTH + col] != shown[1][r * LCD_WIDTH + col];
    EXPECT_GT(differ, 50) << c.window;
  }
  LocalCfg.Language = 0;
  expect_clean_home();
}

// The two password-change screens tell the installer which password they change.
TEST_F(Installer, PasswordChangeScreensHaveTitlesOfTheirOwn) {
  start();
  const struct {
    const char* window;
    int title;
  } cases[] = {{"win_change_password", 402}, {"win_change_project_password", 403}};
  for (const auto& c : cases) {
    open(c.window);
    EXPECT_TRUE(frame_has_phrase(rig_.frame(), 0, 0, 40, 480, FONT_PHRASE_24, c.title, kWhite))
        << c.window;
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
  }
  expect_clean_home();
}

// Masked entries: the same number of digits looks the same whatever the digits.
TEST_F(Installer, PasswordEntriesShowStarsNotDigits) {
  start();
  for (const char* w : {"win_input_pub_pwd", "win_input_proj_pwd", "win_change_password",
                        "win_change_project_password"}) {
    SCOPED_TRACE(w);
    open(w);
    ASSERT_TRUE(rig_.keys("123"));
    const Frame a = rig_.frame();
    ASSERT_TRUE(rig_.keys("***987"));
    EXPECT_EQ(rig_.frame(), a);
    ASSERT_TRUE(rig_.keys("*"));
    EXPECT_NE(rig_.frame(), a);
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
  }
  expect_clean_home();
}

}  // namespace
