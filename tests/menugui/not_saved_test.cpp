// The installer's screens when "./config.ini" cannot be written (a full flash): each says
// "not saved", and the station keeps the value the file still holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "installer_fixture.h"
#include "menugui/installer.h"
#include "runtime/file_helper.h"

namespace {

// Fails every write with -1 and errno ENOSPC and writes no byte, so each save to "./config.ini"
// made while this is set reports failure.
ssize_t full_flash(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

class NotSaved : public Installer {
 protected:
  // Clears any write function a test left set before the base teardown runs, so an assertion that
  // stops a test between its two set calls cannot carry failing writes into the next test.
  void TearDown() override {
    file_helper_set_write_fn(nullptr);
    Installer::TearDown();
  }
  // Zeroes all 20 bytes, then copies the text without its terminator; the text must be shorter
  // than 20 characters for a zero to remain at the end.
  static void set_password(std::array<char, 20>& field, const char* text) {
    field.fill('\0');
    std::memcpy(field.data(), text, std::strlen(text));
  }
};

TEST_F(NotSaved, LockTimeAndFloorKeepTheirOldValue) {
  struct Case {
    const char* window;
    const char* keys;
    int before;
    int (*value)();
  } const cases[] = {
      {"win_unlock_time_setting", "45#", 30, [] { return int(LocalCfg.Unlock_Time); }},
      {"win_floor_number_setting", "s3#", 1, [] { return int(LocalCfg.Floor); }},
  };
  // These match each case's "before", so the check after the failed save compares against a known
  // value.
  LocalCfg.Unlock_Time = 30;
  LocalCfg.Floor = 1;
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    open(c.window);
    // The file is read before writes start failing, so the comparison after the box shows the file
    // was not touched at all.
    const auto file = config_file();
    file_helper_set_write_fn(full_flash);
    expect_box(c.keys, 11, kTextNotSaved);
    file_helper_set_write_fn(nullptr);
    EXPECT_EQ(c.value(), c.before) << "the station keeps what the file holds";
    EXPECT_EQ(config_file(), file);
    EXPECT_STREQ(rig_.window_name(), c.window) << "the installer may try again";
  }
  expect_clean_home();
}

TEST_F(NotSaved, PasswordChangesKeepTheOldPassword) {
  struct Case {
    const char* window;
    const char* current;
    std::array<char, 20>* field;
  } const cases[] = {
      {"win_change_password", kFixturePublic, &LocalCfg.Public_Pwd},
      {"win_change_project_password", kFixtureProject, &LocalCfg.Project_Pwd},
  };
  set_password(LocalCfg.Public_Pwd, kFixturePublic);
  set_password(LocalCfg.Project_Pwd, kFixtureProject);
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    open(c.window);
    const std::array<char, 20> before = *c.field;
    // This enters the current password and the new one once; the repeat typed under failing writes
    // is the confirmation that triggers the save.
    ASSERT_TRUE(rig_.keys(std::string(c.current) + "#" + "975310#"));
    file_helper_set_write_fn(full_flash);
    expect_box("975310#", 11, kTextNotSaved);
    file_helper_set_write_fn(nullptr);
    EXPECT_EQ(*c.field, before) << "the old password still opens";
  }
  // The old installer password still logs in.
  open("win_input_proj_pwd");
  ASSERT_TRUE(rig_.keys(std::string(kFixtureProject) + "#"));
  EXPECT_STREQ(rig_.window_name(), "win_root");
  expect_clean_home();
}

TEST_F(NotSaved, MasterCodeResetKeepsTheOldPassword) {
  set_password(LocalCfg.Project_Pwd, "111111");
  start();
  // The flag lets the eight-digit master code be taken, as in the start window, so the reset is
  // attempted and its save fails.
  Local.startup_window_flag = 1;
  open("win_input_proj_pwd");
  file_helper_set_write_fn(full_flash);
  expect_box(std::string(kFixtureMaster) + "#", 11, kTextNotSaved);
  file_helper_set_write_fn(nullptr);
  Local.startup_window_flag = 0;
  // The master code would reset this password, but with the save failing it stays "111111", even
  // though the window still goes home.
  EXPECT_STREQ(LocalCfg.Project_Pwd.data(), "111111");
  EXPECT_STREQ(rig_.window_name(), "win_home");
  expect_clean_home();
}

}  // namespace
