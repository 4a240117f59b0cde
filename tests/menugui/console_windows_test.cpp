// The test windows only the console opens, opened directly through the real window thread:
// the lights and relay by digit keys, and the endurance call cycle with its timers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "gui/win_main.h"
#include "media/gpio_ctrl.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/local_config.h"
#include "runtime/timer.h"
#include "screen_rig.h"

namespace {

using Requests = std::vector<std::vector<uint8_t>>;

std::atomic<int> g_level{0};
void record_backlight(int level) { g_level.store(level); }

class ConsoleWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    ASSERT_EQ(gpio_ctrl_init(), 0);
    SCREEN_HOOKS_T h = screen_hooks();
    h.screen_bri_setting_proc = record_backlight;
    screen_set_hooks(h);
    rig_.start();
  }
  void TearDown() override {
    rig_.stop();
    screen_set_hooks(SCREEN_HOOKS_T{});
  }
  void open(const char* name) {
    goto_window_by_name(name);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), name);
  }
  // n ticks, then the timer expiries they produced (the rig has no timer thread).
  Requests after_ticks(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      EXPECT_TRUE(rig_.ticks(1));
      timer_run_pending();
    }
    return rig_.talkback_requests();
  }
  ScreenRig rig_;
};

const std::vector<uint8_t> kCallOut = {1, 8, 'a', 0x01, 0x01, 0x01, 0x01, 0};
const std::vector<uint8_t> kHangUp = {2, 2};

TEST_F(ConsoleWindows, LedTestSwitchesEachOutputAndRestoresOnLeaving) {
  open("win_led_test");
  rig_.save_png("win_led_test");
  struct Case {
    char key;
    const std::atomic<uint32_t>* state;  // nullptr: the backlight
    uint32_t want;
  } const cases[] = {{'1', &Local.Camera_Light, 1}, {'2', &Local.Camera_Light, 0},
                     {'4', &Local.Keypad_Light, 0}, {'3', &Local.Keypad_Light, 1},
                     {'6', nullptr, 7},             {'5', nullptr, 8},
                     {'7', &Local.Relay_State, 1},  {'8', &Local.Relay_State, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(rig_.keys(std::string(1, c.key)));
    EXPECT_EQ(c.state ? c.state->load() : static_cast<uint32_t>(g_level.load()), c.want);
  }
  // Everything switched away from rest, then each way out puts it back.
  for (const char* out : {"*", "#"}) {
    SCOPED_TRACE(out);
    if (std::string(rig_.window_name()) != "win_led_test") open("win_led_test");
    ASSERT_TRUE(rig_.keys("1467"));
    ASSERT_TRUE(rig_.keys(out));
    EXPECT_STREQ(rig_.window_name(), kFactoryMenu);
    EXPECT_EQ(Local.Camera_Light.load(), 0u);
    EXPECT_EQ(Local.Keypad_Light.load(), 1u);
    EXPECT_EQ(Local.Relay_State.load(), 0u);
    EXPECT_EQ(g_level.load(), 8);
  }
  // Left by a jump to the idle screen with the relay on: the door is locked again.
  open("win_led_test");
  ASSERT_TRUE(rig_.keys("7"));
  goto_window(win_windows().home);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(Local.Relay_State.load(), 0u);
}

TEST_F(ConsoleWindows, AgingTestCallsCyclicallyAndStopsOnEveryWayOut) {
  open("win_aging_test");
  rig_.save_png("win_aging_test");
  rig_.talkback_requests();
  ASSERT_TRUE(rig_.keys("1"));
  EXPECT_EQ(rig_.talkback_requests(), Requests{kCallOut});
  EXPECT_TRUE(after_ticks(249).empty());
  EXPECT_EQ(after_ticks(1), Requests{kHangUp});  // 250 ticks after the call
  EXPECT_TRUE(after_ticks(59).empty());
  EXPECT_EQ(after_ticks(1), Requests{kCallOut});  // the next call at 310 ticks
  ASSERT_TRUE(rig_.keys("1"));                    // already cycling: no second cycle
  EXPECT_TRUE(rig_.talkback_requests().empty());
  EXPECT_EQ(after_ticks(250), Requests{kHangUp});
  // "2" stops the cycle and hangs up; nothing follows.
  ASSERT_TRUE(rig_.keys("2"));
  EXPECT_EQ(rig_.talkback_requests(), Requests{kHangUp});
  EXPECT_TRUE(after_ticks(320).empty());
  // Leaving by a jump to the idle screen mid-call: the destructor stops the timers and hangs up.
  ASSERT_TRUE(rig_.keys("1"));
  EXPECT_EQ(rig_.talkback_requests(), Requests{kCallOut});
  goto_window(win_windows().home);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(rig_.talkback_requests(), Requests{kHangUp});
  EXPECT_TRUE(after_ticks(320).empty());
  // "*" stops the cycle the same and goes back to the settings menu.
  open("win_aging_test");
  ASSERT_TRUE(rig_.keys("1*"));
  EXPECT_STREQ(rig_.window_name(), "win_test_xml");
  EXPECT_EQ(rig_.talkback_requests(), (Requests{kCallOut, kHangUp}));
  EXPECT_TRUE(after_ticks(320).empty());
}

}  // namespace
