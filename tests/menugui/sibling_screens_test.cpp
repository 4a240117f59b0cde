// The sibling model's address, dialing and resident-password windows, the one-window station
// kind and address setting, and the console commands that open settings windows from the
// settings menu, through the real window thread.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "installer_fixture.h"
#include "menugui/console_openers.h"
#include "menugui/win_test_xml.h"
#include "net/talkback_msg.h"
#include "runtime/console.h"
#include "stand_in_windows.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes request(uint8_t kind, const Bytes& addr) {
  Bytes r;
  r.reserve(2 + addr.size());
  r.push_back(kind);
  r.push_back(static_cast<uint8_t>(2 + addr.size()));
  r.insert(r.end(), addr.begin(), addr.end());
  return r;
}

class Sibling : public Installer {
 protected:
  // Keys that end with a box: the box is checked and closed; no request was made.
  void refused(const char* window, const std::string& keys, int text) {
    SCOPED_TRACE(keys);
    open(window);
    expect_box(keys, 12, text);
    EXPECT_TRUE(rig_.talkback_requests().empty());
  }
  // Keys that end with box 57 while call control is asked for the address.
  void asked(const char* window, const std::string& keys, const Bytes& addr) {
    SCOPED_TRACE(keys);
    open(window);
    expect_box(keys, 12, 57);
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], request(MSG_SET_ROOMNUMBER, addr));
  }
  // The dialing window as the idle window opens it, with the idle window's pending "0"
  // taken back by "*": an empty entry.
  void open_dialing() {
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
    open("win_dialing_dulvin");
    ASSERT_TRUE(rig_.keys("*"));
    ASSERT_STREQ(rig_.window_name(), "win_dialing_dulvin");
  }
};

// Code 1..999 (building = code / 10, unit = code % 10) and number 1..32; the fields start
// with the station's own address ("321" and "01" here).
TEST_F(Sibling, OutdoorDulvinChecksAndRequests) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x32, 0x01, 0x00, 0x01, 0x00};
  start();
  refused("win_outdoor_dulvin", "***0#", 311);
  refused("win_outdoor_dulvin", "s**33#", 108);
  refused("win_outdoor_dulvin", "s**0#", 108);
  asked("win_outdoor_dulvin", "***123s**5#", {'2', 0x12, 0x03, 0x00, 0x05, 0x00});
  asked("win_outdoor_dulvin", "***7s**32#", {'2', 0x00, 0x07, 0x00, 0x32, 0x00});
  expect_clean_home();
}

TEST_F(Sibling, EquipmentAttributeChoosesKindAndAddress) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x01, 0x02, 0x00, 0x03, 0x00};
  start();
  const char* w = "win_equipment_attribute_setting";
  // Items: unit kind, gate kind, building, unit, number (gate: unit kind, gate kind, number).
  refused(w, "ss*0#", 58);
  refused(w, "sss*0#", 59);
  refused(w, "ssss*11#", 60);
  asked(w, "ss*5#", {'2', 0x05, 0x02, 0x00, 0x03, 0x00});
  refused(w, "s#s*33#", 108);
  asked(w, "s#s*32#", {0x13, 0x00, 0x32, 0x00, 0x00, 0x00});
  // "*" on a kind row goes back to the settings menu.
  open(w);
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_test_xml");
  expect_clean_home();
}

TEST_F(Sibling, EquipmentAttributeOwnAddressIsAdoptedOverHome) {
  // Neither kind: the fields start at 1, 1, 1, and a key makes it a unit door station.
  LocalCfg.device_tpye = 0x55;
  LocalCfg.Self_Addr = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};
  start();
  open("win_equipment_attribute_setting");
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_EQ(LocalCfg.device_tpye, '2');
  ASSERT_FALSE(rig_.keys("s#"));  // on the building field: the address the station has
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 57));
  rig_.mark();
  tick_step(16);
  ASSERT_TRUE(next_box_shows(12, 86));
  ASSERT_TRUE(rig_.close_box_by_ticks(11));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_TRUE(rig_.talkback_requests().empty());
}

// Rooms of the sibling model on a unit door station: 100 <= n <= 6399 with n mod 100 in
// 1..32 (99 and 133 are refused here, unlike on win_dialing).
TEST_F(Sibling, DialingDulvinRoomRules) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x01, 0x02, 0x00, 0x03, 0x00};
  LocalCfg.Dial_RoomDigits = 4;
  start();
  struct Case {
    const char* keys;
    Bytes callee;  // empty: box 17
  } cases[] = {
      {"99#", {}},
      {"133#", {}},
      {"6432", {}},
      {"1201", {'a', 0x01, 0x02, 0x12, 0x01, 0x00}},
      {"132#", {'a', 0x01, 0x02, 0x01, 0x32, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    open_dialing();
    if (c.callee.empty()) {
      expect_box(c.keys, 12, 17);
      EXPECT_TRUE(rig_.talkback_requests().empty());
      continue;
    }
    ASSERT_TRUE(rig_.keys(c.keys));
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], request(MSG_CALLOUT, c.callee));
  }
}

TEST_F(Sibling, DialingDulvinGateRule) {
  LocalCfg.device_tpye = 0x13;
  LocalCfg.Self_Addr = {0x13, 0x00, 0x05, 0x00, 0x00, 0x00};
  LocalCfg.Dial_RoomDigits = 4;
  LocalCfg.Dial_BuildingDigits = 3;
  start();
  open_dialing();
  expect_box("1133#", 12, 17);  // 0001133: building 0, and room 1133 is above 999
  open_dialing();
  ASSERT_TRUE(rig_.keys("1120101"));
  const auto reqs = rig_.talkback_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], request(MSG_CALLOUT, {'a', 0x11, 0x02, 0x01, 0x01, 0x00}));
}

// Rooms 1 to 1900 on the sibling model: 100 is taken, 1901 refused (both the other way round
// on win_input_private_pwd).
TEST_F(Sibling, PrivatePasswordDulvinRoomRule) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x01, 0x02, 0x00, 0x03, 0x00};
  start();
  struct Case {
    const char* window;
    const char* room;
    bool taken;
  } cases[] = {
      {"win_input_private_pwd_dulvin", "100", true},
      {"win_input_private_pwd_dulvin", "1901", false},
      {"win_input_private_pwd_dulvin", "1900", true},
      {"win_input_private_pwd", "100", false},
      {"win_input_private_pwd", "1901", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.room);
    open(c.window);
    const std::string keys = std::string(c.room) + "#123456#";
    if (!c.taken) {
      expect_box(keys, 12, 17);
      EXPECT_TRUE(rig_.talkback_requests().empty());
      continue;
    }
    ASSERT_TRUE(rig_.keys(keys));
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_EQ(reqs[0].size(), 14u);
    EXPECT_EQ(reqs[0][0], MSG_PASSWD_UNLOCK);
  }
}

// Each settings-window opener of the console, run as a menu item's action.
TEST_F(Sibling, ConsoleOpenersOpenTheirWindowsFromTheMenu) {
  struct Case {
    const char* action;
    const char* window;  // where the click leads
  } cases[] = {
      {"set_date()", "win_date_settings"},
      {"change_password()", "win_change_password"},
      {"change_project_password()", "win_change_project_password"},
      {"set_equipment_attribute()", "win_equipment_attribute_setting"},
      {"check_version()", "win_version"},
      {"set_floor_number()", "win_test_xml"},  // does nothing
  };
  std::ofstream menu(rig_.working() + "/Resources/xml/menu.xml");
  menu << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT><settings attribute=\"menu\" "
          "chinese=\"s\" english=\"s\">\n";
  for (const Case& c : cases)
    menu << "<item attribute=\"menu\" chinese=\"x\" english=\"x\"><action>" << c.action
         << "</action></item>\n";
  menu << "</settings></ROOT>\n";
  menu.close();
  console_init();
  console_openers_bind();
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].action);
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
    open("win_test_xml");
    ASSERT_TRUE(rig_.keys(std::string(i, 's') + "#"));
    EXPECT_STREQ(rig_.window_name(), cases[i].window);
    // An opener keeps the menu's level for the way back.
    EXPECT_EQ(get_menu_mode(), std::string(cases[i].window) == "win_test_xml" ? 0 : 1);
  }
}

}  // namespace
