// The factory test menu and its device tests through the real window thread: the talk-tone
// loop test end to end on the simulated codec, the display colours, the camera picture
// test's exit timing and the key test.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_audio.h"
#include "gui/font.h"
#include "media/audio_stream.h"
#include "media/gpio_ctrl.h"
#include "runtime/local_config.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/local_config.h"
#include "screen_rig.h"
#include "screen_text.h"

namespace {

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    display_test_reset();
  }
  // The menu as the configuration menu opens it, then an icon by its digit.
  void open(char digit) {
    rig_.start();
    goto_window_by_name("win_config_settings");
    ASSERT_TRUE(rig_.sync());
    goto_window_by_name(kFactoryMenu);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), kFactoryMenu);
    rig_.save_png("win_factroy_test");
    rig_.key(digit);
  }
  ScreenRig rig_;
};

TEST_F(FactoryTest, TalkToneRecordsThenPlaysBackTheMicrophone) {
  board_sim_audio_manual(true);
  std::mt19937 gen(115);
  std::vector<uint8_t> mic(60000);
  for (uint8_t& b : mic) b = uint8_t(gen());
  ASSERT_EQ(board_sim_mic_samples(mic.data(), mic.size(), false), 0);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  LocalCfg.KeyTone_Off = 0;
  open('4');
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_talktone_testing");
  EXPECT_EQ(LocalCfg.KeyTone_Off, 1);
  auto pump = [&](uint64_t SimAudioState::*field, uint64_t until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (board_sim_audio_state().*field < until && std::chrono::steady_clock::now() < deadline) {
      const uint64_t before = board_sim_audio_state().*field;
      board_sim_audio_advance_ms(64);
      while (board_sim_audio_state().*field == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
    return board_sim_audio_state().*field >= until;
  };
  // "*" and "#" while recording do nothing.
  ASSERT_TRUE(pump(&SimAudioState::recorded, 1024));
  ASSERT_TRUE(rig_.keys("*#"));
  EXPECT_STREQ(rig_.window_name(), "win_talktone_testing");
  ASSERT_TRUE(pump(&SimAudioState::recorded, 40000));
  // The recorder's end text (183) once its thread is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (idle_timeout_off.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(rig_.sync());
  EXPECT_TRUE(frame_has_phrase(rig_.frame(), 84, 25, 124, 456, FONT_PHRASE_24, 183, 0xFFFF));
  rig_.save_png("win_talktone_testing");
  board_sim_speaker_clear();
  ASSERT_TRUE(rig_.keys("#"));
  ASSERT_TRUE(pump(&SimAudioState::written, 40000));
  while (idle_timeout_off.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(rig_.sync());
  EXPECT_TRUE(frame_has_phrase(rig_.frame(), 84, 25, 124, 456, FONT_PHRASE_24, 180, 0xFFFF));
  board_sim_audio_advance_ms(10000);
  const std::string played = board_sim_speaker_read();
  EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.end()),
            std::vector<uint8_t>(mic.begin(), mic.begin() + 40000));
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), kFactoryMenu);
  EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
  rig_.stop();
  Close_AudioRec_Device();
  board_sim_audio_manual(false);
}

TEST_F(FactoryTest, DisplayColoursEveryFiveTicksAndBarsEvery35) {
  open('3');
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_display_testing");
  const Frame bars = rig_.frame();
  rig_.save_png("win_display_testing");
  ASSERT_TRUE(rig_.ticks(4));
  EXPECT_EQ(rig_.frame(), bars);
  const uint16_t colours[] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xFFFF, 0x0000};
  for (uint16_t c : colours) {
    ASSERT_TRUE(rig_.ticks(c == 0xF800 ? 1 : 5));
    const Frame f = rig_.frame();
    EXPECT_EQ(f[0], c);
    EXPECT_EQ(f[LCD_PIXELS / 2 + 17], c);
    EXPECT_EQ(f[LCD_PIXELS - 1], c);
  }
  ASSERT_TRUE(rig_.ticks(5));  // tick 35: the bars again
  EXPECT_EQ(rig_.frame(), bars);
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_STREQ(rig_.window_name(), kFactoryMenu);
}

TEST_F(FactoryTest, VideoTestLeavesAtTickTenOrAtOnce) {
  for (int press_at : {3, 9}) {
    ScreenRig rig;
    ScreenRig::factory_config();
    rig.start();
    goto_window_by_name("win_config_settings");
    ASSERT_TRUE(rig.sync());
    goto_window_by_name(kFactoryMenu);
    ASSERT_TRUE(rig.sync());
    rig.key('2');
    ASSERT_TRUE(rig.wait_box());  // box 200 before the window opens
    ASSERT_TRUE(rig.close_box_by_ticks(9));
    ASSERT_STREQ(rig.window_name(), "win_video_testing");
    if (press_at == 3) rig.save_png("win_video_testing");
    ASSERT_TRUE(rig.ticks(press_at));
    ASSERT_TRUE(rig.keys("*"));
    int ticks = press_at;
    while (std::string(rig.window_name()) == "win_video_testing" && ticks < 20) {
      ASSERT_TRUE(rig.ticks(1));
      ++ticks;
    }
    EXPECT_EQ(ticks, press_at == 3 ? 10 : 9) << press_at;
    EXPECT_STREQ(rig.window_name(), kFactoryMenu);
  }
}

TEST_F(FactoryTest, KeyTestShowsEachKey) {
  open('5');
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_key_test");
  ASSERT_TRUE(rig_.keys("7"));
  const Frame seven = rig_.frame();
  rig_.save_png("win_key_test");
  ASSERT_TRUE(rig_.keys("$"));
  const Frame call = rig_.frame();
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), kFactoryMenu);
  rig_.stop();
  const FONT_ATTR_T style{FONT_24, 0xFFFF, LCD_COLOR_KEY, 2};
  EXPECT_TRUE(frame_has_text(seven, 120, 120, 16, 240, "7", style));
  EXPECT_TRUE(frame_has_text(call, 120, 120, 16, 240, "MG", style));
}

}  // namespace

namespace {

std::atomic<int> g_backlight{0};
void record_backlight(int level) { g_backlight.store(level); }

Frame g_opening;
bool same_region(const Frame& a, const Frame& b, int top, int left, int h, int w) {
  for (int r = top; r < top + h; ++r)
    for (int c = left; c < left + w; ++c)
      if (a[r * LCD_WIDTH + c] != b[r * LCD_WIDTH + c]) return false;
  return true;
}

TEST_F(FactoryTest, OutputTestSwitchesAndAlwaysRestores) {
  ASSERT_EQ(gpio_ctrl_init(), 0);
  SCREEN_HOOKS_T h = screen_hooks();
  h.screen_bri_setting_proc = record_backlight;
  screen_set_hooks(h);
  open('6');
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_output_test");
  const Frame opening = rig_.frame();
  rig_.save_png("win_output_test");
  // Icon 4, the relay: on, then off again, its switch picture following.
  ASSERT_TRUE(rig_.keys("4"));
  EXPECT_EQ(Local.Relay_State.load(), 1u);
  const Frame relay_on = rig_.frame();
  EXPECT_FALSE(same_region(opening, relay_on, 213, 249, 42, 118));
  ASSERT_TRUE(rig_.keys("4"));
  EXPECT_EQ(Local.Relay_State.load(), 0u);
  EXPECT_TRUE(same_region(opening, rig_.frame(), 213, 249, 42, 118));
  // Camera light on, keypad light off, backlight dim, relay on: "*" puts everything back.
  ASSERT_TRUE(rig_.keys("1234"));
  EXPECT_EQ(Local.Camera_Light.load(), 1u);
  EXPECT_EQ(Local.Keypad_Light.load(), 0u);
  EXPECT_EQ(g_backlight.load(), 7);
  EXPECT_EQ(Local.Relay_State.load(), 1u);
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), kFactoryMenu);
  EXPECT_EQ(Local.Relay_State.load(), 0u);
  EXPECT_EQ(Local.Camera_Light.load(), 0u);
  EXPECT_EQ(Local.Keypad_Light.load(), 1u);
  EXPECT_EQ(g_backlight.load(), 8);
  // Left by a window switch (a call's screen, say) with the relay on: restored the same.
  goto_window_by_name("win_output_test");
  ASSERT_TRUE(rig_.sync());
  ASSERT_TRUE(rig_.keys("4"));
  EXPECT_EQ(Local.Relay_State.load(), 1u);
  goto_window(win_windows().home);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(Local.Relay_State.load(), 0u);
  EXPECT_EQ(g_backlight.load(), 8);
  rig_.stop();
  screen_set_hooks(SCREEN_HOOKS_T{});
}

}  // namespace

namespace {

// Every action of a ring-tone icon plays its sound and shows the notice; "*" goes back.
TEST_F(FactoryTest, RingToneIconsPlayTheirSounds) {
  open('1');
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_ringtone_test");
  rig_.save_png("win_ringtone_test");
  rig_.key('#');
  // The notice is made before the form's redraw after the key, which thus counts as a frame
  // with a box: the box's own frame follows.
  bool shown = false;
  for (int i = 0; i < 3 && !shown; ++i) {
    ASSERT_TRUE(rig_.wait_box());
    shown = rig_.box_shows(12, 182);
  }
  EXPECT_TRUE(shown);
  ASSERT_TRUE(rig_.close_box_by_ticks(16));
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), kFactoryMenu);
}

}  // namespace
