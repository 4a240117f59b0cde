// The factory test menu and its device tests through the real window thread: the talk-tone
// loop test end to end on the simulated codec, the display colours, the camera picture
// test's exit timing and the key test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_audio.h"
#include "board/sim_reboot.h"
#include "launcher/launcher.h"
#include "lumivex/video_block.h"
#include "media/video_client.h"
#include "runtime/console.h"
#include "runtime/timer.h"
#include "runtime/win_msg.h"
#include "gui/font.h"
#include "media/audio_stream.h"
#include "media/gpio_ctrl.h"
#include "runtime/local_config.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/local_config.h"
#include "camera_service.h"
#include "screen_rig.h"
#include "screen_text.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The kernel's ids of this program's threads.
std::set<pid_t> threads_now() {
  std::set<pid_t> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
  return ids;
}

// The threads started since `before` was taken.
std::set<pid_t> threads_since(const std::set<pid_t>& before) {
  std::set<pid_t> added;
  for (pid_t t : threads_now())
    if (!before.count(t)) added.insert(t);
  return added;
}

// Waits until none of `these` runs any more: true. A loop test's thread ends right after it
// has published that the test takes keys again (its end text and the idle return come just
// before): a key that starts the next phase or leaves waits for that end. The bound only
// turns a hang into a failure.
bool threads_ended(const std::set<pid_t>& these) {
  const auto ended = [&] {
    for (pid_t t : these)
      if (std::filesystem::exists("/proc/self/task/" + std::to_string(t))) return false;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return ended();
}

// Starts the rig and opens the menu as the configuration menu opens it.
void open_menu(ScreenRig& rig) {
  rig.start();
  goto_window_by_name("win_config_settings");
  ASSERT_TRUE(rig.sync());
  goto_window_by_name(kFactoryMenu);
  ASSERT_TRUE(rig.sync());
  ASSERT_STREQ(rig.window_name(), kFactoryMenu);
}

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    display_test_reset();
  }
  // The menu as the configuration menu opens it, then an icon by its digit.
  void open(char digit) {
    ASSERT_NO_FATAL_FAILURE(open_menu(rig_));
    rig_.save_png("win_factroy_test");
    menu_threads_ = threads_now();
    rig_.key(digit);
  }
  ScreenRig rig_;
  // The program's threads on the menu, before the icon opened its test.
  std::set<pid_t> menu_threads_;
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
  // The window started the recording on a thread of its own.
  const std::set<pid_t> recorder = threads_since(menu_threads_);
  ASSERT_FALSE(recorder.empty()) << "no thread records";
  // The simulated codec counts since the program started: `until` counts from here.
  const SimAudioState start = board_sim_audio_state();
  auto pump = [&](uint64_t SimAudioState::*field, uint64_t until) {
    until += start.*field;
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
  ASSERT_TRUE(threads_ended(recorder)) << "the recording's thread did not end";
  ASSERT_TRUE(rig_.sync());
  EXPECT_TRUE(frame_has_phrase(rig_.frame(), 84, 25, 124, 456, FONT_PHRASE_24, 183, 0xFFFF));
  rig_.save_png("win_talktone_testing");
  board_sim_speaker_clear();
  ASSERT_TRUE(rig_.keys("#"));
  const std::set<pid_t> player = threads_since(menu_threads_);
  ASSERT_FALSE(player.empty()) << "\"#\" after the recording started no playback";
  ASSERT_TRUE(pump(&SimAudioState::written, 40000));
  ASSERT_TRUE(threads_ended(player)) << "the playback's thread did not end";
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

// The talk-tone test has the key tones off; a save meanwhile (any thread's) writes the
// installer's setting, and leaving puts it back in memory.
TEST_F(FactoryTest, TalkToneTestKeepsTheKeyTonesOutOfTheSavedSettings) {
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  LocalCfg.KeyTone_Off = 0;
  open('4');
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_talktone_testing");
  EXPECT_EQ(LocalCfg.KeyTone_Off, 1);
  ASSERT_EQ(Save_CfgFile(), 0);
  const std::string file = read_file(rig_.working() + "/config.ini");
  ASSERT_EQ(file.size(), kLocalCfgSize);
  EXPECT_EQ(uint8_t(file[0x07B]), 0) << "key tones off saved";
  rig_.stop();
  EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
  Close_AudioRec_Device();
}

// The key tones switched by anyone else during the talk-tone test (the console's or the
// settings menu's set_device_para 9 and 10) are the installer's from then on: saved at once,
// and kept when the test is left, also when the value written is the one the test holds.
TEST_F(FactoryTest, KeyTonesSwitchedDuringTheTalkToneTestAreKept) {
  struct Case {
    uint8_t before;
    const char* line;
    uint8_t want;
  } cases[] = {
      {0, "set_device_para(10)", 1},
      {1, "set_device_para(9)", 0},
      {1, "set_device_para(10)", 1},
  };
  console_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + std::string(" with key tones off ") + std::to_string(c.before));
    ScreenRig rig;
    ScreenRig::factory_config();
    localcfg_set(&LocalCfg_T::KeyTone_Off, c.before);
    ASSERT_EQ(Save_CfgFile(), 0);
    ASSERT_EQ(Open_AudioRec_Device(), 0);
    ASSERT_NO_FATAL_FAILURE(open_menu(rig));
    rig.key('4');
    ASSERT_TRUE(rig.sync());
    ASSERT_STREQ(rig.window_name(), "win_talktone_testing");
    ASSERT_EQ(localcfg_get(&LocalCfg_T::KeyTone_Off), 1);
    // As the console (or a settings-menu action) runs it, beside the window thread.
    ASSERT_EQ(usmart_proc(c.line), 0);
    std::string file = read_file(rig.working() + "/config.ini");
    ASSERT_EQ(file.size(), kLocalCfgSize);
    EXPECT_EQ(uint8_t(file[0x07B]), c.want) << "saved";
    rig.stop();
    Close_AudioRec_Device();
    EXPECT_EQ(localcfg_get(&LocalCfg_T::KeyTone_Off), c.want) << "in memory after the test";
    ASSERT_EQ(Save_CfgFile(), 0);
    file = read_file(rig.working() + "/config.ini");
    ASSERT_EQ(file.size(), kLocalCfgSize);
    EXPECT_EQ(uint8_t(file[0x07B]), c.want) << "saved after the test";
  }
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
    ASSERT_NO_FATAL_FAILURE(open_menu(rig));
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

// Every action of a ring-tone icon plays its sound and says so on the screen for 15 ticks,
// without taking the keys: "*" right after a sound goes back at once. The tiles are
// captioned.
TEST_F(FactoryTest, RingToneIconsPlayTheirSounds) {
  open('1');
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_ringtone_test");
  rig_.save_png("win_ringtone_test");
  const Frame tiles = rig_.frame();
  const int boxes = rig_.boxes_shown();
  ASSERT_TRUE(rig_.keys("#")) << "no box takes the keys";
  // "Playing..." in the free place of the grid (184, 321, 248, 462).
  EXPECT_TRUE(frame_has_phrase(rig_.frame(), 184, 321, 248, 462, FONT_PHRASE_16, 182, 0xFFFF));
  rig_.save_png("win_ringtone_test_playing");
  ASSERT_TRUE(rig_.ticks(15));
  EXPECT_FALSE(frame_has_phrase(rig_.frame(), 184, 321, 248, 462, FONT_PHRASE_16, 182, 0xFFFF));
  ASSERT_TRUE(rig_.keys("s"));
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), kFactoryMenu) << "the key right after a sound counts";
  EXPECT_EQ(rig_.boxes_shown(), boxes);
  rig_.stop();
  // Each tile carries its caption from the layout file, right of the tile's icon (the first
  // one under the highlight's tint).
  const int at[8][2] = {{10, 17}, {10, 168}, {10, 321}, {96, 17},
                        {96, 168}, {96, 321}, {184, 17}, {184, 168}};
  for (int i = 1; i < 8; ++i)
    EXPECT_TRUE(frame_has_phrase(tiles, at[i][0], at[i][1] + 56, at[i][0] + 64, at[i][1] + 141,
                                 FONT_PHRASE_16, 388 + i, 0xFFFF))
        << "tile " << i;
}

}  // namespace

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The simulated board's event lines without their time stamps.
std::vector<std::string> board_events(const ScreenRig& rig) {
  std::istringstream in(read_text(rig.root().sim("events.log")));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const size_t sp = line.find(' ');
    out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
  }
  return out;
}

// The reboot icon (digit 7) is asked first: cancel does nothing, the box left alone for its
// 300 ticks goes back to the idle screen.
TEST_F(FactoryTest, RebootIconCancelledOrUnansweredDoesNotReboot) {
  struct Case {
    const char* how;
    char key;          // answer, 0: none
    unsigned ticks;    // ticks for the box after the answer
    const char* then;  // window afterwards
  } const cases[] = {{"cancel", '*', 0, kFactoryMenu}, {"no answer", 0, 301, "win_home"}};
  log_set_log_switch(kLogSwitchOn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScreenRig rig;
    ScreenRig::factory_config();
    ASSERT_NO_FATAL_FAILURE(open_menu(rig));
    rig.key('7');
    ASSERT_TRUE(rig.wait_box());
    EXPECT_TRUE(rig.box_shows(12, 184));
    if (c.key) rig.key(c.key);
    ASSERT_TRUE(rig.close_box_by_ticks(c.ticks));
    EXPECT_STREQ(rig.window_name(), c.then);
    EXPECT_EQ(rig.boxes_shown(), 1) << "no second box";
    rig.stop();
    for (const std::string& e : board_events(rig)) EXPECT_EQ(e.find("reboot"), std::string::npos) << e;
    EXPECT_EQ(read_text(rig.working() + "/syslog_1.log").find("system reboot"), std::string::npos);
  }
  log_set_log_switch(0);
}

// Confirmed: the notice 185, "system reboot" in the log, and the board's reboot, which on the
// simulated board ends the program with status 0 (so it runs in a child process).
void reboot_confirmed(ScreenRig& rig) {
  rig.start();
  log_set_log_switch(kLogSwitchOn);
  sys_reboot_set_hook(nullptr);  // the board's own reboot, not the rig's guard
  goto_window_by_name("win_config_settings");
  rig.sync();
  goto_window_by_name(kFactoryMenu);
  rig.sync();
  rig.key('7');
  rig.wait_box();
  rig.key('#');
  if (rig.wait_box() && rig.box_shows(12, 185)) std::fprintf(stderr, "box 185 shown\n");
  rig.close_box_by_ticks(21);
}

TEST_F(FactoryTest, RebootIconConfirmedRebootsThroughTheBoard) {
  EXPECT_EXIT(
      {
        board_sim_reboot_fails_program(false);
        reboot_confirmed(rig_);
      },
      ::testing::ExitedWithCode(0), "box 185 shown\n");
  const std::vector<std::string> ev = board_events(rig_);
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "reboot sys_reboot"), 1);
  EXPECT_NE(read_text(rig_.working() + "/syslog_1.log").find("system reboot\r\n"), std::string::npos);
}

// "0": eth0 down, two flushes, eth0 set up again (address, netmask, link, default route), two
// flushes, back to the configuration menu.
TEST_F(FactoryTest, KeyZeroRestartsTheNetworkAndGoesBack) {
  LocalCfg.IP_Addr = {10, 1, 2, 3};
  open('0');
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_config_settings");
  rig_.stop();
  const std::vector<std::string> ev = board_events(rig_);
  const auto down = std::find(ev.begin(), ev.end(), "net eth0 down");
  ASSERT_NE(down, ev.end());
  ASSERT_GE(ev.end() - down, 6);
  EXPECT_EQ(std::vector<std::string>(down, down + 6),
            (std::vector<std::string>{
                "net eth0 down", "sync", "sync",
                "net eth0 address=10.1.2.3 netmask=255.0.0.0 gateway=10.0.0.100", "sync", "sync"}));
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "net eth0 down"), 1);
}

// Every way out of the camera picture test turns the preview off before the next screen is
// drawn, on the simulated panel with the video service running: once the window has gone, the
// panel's memory holds the screen drawn after it, in RGB565, and no later camera frame lands
// on it. "*" at once, "#" just before "*" (its request still waits for the service), and the
// idle return, which skips on_destroy.
TEST_F(FactoryTest, VideoTestAlwaysLeavesThePreviewOff) {
  enum class Way { kStar, kHashThenStar, kIdleReturn };
  for (Way way : {Way::kStar, Way::kHashThenStar, Way::kIdleReturn}) {
    SCOPED_TRACE(way == Way::kStar ? "*" : way == Way::kHashThenStar ? "# then *" : "idle return");
    ScreenRig rig;
    ScreenRig::factory_config();
    CameraService camera;
    ASSERT_TRUE(camera.ok());
    rig.use_panel();
    ASSERT_NO_FATAL_FAILURE(open_menu(rig));
    rig.key('2');
    ASSERT_TRUE(rig.wait_box());
    ASSERT_TRUE(rig.close_box_by_ticks(9));
    ASSERT_STREQ(rig.window_name(), "win_video_testing");
    ASSERT_TRUE(rig.ticks(8));  // "*" leaves at once from now on
    CameraService::frames(3);
    EXPECT_EQ(sim_camera_preview(), 1);
    EXPECT_EQ(CameraService::panel_format(), "yuv422");
    const auto drawn = rig.frame();
    EXPECT_NE(CameraService::panel(), std::vector<uint16_t>(drawn.begin(), drawn.end()))
        << "the camera picture shows";
    switch (way) {
      case Way::kStar:
        ASSERT_TRUE(rig.keys("*"));
        EXPECT_STREQ(rig.window_name(), kFactoryMenu);
        break;
      case Way::kHashThenStar:
        ASSERT_TRUE(rig.keys("#*"));
        EXPECT_STREQ(rig.window_name(), kFactoryMenu);
        break;
      case Way::kIdleReturn:
        win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
        ASSERT_TRUE(rig.sync());
        EXPECT_STREQ(rig.window_name(), "win_home");
        break;
    }
    EXPECT_EQ(sim_camera_preview(), 0) << "the preview stays on";
    CameraService::frames(5);  // the camera goes on; nothing of it reaches the panel
    const Frame shown = rig.frame();
    EXPECT_EQ(CameraService::panel(), std::vector<uint16_t>(shown.begin(), shown.end()))
        << "a camera frame over the screen";
    EXPECT_EQ(CameraService::panel_format(), "rgb565");
    rig.stop();
  }
}

}  // namespace
