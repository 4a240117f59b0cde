// win_product on the real window thread: opened by the production-test connection, it shows
// each card's number and stays while the tool is connected (no idle return).
#include <gtest/gtest.h>

#include <cstring>

#include "gui/form.h"
#include "menugui/win_product.h"
#include "screen_rig.h"
#include "screen_text.h"
#include "stand_in_windows.h"

namespace {

class Product : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.KeyTone_Off = 1;
    reset_stand_ins();
  }
  void TearDown() override { rig_.stop(); }

  // Pixels of the card box (rows 110-150, columns 120-360).
  std::vector<uint16_t> card_box() {
    std::vector<uint16_t> px;
    for (int r = 110; r < 150; ++r)
      for (int c = 120; c < 360; ++c) px.push_back(rig_.pixel(r, c));
    return px;
  }
  ScreenRig rig_;
};

TEST_F(Product, ShowsEachCardNumberAndStaysWithoutIdleReturn) {
  rig_.start(all_stand_ins());
  goto_window_by_name("win_product");
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_product");
  const auto empty = card_box();

  rig_.card(1, 0x00BC614E);  // 12345678
  ASSERT_TRUE(rig_.sync());
  const auto first = card_box();
  EXPECT_NE(first, empty);
  rig_.save_png("win_product_card");
  rig_.card(1, 0x00BC614F);
  ASSERT_TRUE(rig_.sync());
  EXPECT_NE(card_box(), first) << "the next card replaces the number";

  // A short card message is dropped; the screen stays as it is.
  const auto before = card_box();
  uint8_t short_msg[2] = {1, 2};
  win_send_msg(MSG_CARD, short_msg, sizeof short_msg);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(card_box(), before);

  ASSERT_TRUE(rig_.ticks(310));  // past the 30-second idle return
  EXPECT_STREQ(rig_.window_name(), "win_product");
  goto_window(win_windows().home);
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_home");
}

// A notice whose next window is the idle window (the address-conflict box, say) takes the
// screen from win_product without its on_destroy: its form goes all the same.
TEST_F(Product, ABoxOverTheIdleWindowFreesTheScreen) {
  rig_.start(all_stand_ins());
  ASSERT_STREQ(rig_.window_name(), "win_home");
  const int forms = form_count.load();
  goto_window_by_name("win_product");
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_product");
  rig_.mark();
  ASSERT_EQ(messagebox_popup_info(11, 160, 5, win_windows().home), 0);
  ASSERT_TRUE(rig_.wait_box());
  ASSERT_TRUE(rig_.close_box_by_ticks(6));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms) << "the production-test screen's form stays behind";
}

// win_product_config: opened by nothing in the station, so the test opens it; it shows the
// status words a configuration tool posts, and a waiting text every 60 ticks of silence.
TEST_F(Product, ConfigScreenTranslatesTheToolsStatusWords) {
  rig_.start(all_stand_ins());
  goto_window_by_name("win_product_config");
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_product_config");
  const Frame opening = rig_.frame();
  const struct {
    std::string word;  // as posted, its zero included
    const char* shown;
  } cases[] = {
      {"ReadHwVersionOK", "读取版本信息成功"},
      {"ReadHwVersionError", "读取版本信息失败"},
      {"WriteMacOK", "写入Mac成功"},
      {"ReadMacOK", "读取Mac成功"},
      {"WriteHwVersionOK", "写入版本信息成功"},
      {"WriteHwVersionError", "写入版本信息失败"},
      {"Reboot", "系统即将重启"},
      {"ReadPcbVersionOK", "读取PCB版本信息"},
      {"Reset", "恢复默认出厂设置"},
      {"Bogus", "无效的配置信息"},
      {"ReadMacOKx", "无效的配置信息"},  // the whole word must match
  };
  std::vector<Frame> frames;
  for (const auto& c : cases) {
    win_send_msg(MSG_PRODUCT_CONFIG, c.word.c_str(), static_cast<uint32_t>(c.word.size() + 1));
    ASSERT_TRUE(rig_.sync());
    frames.push_back(rig_.frame());
  }
  // 60 quiet ticks change nothing; the 61st shows the waiting text.
  ASSERT_TRUE(rig_.ticks(60));
  const Frame quiet = rig_.frame();
  ASSERT_TRUE(rig_.ticks(1));
  const Frame waiting = rig_.frame();
  ASSERT_TRUE(rig_.ticks(310));  // no idle return: it stays until another part switches
  EXPECT_STREQ(rig_.window_name(), "win_product_config");
  rig_.stop();
  const FONT_ATTR_T style{FONT_24, 0xFFFF, LCD_COLOR_KEY, 2};
  auto shows = [&](const Frame& f, const char* utf8) {
    return frame_has_text(f, 120, 120, 16, 220, menugui_gb(utf8), style);
  };
  EXPECT_TRUE(shows(opening, "开始配置模式..."));
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(shows(frames[i], cases[i].shown)) << cases[i].word;
  EXPECT_TRUE(shows(quiet, "无效的配置信息"));
  EXPECT_TRUE(shows(waiting, "等待配置信息中..."));
}

}  // namespace
