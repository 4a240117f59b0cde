// The installer menu tree through the real window thread: where each key leads, what each
// switch and step screen changes, what it shows, and what reaches ./config.ini, also when the
// screen is left by the idle return.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/lcd.h"
#include "installer_fixture.h"
#include "runtime/systime.h"
#include "screen_text.h"

namespace {

// The version screen's first row shows the board kernel's build date, taken 16 characters
// after the "#" of the simulated board's version line: never a PC's kernel text.
TEST_F(Installer, VersionScreenShowsTheSimulatedBoardsKernel) {
  start();
  open("win_input_proj_pwd");
  ASSERT_TRUE(rig_.keys(std::string(kFixtureProject) + "#"));
  ASSERT_TRUE(rig_.keys("27"));
  ASSERT_STREQ(rig_.window_name(), "win_version");
  const Frame f = rig_.frame();
  rig_.save_png("win_version_board");
  ASSERT_TRUE(rig_.keys("*"));
  rig_.stop();
  char line[512];
  ASSERT_GT(board_proc_read("/proc/version", line, sizeof line), 0);
  const std::string version = line;
  const size_t hash = version.find('#');
  ASSERT_NE(hash, std::string::npos);
  const std::string date = version.substr(hash + 16, version.find('\n') - hash - 16);
  char shown[128] = "";
  ASSERT_EQ(get_kernel_version(shown, sizeof shown), 0);
  EXPECT_EQ(date, shown);
  EXPECT_EQ(date, " Jun 10 17:05:09 CST 2020");
  const FONT_ATTR_T black{FONT_16, 0x0000, LCD_COLOR_KEY, 1};
  EXPECT_TRUE(frame_has_text(f, 73, 44, 31, 135, "OS Version", black));
  EXPECT_TRUE(frame_has_text(f, 73, 178, 31, 20, date, black)) << date;
}

// A walk through the tree from the installer menu: key, window after it. Windows the
// station does not have yet (factory test) and icons without effect leave the screen
// where it is.
TEST_F(Installer, NavigationOverTheMenuTree) {
  struct Step {
    const char* keys;
    const char* window;
  } walk[] = {
      {"1", "win_system_settings"},   {"1", "win_date_settings"},
      {"*****", "win_system_settings"}, {"2", "win_volume_settings"},
      {"*", "win_system_settings"},   {"3", "win_language_multi_language"},
      {"*", "win_system_settings"},   {"4", "win_password_manage"},
      {"3", "win_change_password"},   {"*", "win_password_manage"},
      {"*", "win_system_settings"},   {"5", "win_unlock_time_setting"},
      {"*", "win_system_settings"},   {"6", "win_card_manage"},
      {"*", "win_system_settings"},   {"7", "win_lift_setting"},      {"2", "win_floor_number_setting"},
      {"*", "win_lift_setting"},      {"*", "win_system_settings"},
      {"8", "win_system_settings"},   {"9", "win_system_settings"},
      {"*", "win_root"},              {"2", "win_config_settings"},
      {"1", "win_device_property"},   {"1", "win_outdoor"},
      {"**", "win_device_property"},  {"2", "win_wall"},
      {"**", "win_device_property"},  {"*", "win_config_settings"},
      {"2", "win_dialing_setting"},   {"*", "win_config_settings"},
      {"3", "win_alarm_setting"},     {"*", "win_config_settings"},
      {"4", "win_factroy_test"},      {"*", "win_config_settings"},
      {"5", "win_change_project_password"},
      {"*", "win_config_settings"},   {"6", "win_company_info"},
      {"#", "win_config_settings"},
      {"7", "win_version"},           {"#", "win_config_settings"},
      {"7", "win_version"},           {"*", "win_config_settings"},
      {"8", "win_config_settings"},   {"s", "win_config_settings"},
      {"#", "win_device_property"},   {"*", "win_config_settings"},
      {"*", "win_root"},              {"s#", "win_system_settings"},
      {"*", "win_root"},              {"*", "win_home"},
  };
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};
  start();
  open("win_input_proj_pwd");
  ASSERT_TRUE(rig_.keys(std::string(kFixtureProject) + "#"));
  ASSERT_STREQ(rig_.window_name(), "win_root");
  std::string path = "win_root";
  for (const Step& s : walk) {
    path += std::string(" ") + s.keys;
    ASSERT_TRUE(rig_.keys(s.keys)) << path;
    ASSERT_STREQ(rig_.window_name(), s.window) << path;
  }
  expect_clean_home();
}

// Configuration menu icon 1 opens the dialing screen of the station kind, nothing for any
// other kind; a menu coming back from a child keeps its focus.
TEST_F(Installer, DialingScreenFollowsTheStationKindAndMenusKeepTheirFocus) {
  start();
  for (auto [kind, window] : {std::pair<uint8_t, const char*>{'2', "win_dialing_setting"},
                              {0x13, "win_wall_dialing_setting"},
                              {0x07, "win_config_settings"}}) {
    LocalCfg.device_tpye = kind;
    open("win_config_settings");
    ASSERT_TRUE(rig_.keys("2"));
    EXPECT_STREQ(rig_.window_name(), window) << int(kind);
  }
  open("win_config_settings");
  ASSERT_TRUE(rig_.keys("3"));  // alarm settings, focus on icon 2
  ASSERT_STREQ(rig_.window_name(), "win_alarm_setting");
  ASSERT_TRUE(rig_.keys("*"));
  ASSERT_STREQ(rig_.window_name(), "win_config_settings");
  ASSERT_TRUE(rig_.keys("#"));  // the icon clicked last
  EXPECT_STREQ(rig_.window_name(), "win_alarm_setting");
  expect_clean_home();
}

struct Switch {
  const char* window;
  const char* key;
  size_t offset;   // in ./config.ini
  int width;       // 1 or 2 bytes
  uint32_t start;
  uint32_t after;
  int row, col, height, width_px;  // the state picture
};

uint32_t field_value(const std::vector<uint8_t>& f, size_t at, int width) {
  return width == 1 ? f.at(at) : uint32_t(f.at(at)) | uint32_t(f.at(at + 1)) << 8;
}

void set_field(size_t offset, uint32_t v) {
  switch (offset) {
    case 0x07E: LocalCfg.PrivatePwd_Off = uint8_t(v); break;
    case 0x07D: LocalCfg.PublicPwd_Off = uint8_t(v); break;
    case 0x086: LocalCfg.TamperAlarm_Off = uint8_t(v); break;
    case 0x084: LocalCfg.DoorAlarm_Off = uint8_t(v); break;
    case 0x080: LocalCfg.LiftCtrl_Off = uint8_t(v); break;
    case 0x47F: LocalCfg.Camera_Set = uint8_t(v); break;
    case 0x083: LocalCfg.Dial_RoomDigits = uint8_t(v); break;
    case 0x082: LocalCfg.Dial_BuildingDigits = uint8_t(v); break;
    case 0x079: LocalCfg.Dial_Mode = uint8_t(v); break;
    case 0x04A: LocalCfg.Spk_RingVolume = uint16_t(v); break;
    case 0x04C: LocalCfg.Spk_TalkVolume = uint16_t(v); break;
    case 0x07A: LocalCfg.AlarmTone_Off = uint8_t(v); break;
    case 0x07B: LocalCfg.KeyTone_Off = uint8_t(v); break;
    default: FAIL() << "no field at " << offset;
  }
}

std::vector<uint16_t> region(const Frame& f, const Switch& s) {
  std::vector<uint16_t> out;
  for (int r = s.row; r < s.row + s.height; ++r)
    for (int c = s.col; c < s.col + s.width_px; ++c) out.push_back(f[size_t(r) * LCD_WIDTH + c]);
  return out;
}

// Each switch and step: start value, key, the value in memory, the picture, and the bytes
// of ./config.ini after the idle return (the clean-up saves what the screen changed).
TEST_F(Installer, SwitchAndStepScreensChangeShowAndSaveTheirValue) {
  const Switch cases[] = {
      {"win_password_manage", "1", 0x07E, 1, 0, 1, 29, 350, 42, 118},
      {"win_password_manage", "2", 0x07D, 1, 1, 0, 97, 350, 42, 118},
      {"win_password_manage", "1", 0x07E, 1, 2, 2, 29, 350, 42, 118},
      {"win_alarm_setting", "1", 0x086, 1, 0, 1, 69, 350, 42, 118},
      {"win_alarm_setting", "2", 0x084, 1, 1, 0, 145, 350, 42, 118},
      {"win_lift_setting", "1", 0x080, 1, 0, 1, 70, 280, 42, 118},
      {"win_camera_set", "1", 0x47F, 1, 0, 1, 95, 335, 42, 118},
      {"win_camera_set", "1", 0x47F, 1, 1, 0, 95, 335, 42, 118},
      {"win_dialing_setting", "1", 0x083, 1, 4, 3, 80, 322, 55, 159},
      {"win_dialing_setting", "1", 0x083, 1, 3, 4, 80, 322, 55, 159},
      {"win_dialing_setting", "2", 0x079, 1, 0, 10, 150, 320, 42, 118},
      {"win_dialing_setting", "2", 0x079, 1, 10, 11, 150, 320, 42, 118},
      {"win_wall_dialing_setting", "1", 0x082, 1, 3, 1, 56, 324, 55, 196},
      {"win_wall_dialing_setting", "1", 0x082, 1, 1, 2, 56, 324, 55, 196},
      {"win_wall_dialing_setting", "2", 0x083, 1, 3, 4, 123, 324, 55, 158},
      {"win_wall_dialing_setting", "3", 0x079, 1, 11, 10, 188, 323, 42, 118},
      {"win_volume_settings", "1", 0x04A, 2, 0x5A5A, 0x3C3C, 10, 249, 55, 120},
      {"win_volume_settings", "1", 0x04A, 2, 0x3C3C, 0x5050, 10, 249, 55, 120},
      {"win_volume_settings", "2", 0x04C, 2, 0x6060, 0x6464, 76, 249, 55, 120},
      {"win_volume_settings", "2", 0x04C, 2, 0x1234, 0x1234, 76, 249, 55, 120},
      {"win_volume_settings", "3", 0x07A, 1, 0, 1, 148, 249, 42, 118},
      {"win_volume_settings", "4", 0x07B, 1, 1, 0, 213, 249, 42, 118},
  };
  start();
  for (const Switch& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " key " + c.key + " from " + std::to_string(c.start));
    set_field(c.offset, c.start);
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
    open(c.window);
    const auto before = region(rig_.frame(), c);
    ASSERT_TRUE(rig_.keys(c.key));
    std::vector<uint8_t> mem(kLocalCfgSize);
    localcfg_encode(LocalCfg, std::span<uint8_t, kLocalCfgSize>(mem.data(), kLocalCfgSize));
    EXPECT_EQ(field_value(mem, c.offset, c.width), c.after) << "in memory at once";
    const auto shown = region(rig_.frame(), c);
    if (c.after != c.start) {
      EXPECT_NE(shown, before) << "the picture follows the value";
    }
    // The idle return skips on_destroy: the clean-up saves.
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(field_value(config_file(), c.offset, c.width), c.after) << "in ./config.ini";
    // Built again, the screen shows the picture of the stored value.
    open(c.window);
    EXPECT_EQ(region(rig_.frame(), c), shown);
  }
  // The idle screen lists the password commands that are on: as at the start.
  LocalCfg.PrivatePwd_Off = 0;
  LocalCfg.PublicPwd_Off = 0;
  expect_clean_home();
}

// Leaving the password screen for the change screen saves and keeps the form; coming back
// shows the same screen with the same focus.
TEST_F(Installer, PasswordManageSavesWhenAChildOpensAndComesBackAsItWas) {
  LocalCfg.PublicPwd_Off = 0;
  start();
  open("win_system_settings");
  ASSERT_TRUE(rig_.keys("4"));
  ASSERT_STREQ(rig_.window_name(), "win_password_manage");
  ASSERT_TRUE(rig_.keys("2"));
  const Frame shown = rig_.frame();
  ASSERT_TRUE(rig_.keys("3"));
  ASSERT_STREQ(rig_.window_name(), "win_change_password");
  EXPECT_EQ(config_file().at(0x07D), 1) << "saved on the way to the child";
  ASSERT_TRUE(rig_.keys("*"));
  ASSERT_STREQ(rig_.window_name(), "win_password_manage");
  ASSERT_TRUE(rig_.keys("w"));  // the focus was on icon 2: "w" brings it to icon 1
  EXPECT_EQ(rig_.frame(), shown) << "the same form, switches and focus";
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_EQ(LocalCfg.PublicPwd_Off, 0) << "icon 1 clicked again";
  expect_clean_home();
}

// The company information opens whether or not the customisation brought its pictures (the
// pack's page stands in), shows the customisation's own when it has them, and switches the
// idle return off while it shows.
TEST_F(Installer, CompanyInformationOpensAndStaysWithoutIdleReturn) {
  start();
  open("win_config_settings");
  ASSERT_TRUE(rig_.keys("6"));
  EXPECT_STREQ(rig_.window_name(), "win_company_info");
  EXPECT_EQ(idle_timeout_off.load(), 1);
  const Frame pack_page = rig_.frame();
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_STREQ(rig_.window_name(), "win_config_settings");
  const std::string dir = rig_.working() + "/Resources/Customization/";
  std::ifstream src(rig_.working() + "/Resources/img/color_bar.bin", std::ios::binary);
  const std::string picture((std::istreambuf_iterator<char>(src)), {});
  for (const char* f : {"company_info_ch.bin", "company_info_en.bin"})
    std::ofstream(dir + f, std::ios::binary) << picture;
  ASSERT_TRUE(rig_.keys("6"));
  EXPECT_STREQ(rig_.window_name(), "win_company_info");
  EXPECT_NE(rig_.frame(), pack_page) << "the customisation's own page";
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_STREQ(rig_.window_name(), "win_config_settings");
  EXPECT_EQ(idle_timeout_off.load(), 0);
  expect_clean_home();
}

}  // namespace
