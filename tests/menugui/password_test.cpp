// The door code, resident password and installer login windows through the real window
// thread: what opens the door, what is reported, what is sent to call control and the short-
// code worker, which box answers, and that no password reaches a log line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer_fixture.h"
#include "net/talkback_msg.h"
#include "runtime/log.h"
#include "runtime/settings.h"

namespace {

std::string config_text(const std::vector<uint8_t>& f, size_t at) {
  return std::string(reinterpret_cast<const char*>(f.data() + at));
}

void set_text(std::array<char, 20>& field, const char* text) {
  field.fill('\0');
  std::memcpy(field.data(), text, std::strlen(text));
}

// Door code: the typed digits, the stored code and the switch decide door, report and box.
TEST_F(Installer, DoorCodeOpensOnlyOnTheStoredCodeAndReportsEveryAttempt) {
  struct Case {
    const char* stored;
    uint8_t off;
    std::string keys;  // ends with "#"
    bool opens;
    uint8_t reason;
    int box;
  } cases[] = {
      {kFixturePublic, 0, std::string(kFixturePublic) + "#", true, 27, 7},
      {kFixturePublic, 1, std::string(kFixturePublic) + "#", false, 11, 16},
      {kFixturePublic, 0, "135791#", false, 11, 16},
      {kFixturePublic, 0, std::string(kFixturePublic) + "9#", true, 27, 7},  // 7th ignored
      {kFixturePublic, 0, "13579#", false, 11, 16},
      {"", 0, "#", false, 11, 16},  // an empty code never opens
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + " off " + std::to_string(c.off));
    set_text(LocalCfg.Public_Pwd, c.stored);
    LocalCfg.PublicPwd_Off = c.off;
    open("win_input_pub_pwd");
    const int doors = g_fakes.door_opened;
    const size_t reports = unlock_count();
    expect_box(c.keys, 12, c.box, c.opens ? 21 : 16);
    EXPECT_EQ(g_fakes.door_opened - doors, c.opens ? 1 : 0);
    ASSERT_EQ(unlock_count(), reports + 1);
    const Unlock u = last_unlock();
    EXPECT_EQ(u.reason, c.reason);
    EXPECT_EQ(u.port, 8300);
    EXPECT_EQ(u.ip, (std::array<uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_EQ(u.addr, LocalCfg.Manage_Addr);
    EXPECT_EQ(u.extra, (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_STREQ(rig_.window_name(), c.opens ? "win_home" : "win_input_pub_pwd");
    if (!c.opens) {
      // Another attempt is taken at once.
      expect_box("1#", 12, 16);
      EXPECT_EQ(unlock_count(), reports + 2);
    }
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
  }
  expect_clean_home();
}

// "#" then the door code typed without waiting for the door-code window (about 0.35 s a
// key, or all of it before the screen follows): every digit is the door code's, in both dial
// modes. The door opens, and nothing is dialled or looked up as a short code.
TEST_F(Installer, DoorCodeTypedRightAfterTheHashOpensTheDoorAndDialsNothing) {
  struct {
    uint8_t dial_mode;
    bool at_once;
  } cases[] = {{0, false}, {10, false}, {0, true}, {10, true}};
  start();
  set_text(LocalCfg.Public_Pwd, kFixturePublic);
  LocalCfg.PublicPwd_Off = 0;
  const std::string code = kFixturePublic;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("dial mode ") + std::to_string(c.dial_mode) +
                 (c.at_once ? ", all at once" : ", a key every 0.3 s"));
    LocalCfg.Dial_Mode = c.dial_mode;
    ASSERT_STREQ(rig_.window_name(), "win_home");
    rig_.talkback_requests();
    const int doors = g_fakes.door_opened;
    const size_t reports = unlock_count();
    if (c.at_once) {
      rig_.hold();
      rig_.key('#');
      for (char k : code + "#") rig_.key(k);
      rig_.release();
      ASSERT_TRUE(rig_.wait_box()) << "no box after the code";
      EXPECT_TRUE(rig_.box_shows(12, 7));
      ASSERT_TRUE(rig_.close_box_by_ticks(21));
    } else {
      ASSERT_TRUE(rig_.keys("#"));
      ASSERT_TRUE(rig_.ticks(6));
      for (char k : code) {
        ASSERT_TRUE(rig_.keys(std::string(1, k)));
        ASSERT_TRUE(rig_.ticks(3));
      }
      expect_box("#", 12, 7, 21);
    }
    EXPECT_EQ(g_fakes.door_opened - doors, 1);
    ASSERT_EQ(unlock_count(), reports + 1);
    EXPECT_EQ(last_unlock().reason, 27);
    EXPECT_STREQ(rig_.window_name(), "win_home");
    EXPECT_TRUE(rig_.talkback_requests().empty()) << "a flat was called";
    std::lock_guard lk(g_fakes.mu);
    EXPECT_TRUE(g_fakes.shortcode.empty()) << "a short code was looked up";
  }
  LocalCfg.Dial_Mode = 0;
  expect_clean_home();
}

// One "*" per digit: two different digits look the same; "*" deletes, and on an empty entry
// returns home.
TEST_F(Installer, DoorCodeShowsOneStarPerDigitAndStarLeavesWhenEmpty) {
  start();
  open("win_input_pub_pwd");
  ASSERT_TRUE(rig_.keys("1"));
  const Frame one = rig_.frame();
  ASSERT_TRUE(rig_.keys("*2"));
  EXPECT_EQ(rig_.frame(), one);
  ASSERT_TRUE(rig_.keys("3"));
  EXPECT_NE(rig_.frame(), one) << "a second star";
  ASSERT_TRUE(rig_.keys("**"));
  EXPECT_STREQ(rig_.window_name(), "win_input_pub_pwd");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  expect_clean_home();
}

TEST_F(Installer, LoginOpensTheInstallerMenuAndAWrongPasswordShowsBox16) {
  start();
  open("win_input_proj_pwd");
  expect_box("135#", 12, 16);
  EXPECT_STREQ(rig_.window_name(), "win_input_proj_pwd");
  ASSERT_TRUE(rig_.keys(std::string(kFixtureProject) + "#"));
  EXPECT_STREQ(rig_.window_name(), "win_root");
  expect_clean_home();
}

// The master code is eight digits: only while the start-up window is open can it be typed.
// It puts the installer password back to the installation's, or the built-in one without it.
TEST_F(Installer, MasterCodeRestoresTheInstallerPasswordOnlyInTheStartWindow) {
  start();
  set_text(LocalCfg.Project_Pwd, "111111");
  // After the start window: the seventh digit is not taken, so this is a wrong password.
  open("win_input_proj_pwd");
  expect_box(std::string(kFixtureMaster) + "#", 12, 16);
  EXPECT_STREQ(LocalCfg.Project_Pwd.data(), "111111");

  Local.startup_window_flag = 1;
  expect_box(std::string(kFixtureMaster) + "#", 12, 176);
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_STREQ(LocalCfg.Project_Pwd.data(), kFixtureProject);
  EXPECT_EQ(config_text(config_file(), 0x064), kFixtureProject) << "saved at once";

  // Without the installation's password the built-in default comes back.
  write_secrets(false);
  char builtin[20];
  ASSERT_EQ(station_secret_get("project_pwd", builtin, sizeof builtin), 0);
  set_text(LocalCfg.Project_Pwd, "111111");
  open("win_input_proj_pwd");
  expect_box(std::string(kFixtureMaster) + "#", 12, 176);
  EXPECT_STREQ(LocalCfg.Project_Pwd.data(), builtin);
  Local.startup_window_flag = 0;
  expect_clean_home();
}

// Nothing typed or stored reaches the console or the log file, with both switches on.
TEST_F(Installer, NoPasswordInAnyLogLine) {
  start();
  log_set_dbg_switch(kDbgSwitchOn);
  log_set_log_switch(kLogSwitchOn);
  ::testing::internal::CaptureStdout();
  open("win_input_pub_pwd");
  expect_box(std::string(kFixturePublic) + "#", 12, 7, 21);
  open("win_input_pub_pwd");
  expect_box("975310#", 12, 16);
  Local.startup_window_flag = 1;
  open("win_input_proj_pwd");
  expect_box("864213#", 12, 16);
  ASSERT_TRUE(rig_.keys(std::string(kFixtureProject) + "#"));
  open("win_input_private_pwd");
  ASSERT_TRUE(rig_.keys("101#975310#"));
  open("win_change_password");
  expect_box("975310#", 12, 71);
  ASSERT_TRUE(rig_.keys(std::string(kFixturePublic) + "#864213#864213"));
  expect_box("#", 12, 76);
  Local.startup_window_flag = 0;
  const std::string out = ::testing::internal::GetCapturedStdout();
  log_set_dbg_switch(0);
  log_set_log_switch(0);
  for (const char* secret : {kFixturePublic, kFixtureProject, kFixtureMaster, "975310", "864213"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in:\n" << out;
  EXPECT_NE(out.find("password correct!"), std::string::npos) << "the log was on";
  expect_clean_home();
}

// Resident password: {4, 14, flat address, digit values} to call control; the room checked
// as the dialing screens check it.
TEST_F(Installer, ResidentPasswordRequestsAndRefusals) {
  struct Case {
    uint8_t kind;
    const char* keys;
    std::vector<uint8_t> flat;  // empty: refused
    int box;
  } cases[] = {
      {'2', "101#123456#", {'a', 0x01, 0x02, 0x01, 0x01, 0x00}, 0},
      {'2', "1#654321#", {'a', 0x01, 0x02, 0x00, 0x01, 0x00}, 0},
      {'2', "100#123456#", {}, 17},
      {'2', "101#12345#", {}, 16},
      {0x13, "120101#123456#", {'a', 0x01, 0x02, 0x01, 0x01, 0x00}, 0},
      {0x13, "120100#123456#", {}, 17},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    LocalCfg.device_tpye = c.kind;
    LocalCfg.Self_Addr = {c.kind, 0x01, 0x02, 0x00, 0x01, 0x00};
    LocalCfg.Dial_RoomDigits = 4;
    LocalCfg.Dial_BuildingDigits = 2;
    open("win_input_private_pwd");
    if (c.box) {
      expect_box(c.keys, 12, c.box);
      EXPECT_TRUE(rig_.talkback_requests().empty());
    } else {
      ASSERT_TRUE(rig_.keys(c.keys));
      const auto reqs = rig_.talkback_requests();
      ASSERT_EQ(reqs.size(), 1u);
      std::vector<uint8_t> want = {4, 14};
      want.insert(want.end(), c.flat.begin(), c.flat.end());
      for (const char* d = std::strchr(c.keys, '#') + 1; *d != '#'; ++d) want.push_back(*d - '0');
      EXPECT_EQ(reqs[0], want);
    }
  }
  expect_clean_home();
}

// The indoor unit's answer: no answer 88, refused 79, each clearing both fields.
TEST_F(Installer, ResidentPasswordAnswersShowTheirBoxAndClearTheFields) {
  start();
  LocalCfg.device_tpye = '2';
  LocalCfg.Self_Addr = {'2', 0x01, 0x02, 0x00, 0x01, 0x00};
  open("win_input_private_pwd");
  for (auto [byte2, box] : {std::pair{2, 88}, std::pair{3, 79}}) {
    ASSERT_TRUE(rig_.keys("101#123456#"));
    ASSERT_EQ(rig_.talkback_requests().size(), 1u);
    const uint8_t answer[3] = {6, 3, static_cast<uint8_t>(byte2)};
    rig_.mark();
    win_send_msg(MSG_BG2UI, answer, sizeof answer);
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(12, box));
    ASSERT_TRUE(rig_.close_box_by_ticks(16));
    // The focus is back on the room, and so is the hint.
    EXPECT_TRUE(frame_has_phrase(rig_.frame(), 165, 135, 193, 345, FONT_PHRASE_16, 62, 0xF7DE));
    // Both fields start empty again: the same keys make the same request.
    ASSERT_TRUE(rig_.keys("202#111111#"));
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0][5], 0x02) << "floor 02";
    EXPECT_EQ(reqs[0][6], 0x02) << "room 02";
    goto_window_by_name("win_input_private_pwd");
    ASSERT_TRUE(rig_.sync());
  }
  expect_clean_home();
}

// Short code on a unit door station: the code to the worker, its answer to call control.
TEST_F(Installer, ShortCodeResidentPasswordAsksTheWorkerThenCallControl) {
  start();
  LocalCfg.device_tpye = '2';
  LocalCfg.Dial_Mode = 10;
  LocalCfg.Self_Addr = {'2', 0x01, 0x02, 0x00, 0x01, 0x00};
  open("win_input_private_pwd_shortcode");
  ASSERT_TRUE(rig_.keys("12#123456#"));
  {
    std::lock_guard lk(g_fakes.mu);
    ASSERT_EQ(g_fakes.shortcode.size(), 1u);
    const auto& r = g_fakes.shortcode[0];
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 28);
    int32_t code;
    std::memcpy(&code, r.data() + 4, 4);
    EXPECT_EQ(code, 12);
  }
  // Answer 16: [2..8] the seven-character code, [9..] the room "101" (length 12).
  const uint8_t room[12] = {16, 12, '0', '0', '0', '0', '0', '1', '2', '1', '0', '1'};
  win_send_msg(MSG_BG2UI, room, sizeof room);
  ASSERT_TRUE(rig_.sync());
  const auto reqs = rig_.talkback_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], (std::vector<uint8_t>{4, 14, 'a', 0x01, 0x02, 0x01, 0x01, 0x00, 1, 2, 3, 4,
                                           5, 6}));
  // Answer 18: the code is unknown.
  rig_.mark();
  const uint8_t unknown[2] = {18, 2};
  win_send_msg(MSG_BG2UI, unknown, sizeof unknown);
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 17));
  ASSERT_TRUE(rig_.close_box_by_ticks(16));
  expect_clean_home();
}

// Perimeter-gate station: a part of value 0 sends nothing; "*" on an empty second part keeps
// the fields.
TEST_F(Installer, ShortCodeOnAGateStationRefusesAZeroPart) {
  start();
  LocalCfg.device_tpye = 0x13;
  LocalCfg.Dial_Mode = 10;
  open("win_input_private_pwd_shortcode");
  ASSERT_TRUE(rig_.keys("12#"));
  const Frame second = rig_.frame();
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_EQ(rig_.frame(), second) << "nothing to delete, nothing left";
  EXPECT_STREQ(rig_.window_name(), "win_input_private_pwd_shortcode");
  ASSERT_TRUE(rig_.keys("w**"));  // back to the first part, emptied
  ASSERT_TRUE(rig_.keys("000#005#123456"));
  expect_box("#", 12, 17);
  {
    std::lock_guard lk(g_fakes.mu);
    EXPECT_TRUE(g_fakes.shortcode.empty());
  }
  ASSERT_TRUE(rig_.keys("7#5#123456#"));
  {
    std::lock_guard lk(g_fakes.mu);
    ASSERT_EQ(g_fakes.shortcode.size(), 1u);
    int32_t code;
    std::memcpy(&code, g_fakes.shortcode[0].data() + 4, 4);
    EXPECT_EQ(g_fakes.shortcode[0][0], 4);
    EXPECT_EQ(code, 70005);
  }
  expect_clean_home();
}

// After a refusal the hint follows the focus back to the room (or code) field, on both
// station kinds and both windows; the short-code window's hint asks for the short code.
TEST_F(Installer, ResidentPasswordHintFollowsTheFocusAfterARefusal) {
  struct {
    uint8_t kind;
    const char* window;
    const char* keys;  // up to the password's "#"
    int first_hint;
  } cases[] = {{0x13, "win_input_private_pwd", "1120101#12345#", 62},
               {'2', "win_input_private_pwd_shortcode", "12#", 408},
               {0x13, "win_input_private_pwd_shortcode", "12#5#12#", 408}};
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    LocalCfg.device_tpye = c.kind;
    LocalCfg.Self_Addr = {c.kind, 0x01, 0x02, 0x00, 0x01, 0x00};
    goto_window_by_name("win_home");
    ASSERT_TRUE(rig_.sync());
    open(c.window);
    EXPECT_TRUE(frame_has_phrase(rig_.frame(), 165, 135, 193, 345, FONT_PHRASE_16, c.first_hint,
                                 0xF7DE));
    // Refused: too few digits on the room screen; the indoor unit says no on the other.
    const uint8_t refused[3] = {6, 3, 3};
    const std::string keys = c.keys;
    if (c.first_hint == 62) {
      ASSERT_TRUE(rig_.keys(keys.substr(0, keys.size() - 1)));
      rig_.key(keys.back());
      ASSERT_TRUE(rig_.wait_box());
    } else {
      ASSERT_TRUE(rig_.keys(keys));
      rig_.mark();
      win_send_msg(MSG_BG2UI, refused, sizeof refused);
      ASSERT_TRUE(rig_.wait_box());
    }
    ASSERT_TRUE(rig_.close_box_by_ticks(16));
    EXPECT_TRUE(frame_has_phrase(rig_.frame(), 165, 135, 193, 345, FONT_PHRASE_16, c.first_hint,
                                 0xF7DE));
  }
  expect_clean_home();
}

}  // namespace
