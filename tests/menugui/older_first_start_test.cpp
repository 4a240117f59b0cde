// The older first-start screen (boot counter in "system.xml", the factory menu restored, the
// two-row language list marking menu.xml) and the window that posts the window manager's
// preallocated message, through the real window thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gui/form.h"
#include "gui/listview.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_bootup.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/xml.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

// Returns "(none)" when the file does not open or the path names no node, as with the empty
// "<ROOT/>" menu; longer content is cut to the 64-byte buffer.
std::string read_xpath(const char* file, const char* xpath) {
  XML_DOC_T* xml = xml_new();
  char out[64] = "(none)";
  if (xml->open(xml, file, 0) == 0) xml->get_content_by_xpath(xml, xpath, out, sizeof out);
  xml_delete(xml);
  return out;
}

// This rewrites the whole file with only the counter; the value is plain text, so a test can write
// any digits.
void write_counter(const std::string& value) {
  std::ofstream("./Resources/xml/system.xml")
      << "<?xml version=\"1.0\"?>\n<SYSTEM><BOOT_COUNTER>" << value << "</BOOT_COUNTER></SYSTEM>\n";
}

class OlderFirstStart : public ::testing::Test {
 protected:
  // The working menu.xml is copied to the factory location first and only then replaced with an
  // empty ROOT. A language node found afterwards can only come from the factory menu being
  // restored.
  void SetUp() override {
    ScreenRig::factory_config();
    reset_stand_ins();
    rig_.start(all_stand_ins());
    // The factory's menu differs from the working one: a first start restores it.
    std::filesystem::copy_file("./Resources/xml/menu.xml",
                               rig_.root().root() + "/mnt/nand1-2/default/menu.xml");
    std::ofstream("./Resources/xml/menu.xml") << "<?xml version=\"1.0\"?>\n<ROOT/>\n";
  }
  void open(const char* name) {
    goto_window_by_name(name);
    // The sync waits for the window thread to finish the switch, so window_name and the files are
    // checked after the window has run.
    ASSERT_TRUE(rig_.sync());
  }
  ScreenRig rig_;
};

constexpr const char* kChinese = "/ROOT/settings/system_setting/Language/Chinese/is_selected";
constexpr const char* kEnglish = "/ROOT/settings/system_setting/Language/English/is_selected";

// A counter of 0 is a first start: the counter becomes 1, the factory menu returns, and the
// language list stays open. Language is preset to 3 so the chosen row visibly replaces it: row 0
// gives 6, row 1 gives 0.
TEST_F(OlderFirstStart, FirstStartRestoresTheMenuAndMarksTheChoice) {
  write_counter("0");
  LocalCfg.Language = 3;
  open("win_bootup");
  ASSERT_STREQ(rig_.window_name(), "win_bootup");
  EXPECT_EQ(read_xpath("./Resources/xml/system.xml", "/SYSTEM/BOOT_COUNTER"), "1");
  EXPECT_EQ(read_xpath("./Resources/xml/menu.xml", kEnglish), "true") << "factory menu back";
  rig_.save_png("win_bootup");
  ASSERT_TRUE(rig_.keys("#"));  // row 0: Chinese
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(LocalCfg.Language, 6);
  EXPECT_EQ(read_xpath("./Resources/xml/menu.xml", kChinese), "true");
  EXPECT_EQ(read_xpath("./Resources/xml/menu.xml", kEnglish), "false");
  EXPECT_EQ(LocalCfg.Language, 6);

  // The counter is reset to 0 so the window offers the list again instead of counting up and going
  // home.
  write_counter("0");
  open("win_bootup");
  ASSERT_TRUE(rig_.keys("s#"));  // row 1: English
  EXPECT_EQ(LocalCfg.Language, 0);
  EXPECT_EQ(read_xpath("./Resources/xml/menu.xml", kChinese), "false");
  EXPECT_EQ(read_xpath("./Resources/xml/menu.xml", kEnglish), "true");
}

// The idle return gives the language choice no on_destroy: its form and list are freed all
// the same.
TEST_F(OlderFirstStart, IdleReturnFreesTheChoice) {
  // The counts are taken before opening, so the checks show the idle message returns both counts
  // to where they were.
  const int forms = form_count.load(), lists = listview_count.load();
  write_counter("0");
  open("win_bootup");
  ASSERT_STREQ(rig_.window_name(), "win_bootup");
  ASSERT_EQ(listview_count.load(), lists + 1);
  // The idle message is sent directly rather than by running 30 seconds of ticks.
  win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms);
  EXPECT_EQ(listview_count.load(), lists);
  EXPECT_EQ(destructor_list_count(), 0u);
}

// A nonzero counter is raised by one and the window goes home. The menu stays the empty ROOT, so
// the English node reads "(none)".
TEST_F(OlderFirstStart, LaterStartsCountAndGoHome) {
  struct {
    const char* before;
    const char* after;
  } cases[] = {{"1", "2"}, {"41", "42"}};
  for (const auto& c : cases) {
    write_counter(c.before);
    open("win_bootup");
    EXPECT_STREQ(rig_.window_name(), "win_home") << c.before;
    EXPECT_EQ(read_xpath("./Resources/xml/system.xml", "/SYSTEM/BOOT_COUNTER"), c.after);
    EXPECT_EQ(read_xpath("./Resources/xml/menu.xml", kEnglish), "(none)") << "menu untouched";
  }
}

// With no BOOT_COUNTER node the window goes home and leaves the menu as it was.
TEST_F(OlderFirstStart, MissingCounterGoesHomeWithoutTouchingTheMenu) {
  std::ofstream("./Resources/xml/system.xml") << "<?xml version=\"1.0\"?>\n<SYSTEM/>\n";
  open("win_bootup");
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(read_xpath("./Resources/xml/menu.xml", kEnglish), "(none)");
}

TEST_F(OlderFirstStart, DummyWindowPostsItsMessageAndLeavesForTheSettingsMenu) {
  ASSERT_NE(dummy_msg, nullptr);
  // The live count is taken before opening; if it is unchanged afterwards, no new message object
  // was allocated, and a null buf shows the payload was handed over.
  const int before = qv_msg_live_count();
  open("win_dummy_window");
  EXPECT_STREQ(rig_.window_name(), "win_test_xml");
  EXPECT_EQ(dummy_msg->buf, nullptr) << "the payload went to the window manager";
  EXPECT_EQ(qv_msg_live_count(), before) << "the same message object is reused";
}

}  // namespace
