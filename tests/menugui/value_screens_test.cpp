// The installer's value screens through the real window thread: date and time against the
// board's clock, the password change screens with their lock, the station address requests
// to call control, the lock time and the floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "installer_fixture.h"
#include "net/talkback_msg.h"
#include "runtime/systime.h"

namespace {

struct DateCase {
  uint8_t language;
  const char* keys;  // from the year field
  int box;           // 18 set
  int year, month, day, hour, minute;  // the clock afterwards (Gregorian)
};

TEST_F(Installer, DateAndTimeCheckedThenSetOnTheBoardClock) {
  const DateCase cases[] = {
      {0, "2016s02s29s10s45#", 18, 2016, 2, 29, 10, 45},
      {0, "2015s02s29#", 107, 0, 0, 0, 0, 0},
      {0, "1900s02s29#", 107, 0, 0, 0, 0, 0},
      {0, "2038s01s01#", 105, 0, 0, 0, 0, 0},
      {0, "2020s00s01#", 106, 0, 0, 0, 0, 0},
      {0, "2020s13s05#", 18, 2020, 1, 5, 9, 30},  // "3" is not taken after "1"
      {0, "2020s04s31#", 107, 0, 0, 0, 0, 0},
      {0, "2020s04s00#", 107, 0, 0, 0, 0, 0},
      {0, "2020s04s0#", 107, 0, 0, 0, 0, 0},
      {0, "2020s04s39s29s69#", 18, 2020, 4, 3, 2, 6},  // refused second digits
      {8, "1395s12s31#", 107, 0, 0, 0, 0, 0},
      {8, "1399s10s01#", 18, 2020, 12, 21, 9, 30},
      {8, "1360s01s01#", 105, 0, 0, 0, 0, 0},  // before the years the clock holds
      {8, "1420s01s01#", 105, 0, 0, 0, 0, 0},
  };
  start();
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " language " + std::to_string(c.language));
    LocalCfg.Language = c.language;
    ASSERT_EQ(systime_set(2026, 12, 14, 9, 30, 0), 0);
    const SYSTIME_T before = systime_read();
    open("win_date_settings");
    expect_box(c.keys, 12, c.box);
    const SYSTIME_T now = systime_read();
    if (c.box == 18) {
      EXPECT_STREQ(rig_.window_name(), "win_system_settings");
      EXPECT_EQ(now.year, c.year);
      EXPECT_EQ(now.month, c.month);
      EXPECT_EQ(now.day, c.day);
      EXPECT_EQ(now.hour, c.hour);
      EXPECT_EQ(now.minute, c.minute);
    } else {
      EXPECT_STREQ(rig_.window_name(), "win_date_settings") << "the fields stay for a fix";
      EXPECT_EQ(now.year, before.year);
      EXPECT_EQ(now.month, before.month);
      EXPECT_EQ(now.day, before.day);
      // "*" empties the field in edit and then leaves with the year in edit again (the
      // screen keeps the field in edit from one entry to the next).
      for (int i = 0; i < 6 && std::string(rig_.window_name()) == "win_date_settings"; ++i)
        ASSERT_TRUE(rig_.keys("*"));
      ASSERT_STREQ(rig_.window_name(), "win_system_settings");
    }
  }
  LocalCfg.Language = 0;
  expect_clean_home();
}

// The six captions of the date screen are drawn in one type: "Month" as large as "Year" and
// "Day". Their capitals reach the same row, and words without descenders end on the same one.
TEST_F(Installer, DateCaptionsShareOneType) {
  start();
  open("win_date_settings");
  const Frame f = rig_.frame();
  rig_.stop();
  // The first and last rows of white ink of the caption at (row, col), relative to row, in the
  // room before its field.
  auto ink = [&](int row, int col) {
    int top = 99, bottom = -99;
    for (int r = row - 6; r < row + 34; ++r)
      for (int c = col; c < col + 108; ++c)
        if (f[r * LCD_WIDTH + c] == 0xFFFF) {
          top = std::min(top, r - row);
          bottom = std::max(bottom, r - row);
        }
    return std::pair{top, bottom};
  };
  const auto year = ink(70, 20), month = ink(110, 20), day = ink(150, 20);
  const auto hour = ink(70, 260), minute = ink(110, 260), second = ink(150, 260);
  ASSERT_LT(year.first, year.second) << "no caption found";
  EXPECT_EQ(month.first, year.first) << "Month";
  EXPECT_EQ(month.second, year.second) << "Month";
  EXPECT_EQ(day.first, year.first) << "Day";
  EXPECT_EQ(hour.first, year.first) << "Hour";
  for (const auto& c : {minute, second}) {
    EXPECT_EQ(c.first, hour.first);
    EXPECT_EQ(c.second, hour.second);
  }
}

// The lift and camera screens' "Back" and "OK" stand on key pills, as on every other screen
// with soft keys: a red one under "*" back, a green one under "#" confirm, where the screen's
// own background is blue.
TEST_F(Installer, SoftKeysOfTheLiftAndCameraScreensStandOnPills) {
  const char* screens[] = {"win_lift_setting", "win_camera_set"};
  auto red = [](uint16_t p) { return p >> 11; };
  auto green = [](uint16_t p) { return (p >> 6) & 0x1F; };  // the top five of six bits
  auto blue = [](uint16_t p) { return p & 0x1F; };
  start();
  for (const char* name : screens) {
    open(name);
    const Frame f = rig_.frame();
    ASSERT_TRUE(rig_.keys("*"));
    // Beside each caption, in the middle row of the captions' boxes (236 to 271).
    const uint16_t back = f[254 * LCD_WIDTH + 311], confirm = f[254 * LCD_WIDTH + 412];
    const uint16_t between = f[254 * LCD_WIDTH + 395];
    EXPECT_GT(blue(between), red(between)) << name << ": the background is blue";
    EXPECT_GT(red(back), blue(back)) << name << ": back";
    EXPECT_GT(green(confirm), blue(confirm)) << name << ": confirm";
  }
}

TEST_F(Installer, DateStarOnAnEmptyFieldLeavesWithoutSetting) {
  start();
  ASSERT_EQ(systime_set(2026, 12, 14, 9, 30, 0), 0);
  open("win_date_settings");
  ASSERT_TRUE(rig_.keys("s**"));  // month emptied
  ASSERT_STREQ(rig_.window_name(), "win_date_settings");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_system_settings");
  EXPECT_EQ(systime_read().month, 12);
  expect_clean_home();
}

// The shown time runs on every 10 ticks, except while the second is being edited. Frames
// 10 ticks apart have the same blink phase, so only the running second tells them apart.
TEST_F(Installer, DateShownTimeRunsExceptWhileTheSecondIsEdited) {
  start();
  open("win_date_settings");
  ASSERT_TRUE(rig_.ticks(10));
  Frame a = rig_.frame();
  ASSERT_TRUE(rig_.ticks(10));
  EXPECT_NE(rig_.frame(), a) << "a second later";
  ASSERT_TRUE(rig_.keys("w"));  // year -> second
  ASSERT_TRUE(rig_.ticks(10));
  a = rig_.frame();
  ASSERT_TRUE(rig_.ticks(10));
  EXPECT_EQ(rig_.frame(), a) << "stands still";
  ASSERT_TRUE(rig_.keys("s"));  // second -> year: the count starts again
  ASSERT_TRUE(rig_.ticks(10));
  a = rig_.frame();
  ASSERT_TRUE(rig_.ticks(10));
  EXPECT_NE(rig_.frame(), a);
  expect_clean_home();
}

// A field the installer is typing keeps the digits typed: the running seconds carry into
// the minute (and the hour) only while that field is not being typed. Each case types the
// same two digits once at a stroke and once across a carry; the field then shows the same
// on the panel and the clock is set to the typed value.
TEST_F(Installer, DateCarryLeavesTheFieldBeingTyped) {
  struct {
    const char* what;
    const char* to_field;  // from the year
    int hour, minute;      // the clock when the window opens (second 55)
    const char* digits;
    int top, left, bottom, right;  // the field's box
    int want_hour, want_minute;  // -1: whatever the running time made it
  } cases[] = {
      {"minute", "ssss", 13, 44, "45", 103, 370, 143, 430, 13, 45},
      {"hour", "sss", 13, 59, "14", 63, 370, 103, 430, 14, -1},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Frame shown[2];
    for (int carry = 0; carry < 2; ++carry) {
      ASSERT_EQ(systime_set(2027, 12, 25, c.hour, c.minute, 55), 0);
      open("win_date_settings");
      ASSERT_TRUE(rig_.keys(c.to_field));
      ASSERT_TRUE(rig_.keys(std::string(1, c.digits[0])));
      if (carry) {
        ASSERT_TRUE(rig_.ticks(60));  // second 55 -> 01: a minute's end
      }
      ASSERT_TRUE(rig_.keys(std::string(1, c.digits[1])));
      ASSERT_TRUE(rig_.keys("s"));  // on to the next field: this one is drawn without frame
      shown[carry] = rig_.frame();
      expect_box("#", 12, 18);
      const SYSTIME_T now = systime_read();
      EXPECT_EQ(now.hour, c.want_hour) << "carry " << carry;
      if (c.want_minute >= 0) {
        EXPECT_EQ(now.minute, c.want_minute) << "carry " << carry;
      }
    }
    for (int r = c.top; r < c.bottom; ++r)
      for (int col = c.left; col < c.right; ++col)
        ASSERT_EQ(shown[1][r * LCD_WIDTH + col], shown[0][r * LCD_WIDTH + col])
            << "the field shows other digits after a carry, at " << r << "," << col;
  }
  expect_clean_home();
}

std::string stored(size_t at, const std::vector<uint8_t>& f) {
  return std::string(f.begin() + long(at), f.begin() + long(at) + 20);
}

std::string six_and_zeros(const char* digits) {
  std::string s(digits);
  s.resize(20, '\0');
  return s;
}

TEST_F(Installer, PasswordChangeStoresTheNewPasswordAfterTheCurrentOne) {
  start();
  open("win_change_password");
  expect_box(std::string(kFixturePublic) + "#12345#", 12, 74);
  ASSERT_TRUE(rig_.keys("6#"));  // six digits, repeat field empty: on to it, no box
  expect_box("654321#", 12, 77);  // differs: back to the new password, both emptied
  ASSERT_TRUE(rig_.keys("8642139#"));  // a seventh digit is ignored
  expect_box("864213#", 12, 76);
  EXPECT_STREQ(rig_.window_name(), "win_password_manage");
  EXPECT_EQ(stored(0x050, config_file()), six_and_zeros("864213"));

  // The installer password: only "#" checks the current one; a change returns home.
  open("win_change_project_password");
  ASSERT_TRUE(rig_.keys(std::string(kFixtureProject) + "s"));
  ASSERT_TRUE(rig_.keys("#"));  // "s" did not check: "#" does, with the digits still typed
  ASSERT_TRUE(rig_.keys("975310#"));
  expect_box("975310#", 12, 76);
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(stored(0x064, config_file()), six_and_zeros("975310"));
  expect_clean_home();
}

// Three wrong current passwords lock the screen for 30 s, across leaving and coming back;
// the lock ends at home.
TEST_F(Installer, ThreeWrongPasswordsLockTheScreenAcrossReEntry) {
  start();
  open("win_change_password");
  expect_box("111111#", 12, 71);
  expect_box("111111#", 12, 72);
  EXPECT_EQ(change_password_attempts(false), 2);
  ASSERT_TRUE(rig_.keys("*"));
  ASSERT_STREQ(rig_.window_name(), "win_password_manage");
  open("win_change_password");
  expect_box("111111#", 12, 73);
  EXPECT_EQ(change_password_attempts(false), 3);
  EXPECT_EQ(change_password_attempts(true), 0) << "the twin counts on its own";
  // Locked: keys change nothing, also after leaving and coming back.
  ASSERT_TRUE(rig_.keys(std::string(kFixturePublic) + "#*"));
  EXPECT_STREQ(rig_.window_name(), "win_change_password");
  ASSERT_TRUE(rig_.ticks(150));
  open("win_change_password");
  ASSERT_TRUE(rig_.ticks(149));
  EXPECT_STREQ(rig_.window_name(), "win_change_password");
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(change_password_attempts(false), 0);
  open("win_change_password");
  expect_box("111111#", 12, 71);  // three tries again
  expect_clean_home();
}

// The station address: values shown as the address's digits, checks, and the request to
// call control.
TEST_F(Installer, OutdoorAddressChecksAndRequests) {
  struct Case {
    const char* keys;  // from the building field
    int box;           // 0: a request
    std::vector<uint8_t> addr;
  } cases[] = {
      {"**0s*3s*5#", 0, {'2', 0x00, 0x03, 0x00, 0x05, 0x00}},
      {"**0s*0#", 196, {}},
      {"ss*11#", 60, {}},
      {"ss*0#", 60, {}},
      {"**123s*9s*10#", 0, {'2', 0x03, 0x09, 0x00, 0x10, 0x00}},
  };
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x32, 0x01, 0x00, 0x01, 0x00};
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    open("win_outdoor");
    ASSERT_EQ(setting_flag.load(), 0u);
    if (c.box) {
      expect_box(c.keys, 12, c.box);
      EXPECT_TRUE(rig_.talkback_requests().empty());
      continue;
    }
    expect_box(c.keys, 12, 57);
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::vector<uint8_t> want = {3, 8};
    want.insert(want.end(), c.addr.begin(), c.addr.end());
    EXPECT_EQ(reqs[0], want);
    EXPECT_EQ(setting_flag.load(), 1u);
    // Waiting for call control: keys change nothing.
    ASSERT_TRUE(rig_.keys("#"));
    EXPECT_TRUE(rig_.talkback_requests().empty());
    // Call control found the address in use; the next tick takes keys again.
    setting_flag = 2;
    ASSERT_TRUE(rig_.ticks(1));
    EXPECT_EQ(setting_flag.load(), 0u);
    expect_box("#", 12, 57);
    EXPECT_EQ(rig_.talkback_requests().size(), 1u) << "the same values asked for again";
  }
  expect_clean_home();
}

// "#" on the address the station has (its BCD digits shown as they are) asks nothing: boxes
// 57 and 86, then the station-kind screen.
TEST_F(Installer, ConfirmingTheOwnAddressShowsAdoptedWithoutAProbe) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x32, 0x01, 0x00, 0x07, 0x00};
  start();
  open("win_outdoor");
  ASSERT_FALSE(rig_.keys("#"));
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 57));
  rig_.mark();
  tick_step(16);  // box 57 runs its time
  ASSERT_TRUE(next_box_shows(12, 86));
  ASSERT_TRUE(rig_.close_box_by_ticks(11));
  EXPECT_STREQ(rig_.window_name(), "win_device_property");
  EXPECT_TRUE(rig_.talkback_requests().empty());
  expect_clean_home();
}

// 33 is refused and emptied; the digits 1, 2, 3 leave 3; 32 is the BCD byte 0x32.
TEST_F(Installer, WallNumberChecksAndRequests) {
  LocalCfg.device_tpye = 0x13;
  LocalCfg.Self_Addr = {0x13, 0x00, 0x05, 0x00, 0x00, 0x00};
  start();
  open("win_wall");
  expect_box("*33#", 12, 108);
  expect_box("123#", 12, 57);
  auto reqs = rig_.talkback_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], (std::vector<uint8_t>{3, 8, 0x13, 0x00, 0x03, 0x00, 0x00, 0x00}));
  setting_flag = 2;
  ASSERT_TRUE(rig_.ticks(1));
  expect_box("*32#", 12, 57);
  reqs = rig_.talkback_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], (std::vector<uint8_t>{3, 8, 0x13, 0x00, 0x32, 0x00, 0x00, 0x00}));
  setting_flag = 2;
  ASSERT_TRUE(rig_.ticks(1));
  ASSERT_TRUE(rig_.keys("***"));
  EXPECT_STREQ(rig_.window_name(), "win_device_property");
  expect_clean_home();
}

// Call control adopts the address before the checking box has run out: its box 86 takes the
// checking box over, and the station-kind screen follows.
TEST_F(Installer, AddressAdoptedWhileTheCheckingBoxShowsOpensTheStationKindScreen) {
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};
  start();
  open("win_outdoor");
  ASSERT_FALSE(rig_.keys("ss*2#"));
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 57));
  ASSERT_EQ(rig_.talkback_requests().size(), 1u);
  rig_.mark();
  ASSERT_EQ(messagebox_popup_info(12, 86, 10, menugui_window("win_device_property")), 0);
  ASSERT_TRUE(next_box_shows(12, 86));
  ASSERT_TRUE(rig_.close_box_by_ticks(11));
  EXPECT_STREQ(rig_.window_name(), "win_device_property");
  expect_clean_home();
}

TEST_F(Installer, LockTimeAndFloorTakeOnlyTheirRange) {
  struct Case {
    const char* window;
    const char* keys;
    int box;
    size_t offset;
    int value;  // stored when box 18
  } cases[] = {
      {"win_unlock_time_setting", "61#", 18, 0x078, 6},
      {"win_unlock_time_setting", "60#", 18, 0x078, 60},
      {"win_unlock_time_setting", "75#", 18, 0x078, 7},
      {"win_unlock_time_setting", "00#", 171, 0x078, 0},
      {"win_unlock_time_setting", "#", 171, 0x078, 0},
      {"win_unlock_time_setting", "5#", 18, 0x078, 5},
      {"win_floor_number_setting", "s9#", 19, 0x007, 0},
      {"win_floor_number_setting", "s8#", 18, 0x007, -8},
      {"win_floor_number_setting", "65#", 20, 0x007, 0},
      {"win_floor_number_setting", "0#", 20, 0x007, 0},
      {"win_floor_number_setting", "649#", 18, 0x007, 64},
      {"win_floor_number_setting", "5s#", 18, 0x007, -5},
      {"win_floor_number_setting", "s12#", 18, 0x007, -1},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.keys);
    open(c.window);
    const auto before = config_file();
    expect_box(c.keys, 12, c.box);
    const auto after = config_file();
    if (c.box == 18) {
      EXPECT_EQ(int8_t(after.at(c.offset)), c.value);
      EXPECT_STREQ(rig_.window_name(), c.offset == 0x078 ? "win_system_settings"
                                                         : "win_lift_setting");
    } else {
      EXPECT_EQ(after.at(c.offset), before.at(c.offset)) << "nothing stored";
      EXPECT_STREQ(rig_.window_name(), c.window);
    }
  }
  expect_clean_home();
}

}  // namespace
