// Layout of the screens in every language of the phrase fonts: every caption of the layout
// file fits its box, and on the screens as the windows build them every text fits its box,
// stays on the panel, and every focus frame is as large as the tile it stands on, whichever
// tile has the focus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "installer_fixture.h"
#include "layout_check.h"

namespace {

// The language codes of the six phrase slots.
constexpr uint8_t kLanguages[] = {0, 1, 2, 3, 4, 5};

std::vector<std::string> layout_file_windows(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::set<std::string> names;
  const std::regex open_tag("<(win_[a-z0-9_]+)>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), open_tag);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return {names.begin(), names.end()};
}

TEST_F(Installer, LayoutFileCaptionsFitTheirBoxesInEveryLanguage) {
  start();
  const auto windows = layout_file_windows(rig_.working() + "/Resources/xml/form.xml");
  ASSERT_GT(windows.size(), 20u);
  std::vector<std::string> problems;
  for (uint8_t lang : kLanguages) {
    LocalCfg.Language = lang;
    for (const auto& name : windows) {
      FORM_T* f = form_new("./Resources/img/background.bin");
      ASSERT_NE(f, nullptr);
      EXPECT_GT(form_load_window(name.c_str(), f), 0) << name;
      for (const auto& p : layout_problems(f))
        problems.push_back(name + " language " + std::to_string(lang) + ": " + p);
      form_delete(f);
    }
  }
  LocalCfg.Language = 0;
  EXPECT_TRUE(problems.empty()) << join(problems);
}

struct Screen {
  const char* window;
  const char* keys;  // pressed one by one, the layout checked after each
};

// Every screen the keypad reaches, with keys that move its focus over every tile.
const Screen kScreens[] = {
    {"win_dialing", ""},
    {"win_dialing_shortcode", ""},
    {"win_input_pub_pwd", "12"},
    {"win_input_proj_pwd", "12"},
    {"win_input_private_pwd", "101#"},
    {"win_input_private_pwd_shortcode", "1#"},
    {"win_root", "s"},
    {"win_system_settings", "sssssss"},
    {"win_config_settings", "ssssssss"},
    {"win_password_manage", "sss"},
    {"win_alarm_setting", "ss"},
    {"win_lift_setting", "ss"},
    {"win_device_property", "ss"},
    {"win_dialing_setting", "ss"},
    {"win_wall_dialing_setting", "sss"},
    {"win_version", ""},
    {"win_date_settings", ""},
    {"win_change_password", ""},
    {"win_change_project_password", ""},
    {"win_outdoor", ""},
    {"win_wall", ""},
    {"win_volume_settings", "ssss"},
    {"win_unlock_time_setting", ""},
    {"win_floor_number_setting", ""},
    {"win_card_manage", "sssss"},
    {"win_register_user_card", ""},
    {"win_user_card_info", ""},
    {"win_delete_user_card", ""},
    {"win_copy_card", "s"},
    {"win_factroy_test", "ssssssss"},
    {"win_ringtone_test", ""},
    {"win_output_test", "ssss"},
    {"win_key_test", ""},
    // the console's card windows
    {"win_user_card_manage", "sss"},
    {"win_patrol_card_manage", "ssss"},
    {"win_register_patrol_card", "12"},
    {"win_patrol_card_info", ""},
    {"win_delete_patrol_card", "12"},
    {"win_list_user_card", ""},
    {"win_list_patrol_card", ""},
    {"win_xfer_card_data", "s"},
    // the service screen and the windows of the console's test menu
    {"win_system_status", ""},
    {"win_company_info", ""},
    {"win_aging_test", ""},
    // the sibling models' windows
    {"win_outdoor_dulvin", ""},
    {"win_equipment_attribute_setting", "s"},
    {"win_dialing_dulvin", "12"},
    {"win_input_private_pwd_dulvin", "101#"},
    {"win_language", "s"},
    {"win_language5", "s"},
    {"win_language_portuguese", "s"},
    {"win_language_tovel", "s"},
    {"win_language_pesko", "s"},
    {"win_language_dulvin", "s"},
    {"win_language_turkey", "s"},
};

TEST_F(Installer, EveryScreenFitsItsTextsAndFocusFramesInEveryLanguage) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x04, 0x00};
  // The card screens read the card store.
  std::filesystem::create_directories(rig_.working() + "/Resources/database");
  std::filesystem::copy_file(std::string(PACK_DIR) + "/database/card.db",
                             rig_.working() + "/Resources/database/card.db");
  start();
  std::vector<std::string> problems;
  auto check = [&](const Screen& s, uint8_t lang, const std::string& after) {
    std::vector<std::string> found = layout_problems(this_form);
    for (const auto& p : layout_overlaps(this_form)) found.push_back(p);
    for (const auto& p : found)
      problems.push_back(std::string(s.window) + " language " + std::to_string(lang) +
                         " after \"" + after + "\": " + p);
  };
  for (uint8_t lang : kLanguages) {
    LocalCfg.Language = lang;
    for (const Screen& s : kScreens) {
      SCOPED_TRACE(std::string(s.window) + " language " + std::to_string(lang));
      goto_window_by_name("win_home");
      ASSERT_TRUE(rig_.sync());
      open(s.window);
      check(s, lang, "");
      std::string typed;
      for (const char* k = s.keys; *k; ++k) {
        ASSERT_TRUE(rig_.keys(std::string(1, *k)));
        typed += *k;
        check(s, lang, typed);
      }
      if (lang == 0 || lang == 4)
        rig_.save_png(std::string("layout_") + s.window + (lang == 4 ? "_pl" : "_en"));
    }
  }
  LocalCfg.Language = 0;
  goto_window_by_name("win_home");
  ASSERT_TRUE(rig_.sync());
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems\n" << join(problems);
}

// What the panel shows where screens share a layout or speak the station's language: a sibling
// model's window looks as its twin does, the patrol list is titled apart from the user list,
// and the company page in Polish is not the English one.
TEST_F(Installer, TwinsShowTheirCaptionsAndPagesTheStationsLanguage) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x04, 0x00};
  std::filesystem::create_directories(rig_.working() + "/Resources/database");
  std::filesystem::copy_file(std::string(PACK_DIR) + "/database/card.db",
                             rig_.working() + "/Resources/database/card.db");
  start();
  auto shown = [&](const char* window, uint8_t lang) {
    LocalCfg.Language = lang;
    goto_window_by_name("win_home");
    EXPECT_TRUE(rig_.sync());
    open(window);
    return rig_.frame();
  };
  auto band = [](const Frame& f) {  // the title band, rows 0..49
    return std::vector<uint16_t>(f.begin(), f.begin() + 50 * LCD_WIDTH);
  };
  for (uint8_t lang : {uint8_t{0}, uint8_t{4}}) {
    SCOPED_TRACE("language " + std::to_string(lang));
    EXPECT_TRUE(shown("win_input_private_pwd_dulvin", lang) == shown("win_input_private_pwd", lang))
        << "the sibling model's resident password screen lacks the title or captions";
    EXPECT_NE(band(shown("win_list_patrol_card", lang)), band(shown("win_list_user_card", lang)))
        << "the patrol card list has the user list's title";
  }
  EXPECT_FALSE(shown("win_company_info", 4) == shown("win_company_info", 0))
      << "the company page reads the same in Polish as in English";
  LocalCfg.Language = 0;
  goto_window_by_name("win_home");
  ASSERT_TRUE(rig_.sync());
}

}  // namespace
