// win_product on the real window thread: opened by the production-test connection, it shows
// each card's number and stays while the tool is connected (no idle return).
#include <gtest/gtest.h>

#include "menugui/win_product.h"
#include "screen_rig.h"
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

}  // namespace
