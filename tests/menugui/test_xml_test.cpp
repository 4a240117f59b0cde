// The XML settings menu through the real window thread, on the menu.xml of the resource
// pack: rows and radio marks, "s"/"w" wrapping, hidden items by station kind, "*" level by
// level, the volume choices saved at once, radio choices saved on leaving, a console opener,
// and the idle return. Nothing in the station opens this menu: each test opens it itself.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "gui/listview.h"
#include "menugui/menugui.h"
#include "menugui/win_test_xml.h"
#include "runtime/console.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

StandIn key_test_stand_in;
STAND_IN_WINDOW(stand_in_win_key_test, "win_key_test", key_test_stand_in);

const char* kTalk = "/ROOT/settings/系统设置/声音设置/通话音量调节/";
const char* kRing = "/ROOT/settings/系统设置/声音设置/回铃音量调节/";

class TestXml : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.Language = 0;
    reset_stand_ins();
    key_test_stand_in.created = 0;
    console_init();
    test_xml_console_bind();
  }
  void TearDown() override { rig_.stop(); }

  void open(uint8_t kind) {
    LocalCfg.device_tpye = kind;
    LocalCfg.Self_Addr[0] = kind;
    std::vector<const WINDOW_T*> extra = all_stand_ins();
    extra.push_back(&stand_in_win_key_test);
    rig_.start(extra);
    lv_before_ = listview_count.load();
    goto_window_by_name("win_test_xml");
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), "win_test_xml");
  }
  std::string file() const { return rig_.working() + "/Resources/xml/menu.xml"; }
  // Text of the one node the UTF-8 XPath selects in the file as it is on disk.
  std::string on_disk(const std::string& xpath) const {
    xmlDocPtr d = xmlReadFile(file().c_str(), nullptr, XML_PARSE_NOBLANKS);
    if (d == nullptr) return "<unreadable>";
    std::string out = "<none>";
    xmlXPathContextPtr ctx = xmlXPathNewContext(d);
    xmlXPathObjectPtr r =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx);
    if (r && r->nodesetval && r->nodesetval->nodeNr == 1) {
      xmlChar* c = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
      out = reinterpret_cast<const char*>(c);
      xmlFree(c);
    }
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(d);
    return out;
  }
  std::string levels(const char* item) const {
    std::string s;
    for (int i = 1; i <= 3; ++i)
      s += on_disk(std::string(item) + "音量级别" + std::to_string(i) + "/is_selected") + " ";
    return s;
  }
  std::vector<std::string> rows() {
    TEST_XML_VIEW_T v = test_xml_view();
    return std::vector<std::string>(v.row, v.row + v.rows);
  }

  ScreenRig rig_;
  int lv_before_ = 0;
};

// Opening the menu prints the toolkit's live counters, as the service screen does, then the
// menu mode.
TEST_F(TestXml, OpeningPrintsTheLiveCountersAndTheMenuMode) {
  rig_.start(all_stand_ins());
  log_set_dbg_switch(kDbgSwitchOn);
  ::testing::internal::CaptureStdout();
  goto_window_by_name("win_test_xml");
  const bool settled = rig_.sync();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log_set_dbg_switch(0);
  ASSERT_TRUE(settled);
  ASSERT_STREQ(rig_.window_name(), "win_test_xml");
  size_t at = out.find("--------------static----------------\r\n");
  ASSERT_NE(at, std::string::npos) << out;
  for (const char* name : {"form_count", "label_count", "list_count", "listview_count",
                           "messagebox_count", "msg_count", "stack_count", "textbox_count",
                           "mem_card_count", "database_count"}) {
    at = out.find(std::string(name) + ":\t", at);
    ASSERT_NE(at, std::string::npos) << name << " missing or out of order:\n" << out;
  }
  EXPECT_NE(out.find("menu mode ", at), std::string::npos) << out;
}

TEST_F(TestXml, WalksLevelByLevelWithRadioMarksAndSavesTheTalkVolumeAtOnce) {
  open('2');
  TEST_XML_VIEW_T v = test_xml_view();
  EXPECT_STREQ(v.title, "Settings");
  EXPECT_EQ(rows(), (std::vector<std::string>{"System settings", "Door station", "Engineering"}));
  EXPECT_STREQ(v.selected, "System settings");
  ASSERT_TRUE(rig_.keys("w"));  // wraps to the last listed item
  EXPECT_STREQ(test_xml_view().selected, "Engineering");
  ASSERT_TRUE(rig_.keys("s"));
  EXPECT_STREQ(test_xml_view().selected, "System settings");

  ASSERT_TRUE(rig_.keys("##"));
  v = test_xml_view();
  EXPECT_EQ(v.depth, 2);
  EXPECT_STREQ(v.title, "Sound settings");
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Level 1", "Level 2 \xA1\xF1", "Level 3"}));
  // Level 3 chosen: the file holds it at once, and the row shows the mark.
  ASSERT_TRUE(rig_.keys("ss#"));
  EXPECT_EQ(levels(kTalk), "false false true ");
  EXPECT_EQ(levels(kRing), "false true false ");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Level 1", "Level 2", "Level 3 \xA1\xF1"}));
  EXPECT_EQ(test_xml_view().depth, 3);
  // Any other level changes nothing in the file.
  EXPECT_EQ(usmart_proc("talk_selection(4)"), 0);
  EXPECT_EQ(levels(kTalk), "false false true ");
  EXPECT_EQ(usmart_proc("vol_selection(1)"), 0);
  EXPECT_EQ(levels(kRing), "true false false ");

  // "*" goes up one level at a time; at the top it leaves to the idle window.
  for (int depth = 2; depth >= 0; --depth) {
    ASSERT_TRUE(rig_.keys("*"));
    EXPECT_STREQ(rig_.window_name(), "win_test_xml");
    EXPECT_EQ(test_xml_view().depth, depth);
  }
  EXPECT_STREQ(test_xml_view().title, "Settings");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(test_xml_view().open, 0);
  EXPECT_EQ(listview_count.load(), lv_before_) << "a level's form was left behind";
}

// A radio choice is kept in the document and written when the menu is left.
TEST_F(TestXml, RadioChoiceIsSavedOnLeaving) {
  open('2');
  ASSERT_TRUE(rig_.keys("s##"));  // Door station, Lift control
  EXPECT_EQ(rows(), (std::vector<std::string>{"On", "Off \xA1\xF1"}));
  ASSERT_TRUE(rig_.keys("#"));  // On
  EXPECT_EQ(rows(), (std::vector<std::string>{"On \xA1\xF1", "Off"}));
  EXPECT_EQ(on_disk("/ROOT/settings/system_setting/LIFT_CONTROL/LIFT_ON/is_selected"), "false");
  ASSERT_TRUE(rig_.keys("***"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(on_disk("/ROOT/settings/system_setting/LIFT_CONTROL/LIFT_ON/is_selected"), "true");
  EXPECT_EQ(on_disk("/ROOT/settings/system_setting/LIFT_CONTROL/LIFT_OFF/is_selected"), "false");
}

// The unit-dialing-digit and lift-control items by station kind.
class TestXmlKind : public TestXml, public ::testing::WithParamInterface<int> {};

TEST_P(TestXmlKind, HidesUnitDigitsOrLiftControl) {
  const uint8_t kind = static_cast<uint8_t>(GetParam());
  const bool lift = kind == '2';
  open(kind);
  // Door station: a submenu only while its lift-control item is listed.
  ASSERT_TRUE(rig_.keys("s#"));
  EXPECT_EQ(test_xml_view().depth, lift ? 1 : 0);
  if (lift) {
    EXPECT_EQ(rows(), (std::vector<std::string>{"Lift control"}));
    ASSERT_TRUE(rig_.keys("*"));
  }
  // Engineering, System properties: a submenu only while the digits item is listed.
  ASSERT_TRUE(rig_.keys("s##"));
  EXPECT_EQ(test_xml_view().depth, lift ? 1 : 2);
  if (!lift) {
    EXPECT_EQ(rows(), (std::vector<std::string>{"Unit dialing digits"}));
  }
  ASSERT_TRUE(rig_.keys(lift ? "**" : "***"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(on_disk("/ROOT/settings/system_setting/LIFT_CONTROL/@attribute"),
            lift ? "menu" : "--menu");
  EXPECT_EQ(on_disk("/ROOT/settings/ENGINEERING_SETTING/SYSTEM_PROP/UNIT_DIALING_DIGIT/@attribute"),
            lift ? "--menu" : "menu");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TestXmlKind, ::testing::Values('2', 0x13),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == '2' ? "unit_station" : "gate");
                         });

// An item's action opens a test window; back in the menu the level is built afresh and the
// level kept for the window is dropped.
TEST_F(TestXml, ConsoleOpenerLeavesAndComesBack) {
  open('2');
  ASSERT_TRUE(rig_.keys("w#s#"));  // Engineering, Factory test
  EXPECT_EQ(test_xml_view().rows, 7);
  ASSERT_TRUE(rig_.keys("#"));     // Key test
  EXPECT_STREQ(rig_.window_name(), "win_key_test");
  EXPECT_EQ(key_test_stand_in.created.load(), 1);
  goto_window_by_name("win_test_xml");
  ASSERT_TRUE(rig_.sync());
  TEST_XML_VIEW_T v = test_xml_view();
  EXPECT_STREQ(v.title, "Factory test");
  EXPECT_EQ(v.rows, 7);
  EXPECT_EQ(v.depth, 2);
  ASSERT_TRUE(rig_.keys("***"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(listview_count.load(), lv_before_);
}

// The idle return leaves the menu as "*" does: the document saved and closed, every kept
// level freed.
TEST_F(TestXml, IdleReturnSavesAndFreesEverything) {
  open('2');
  ASSERT_TRUE(rig_.keys("s###"));  // Door station, Lift control, On
  ASSERT_EQ(test_xml_view().depth, 2);
  ASSERT_TRUE(rig_.ticks(301));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  TEST_XML_VIEW_T v = test_xml_view();
  EXPECT_EQ(v.open, 0);
  EXPECT_EQ(v.depth, 0);
  EXPECT_EQ(listview_count.load(), lv_before_);
  EXPECT_EQ(on_disk("/ROOT/settings/system_setting/LIFT_CONTROL/LIFT_ON/is_selected"), "true");
}

// While menu.xml is written or the file systems are flushed, the menu's lock is free: another
// thread (the factory reset, a console command) reads the menu at once. Each write and flush
// asks from a second thread; the bound only keeps a lock held over them from hanging the test.
std::mutex g_probe_mu;
std::vector<std::future<void>> g_probes;
int g_probes_blocked = 0;
void probe_menu() {
  auto f = std::async(std::launch::async, [] { (void)test_xml_view(); });
  const bool free = f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  std::lock_guard lk(g_probe_mu);
  if (!free) ++g_probes_blocked;
  g_probes.push_back(std::move(f));  // a blocked one ends once the lock is let go
}
ssize_t probing_write(int fd, const void* buf, size_t n) {
  probe_menu();
  return ::write(fd, buf, n);
}
size_t probes_taken() {
  std::vector<std::future<void>> taken;
  {
    std::lock_guard lk(g_probe_mu);
    taken.swap(g_probes);
  }
  for (auto& f : taken) f.get();
  return taken.size();
}

TEST_F(TestXml, TheMenuIsFreeWhileMenuXmlIsWrittenAndFlushed) {
  open('2');
  file_helper_set_write_fn(probing_write);
  board_sim_set_sync_fn(probe_menu);
  // A volume choice is saved at once.
  talk_selection(3);
  const size_t by_choice = probes_taken();
  EXPECT_EQ(levels(kTalk), "false false true ");
  // Leaving the menu saves the document and flushes.
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  const size_t by_leaving = probes_taken();
  file_helper_set_write_fn(nullptr);
  board_sim_set_sync_fn(nullptr);
  EXPECT_GT(by_choice, 0u);
  EXPECT_GE(by_leaving, 2u);  // the document's write and the flush
  std::lock_guard lk(g_probe_mu);
  EXPECT_EQ(g_probes_blocked, 0) << "the menu's lock was held over a write or a flush";
  g_probes_blocked = 0;
}

TEST_F(TestXml, FactoryResetClosesAnOpenMenu) {
  open('2');
  test_xml_close_menu();
  EXPECT_EQ(test_xml_view().open, 0);
  test_xml_close_menu();  // nothing open: nothing to do
}

}  // namespace
