// The test windows only the console opens, and the developer windows nothing opens, opened
// directly through the real window thread: the lights and relay by digit keys, the endurance
// call cycle with its timers, the sound list, the layout tool and the test pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/sim_audio.h"
#include "gui/font.h"
#include "media/audio_player.h"

#include "gui/win_main.h"
#include "media/gpio_ctrl.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/local_config.h"
#include "runtime/timer.h"
#include "screen_rig.h"
#include "screen_text.h"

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

namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The sound list shows the file names; item n plays its file once: "#" on the first item, after "s" moves down
// (the list scrolls past its sixth row) and after "w" wraps to the last item.
TEST_F(ConsoleWindows, RingTestPlaysTheSelectedSound) {
  board_sim_audio_manual(true);
  audio_player_set_sleep(+[](unsigned) {});
  AUDIO_PLAYER_T* player = audio_player_new();
  g_audio_player.store(player);
  struct Case {
    const char* keys;
    const char* file;
  } const cases[] = {{"#", "accept.pcm"},
                     {"s#", "deny.pcm"},
                     {"ss#", "ding.pcm"},
                     {"sss#", "ringtone.pcm"},
                     {"ssss#", "door_open_ch.pcm.alaw"},
                     {"sssss#", "door_open_en.pcm.alaw"},
                     {"ssssss#", "fee_notify_ch.pcm.alaw"},
                     {"w#", "fee_notify_en.pcm.alaw"}};
  Frame list{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    open("win_ring_test");
    if (c.keys == cases[0].keys) {
      rig_.save_png("win_ring_test");
      list = rig_.frame();
    }
    board_sim_speaker_clear();
    ASSERT_TRUE(rig_.keys(c.keys));
    // The player's steps, run here as its thread would run them, until the sound has ended.
    for (int i = 0; i < 20000 && player->audio_player_run(player) == 0; ++i)
      board_sim_audio_advance_ms(64);
    board_sim_audio_advance_ms(1000);
    std::string want = read_bytes(std::string("./Resources/audio/") + c.file);
    ASSERT_FALSE(want.empty());
    want.resize(std::min<size_t>(want.size(), kAudioRingSize));
    EXPECT_TRUE(board_sim_speaker_read() == want) << "not " << c.file;
    ASSERT_TRUE(rig_.keys("*"));
    EXPECT_STREQ(rig_.window_name(), kFactoryMenu);
  }
  g_audio_player.store(nullptr);
  audio_player_delete(player);
  audio_player_set_sleep(nullptr);
  board_sim_audio_manual(false);
  // The list: the title, and the file names in white, the first row selected.
  rig_.stop();
  const FONT_ATTR_T style{FONT_16, 0xFFFF, LCD_COLOR_KEY, 1};
  EXPECT_TRUE(frame_has_phrase(list, 0, 0, 40, 480, FONT_PHRASE_24, 156, 0xFFFF));
  EXPECT_TRUE(frame_has_text(list, 41, 0, 31, 40, "accept.pcm", style));
  EXPECT_TRUE(frame_has_text(list, 73, 0, 31, 40, "deny.pcm", style));
}

void write_ppng(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
  constexpr uint32_t kSide = 8;
  std::string bytes;
  for (uint32_t v : {kSide, kSide})
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  for (uint32_t i = 0; i < kSide * kSide; ++i) bytes += {char(r), char(g), char(b), char(255)};
  std::ofstream(path, std::ios::binary) << bytes;
}

// The layout tool: moves by the level, within the screen's bounds, pictures 1 to 10 by number
// (a missing one leaves the shown picture), and each "#" appends one line to ./zuobiao.txt.
TEST_F(ConsoleWindows, UiMakeAppendsPlacesWithinBounds) {
  std::filesystem::create_directory("temp_ppng");
  write_ppng("temp_ppng/1.ppng", 255, 0, 0);
  write_ppng("temp_ppng/2.ppng", 0, 255, 0);
  constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0;
  open("win_ui_make");
  struct Step {
    std::string keys;  // then "#"
    std::string line;  // appended
    uint16_t colour;   // of the picture's top-left pixel (when on the screen)
  } const steps[] = {
      {"8", "./temp_ppng/1.ppng->location.x=10,location.y=0;\r\n", kRed},
      {"6", "./temp_ppng/1.ppng->location.x=10,location.y=10;\r\n", kRed},
      {"22", "./temp_ppng/1.ppng->location.x=0,location.y=10;\r\n", kRed},  // row 0 holds
      {"44", "./temp_ppng/1.ppng->location.x=0,location.y=0;\r\n", kRed},   // column 0 holds
      {"s8", "./temp_ppng/1.ppng->location.x=20,location.y=0;\r\n", kRed},  // level 20
      {"s8", "./temp_ppng/1.ppng->location.x=21,location.y=0;\r\n", kRed},  // 1
      {"s8", "./temp_ppng/1.ppng->location.x=26,location.y=0;\r\n", kRed},  // 5
      {"s8", "./temp_ppng/1.ppng->location.x=36,location.y=0;\r\n", kRed},  // 10
      {"w2", "./temp_ppng/1.ppng->location.x=31,location.y=0;\r\n", kRed},  // 5
      {"w2", "./temp_ppng/1.ppng->location.x=30,location.y=0;\r\n", kRed},  // 1
      {"w2", "./temp_ppng/1.ppng->location.x=10,location.y=0;\r\n", kRed},  // 20
      {std::string(14, '8') + std::string(25, '6'),
       "./temp_ppng/1.ppng->location.x=272,location.y=480;\r\n", 0},  // the far bounds hold
      {"9", "./temp_ppng/2.ppng->location.x=0,location.y=0;\r\n", kGreen},
      {"99", "./temp_ppng/2.ppng->location.x=0,location.y=0;\r\n", kGreen},  // 3, 4 missing
      {"33", "./temp_ppng/2.ppng->location.x=0,location.y=0;\r\n", kGreen},  // 3 missing, 2
      {"3", "./temp_ppng/1.ppng->location.x=0,location.y=0;\r\n", kRed},
      {"3", "./temp_ppng/1.ppng->location.x=0,location.y=0;\r\n", kRed},  // 10 is missing
  };
  std::string want;
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    ASSERT_TRUE(rig_.keys(s.keys));
    if (s.colour) {
      const size_t x = s.line.find("x="), y = s.line.find("y=");
      EXPECT_EQ(rig_.pixel(std::stoi(s.line.substr(x + 2)), std::stoi(s.line.substr(y + 2))),
                s.colour);
    }
    ASSERT_TRUE(rig_.keys("#"));
    want += s.line;
    EXPECT_EQ(read_bytes("zuobiao.txt"), want);
  }
  rig_.save_png("win_ui_make");
  // Left and opened again: the level is back at 10, picture 1 at the corner.
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  open("win_ui_make");
  ASSERT_TRUE(rig_.keys("8#"));
  want += "./temp_ppng/1.ppng->location.x=10,location.y=0;\r\n";
  EXPECT_EQ(read_bytes("zuobiao.txt"), want);
}

// The 23 test pictures: each one changes the screen, "s" and "w" wrap both ways, "*" starts
// the next visit at the first picture again.
TEST_F(ConsoleWindows, PictureShowStepsThroughTheTestPicturesAndWraps) {
  // The pictures' converted copies are written beside them: a folder of this test's own.
  namespace fs = std::filesystem;
  const fs::path img = fs::path(rig_.working()) / "Resources" / "img";
  const fs::path pack = fs::path(PACK_DIR) / "img";
  fs::remove(img);
  fs::create_directory(img);
  for (const auto& e : fs::directory_iterator(pack))
    if (e.path().filename() != "test") fs::create_symlink(e.path(), img / e.path().filename());
  fs::create_directory(img / "test");
  for (int n = 1; n <= 23; ++n) {
    const std::string name = std::to_string(n) + ".jpg";
    fs::copy_file(pack / "test" / name, img / "test" / name);
  }
  open("win_picture_show");
  rig_.save_png("win_picture_show");
  std::vector<Frame> shown{Frame{}, rig_.frame()};  // shown[n]: picture n
  for (int n = 2; n <= 23; ++n) {
    ASSERT_TRUE(rig_.keys("s"));
    shown.push_back(rig_.frame());
    EXPECT_NE(shown[n], shown[n - 1]) << n;
  }
  EXPECT_NE(shown[1], shown[23]);
  struct Case {
    char key;
    int picture;
  } const cases[] = {{'s', 1}, {'w', 23}, {'w', 22}, {'s', 23}, {'s', 1}, {'w', 23}};
  for (const Case& c : cases) {
    ASSERT_TRUE(rig_.keys(std::string(1, c.key)));
    EXPECT_TRUE(rig_.frame() == shown[c.picture]) << c.key << " should show " << c.picture;
  }
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  open("win_picture_show");
  EXPECT_TRUE(rig_.frame() == shown[1]);
}

}  // namespace
