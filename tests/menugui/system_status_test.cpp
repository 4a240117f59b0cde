// The service screens through the real window thread on the manual tick with the generated
// pack: the figures and switches of win_system_status (reached by the service code), the
// camera brightness requests, the live microphone view, the thread list of
// win_system_status_v2 and the debug-variable list of win_ias.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "access/card.h"
#include "access/db.h"
#include "board/sim_audio.h"
#include "board/sim_door.h"
#include "gui/form.h"
#include "gui/label.h"
#include "gui/listview.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "launcher/launcher.h"
#include "lumivex/video_block.h"
#include "media/audio_stream.h"
#include "media/gpio_ctrl.h"
#include "media/spectrum_view.h"
#include "media/video_client.h"
#include "menugui/loop_test.h"
#include "menugui/menugui.h"
#include "menugui/win_system_status.h"
#include "runtime/ias.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_list.h"
#include "runtime/qv_msg.h"
#include "runtime/qv_stack.h"
#include "runtime/systime.h"
#include "runtime/thread_info.h"
#include "screen_rig.h"
#include "screen_text.h"
#include "layout_check.h"

namespace {

constexpr uint16_t kWhite = 0xFFFF, kRed = 0xF800, kGreen = 0x07E0;
const FONT_ATTR_T kLeft{FONT_16, kWhite, LCD_COLOR_KEY, 2};

std::string gb(const char* utf8) { return menugui_gb(utf8); }
FONT_ATTR_T box_style(uint16_t fg) { return {FONT_16, fg, LCD_COLOR_KEY, 1}; }

std::vector<uint8_t> config_file() {
  std::ifstream in("./config.ini", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b.size() < at + 4 ? 0xFFFFFFFF : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

class SystemStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    system_status_reset();
    const BOARD_SYSINFO_T si{90061, 64ul << 20, 32ul << 20, 1ul << 20, 15, 65536};
    board_sim_sysinfo_set(&si);
    board_sim_if_ipv4_set("10.3.0.8");
    // The door as the lock reads it from the simulated contact: closed, button released.
    gpio_ctrl_reset();
    ASSERT_EQ(gpio_ctrl_open(), 0);
    door(false, false);
  }
  void TearDown() override {
    board_sim_sysinfo_set(nullptr);
    board_sim_if_ipv4_set(nullptr);
    gpio_ctrl_reset();
  }
  // The contact and the button set on the simulated board, then read as the lock's tick does.
  static void door(bool open, bool pressed) {
    ASSERT_EQ(board_sim_gpio_set_inputs(open ? 1 : 0, pressed ? 1 : 0), 0);
    int level = -1;
    ASSERT_EQ(gpio_ctrl_read_inputs_checked(&level), open ? 0 : 1);
  }
  // From the idle screen by the service code.
  void open() {
    rig_.start();
    ASSERT_TRUE(rig_.keys("*73#"));
    ASSERT_STREQ(rig_.window_name(), "win_system_status");
  }
  ScreenRig rig_;
};

TEST_F(SystemStatus, ServiceCodeShowsTheFiguresOfTheStation) {
  open();
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_EQ(idle_timeout_off.load(), 1);
  const Frame f = rig_.frame();
  rig_.save_png("win_system_status");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  rig_.stop();
  // 90061 s: one day, one hour, one minute, one second.
  EXPECT_TRUE(frame_has_text(f, 5, 5, 0, 0, gb("启动时间:1天 01时01分01秒"), kLeft));
  EXPECT_TRUE(frame_has_text(f, 27, 5, 0, 0, "RAM:Total 65536 k|Free 32768 k|Buff 1024 k", kLeft));
  EXPECT_TRUE(frame_has_text(f, 93, 5, 0, 0, gb("进程数量:15     亮度:255    loads:65536"), kLeft));
  EXPECT_TRUE(frame_has_text(f, 2, 300, 4, 4, "eth0: 10.3.0.8", box_style(kRed)));
  // (The program path of the test runs over the log box: its colour is checked below.)
  EXPECT_TRUE(frame_has_text(f, 143, 300, 4, 4, gb("2.dbg 关闭"), box_style(kRed)));
  EXPECT_TRUE(frame_has_text(f, 166, 300, 4, 4, gb("5.截图 关闭"), box_style(kRed)));
  EXPECT_TRUE(frame_has_text(f, 189, 300, 5, 4, gb("6.亮度:7"), box_style(kGreen)));
  const auto& ip = LocalCfg.IP_Addr;
  char text[64];
  std::snprintf(text, sizeof text, "本机IP  : %d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  EXPECT_TRUE(frame_has_text(f, 159, 5, 0, 0, gb(text), kLeft));
  EXPECT_TRUE(frame_has_text(f, 203, 5, 0, 0, gb("看门狗状态 :  关闭"), kLeft));
  // Wrong text is not found: the check can fail.
  EXPECT_FALSE(frame_has_text(f, 5, 5, 0, 0, gb("启动时间:1天 01时01分02秒"), kLeft));
}

// Without test figures the page shows the simulated board's own, as the board shows its:
// the board's memory on a line that ends on the panel at its full spacing, this program's
// tasks as the board's processes, the board kernel's build date.
TEST_F(SystemStatus, ShowsTheSimulatedBoardsFigures) {
  board_sim_sysinfo_set(nullptr);
  BOARD_SYSINFO_T board{};
  ASSERT_EQ(board_sysinfo(&board), 0);
  open();
  const unsigned tasks_before = board_sim_tasks();
  ASSERT_TRUE(rig_.ticks(1));
  const Frame f = rig_.frame();
  const unsigned tasks_after = board_sim_tasks();
  rig_.save_png("win_system_status_board");
  ASSERT_TRUE(rig_.keys("*"));
  rig_.stop();
  char ram[96];
  std::snprintf(ram, sizeof ram, "RAM:Total %ld k|Free %ld k|Buff %ld k", long(board.totalram >> 10),
                long(board.freeram >> 10), long(board.bufferram >> 10));
  EXPECT_LT(board.totalram, 64ul << 20);
  EXPECT_TRUE(frame_has_text(f, 27, 5, 0, 0, ram, kLeft)) << ram;
  EXPECT_LE(5 + lcd_text_width(ram, &kLeft), LCD_WIDTH - 2) << "the line ends on the panel";
  if (tasks_before == tasks_after) {
    const std::string procs = "进程数量:" + std::to_string(tasks_before) + " ";
    EXPECT_TRUE(frame_has_text(f, 93, 5, 0, 0, gb(procs.c_str()), kLeft)) << procs;
  }
  char kernel[128] = "";
  ASSERT_EQ(get_kernel_version(kernel, sizeof kernel), 0);
  EXPECT_STREQ(kernel, " Jun 10 17:05:09 CST 2020");
  EXPECT_TRUE(frame_has_text(f, 235, 5, 0, 0, std::string("kernel:") + kernel, {FONT_16, kWhite, kRed, 0}));
}

TEST_F(SystemStatus, UptimeText) {
  const struct {
    long seconds;
    const char* text;
  } cases[] = {{90061, "启动时间:1天 01时01分01秒"},
               {0, "启动时间:0天 00时00分00秒"},
               {86399, "启动时间:0天 23时59分59秒"},
               {10 * 86400 + 3600 * 5 + 7, "启动时间:10天 05时00分07秒"}};
  for (const auto& c : cases) {
    char out[96];
    system_status_uptime_text(c.seconds, out, sizeof out);
    EXPECT_EQ(std::string(out), gb(c.text)) << c.seconds;
  }
}

TEST_F(SystemStatus, LogSwitchTogglesAndSavesEachTime) {
  open();
  ASSERT_EQ(LocalCfg.Log_Switch, 0u);
  ASSERT_TRUE(rig_.keys("1"));
  EXPECT_EQ(LocalCfg.Log_Switch, 4185u);
  EXPECT_EQ(le32(config_file(), 0x484), 4185u);
  const Frame on = rig_.frame();
  ASSERT_TRUE(rig_.keys("1"));
  EXPECT_EQ(LocalCfg.Log_Switch, 0u);
  EXPECT_EQ(le32(config_file(), 0x484), 0u);
  const Frame off = rig_.frame();
  ASSERT_TRUE(rig_.keys("2"));
  EXPECT_EQ(le32(config_file(), 0x488), 56153u);
  const Frame dbg_on = rig_.frame();
  ASSERT_TRUE(rig_.keys("2"));
  EXPECT_EQ(le32(config_file(), 0x488), 0u);
  const Frame dbg_off = rig_.frame();
  log_set_dbg_switch(0);
  rig_.stop();
  // The log box: green text when on, red when off (the test's long program path crosses it,
  // so its colours are counted; the debug box next to it is checked glyph by glyph).
  auto count = [](const Frame& f, uint16_t c) {
    int n = 0;
    for (int r = 120; r < 140; ++r)
      for (int col = 300; col < 470; ++col) n += f[r * LCD_WIDTH + col] == c;
    return n;
  };
  EXPECT_GT(count(on, kGreen), 40);
  EXPECT_EQ(count(on, kRed), 0);
  EXPECT_GT(count(off, kRed), 40);
  EXPECT_EQ(count(off, kGreen), 0);
  EXPECT_TRUE(frame_has_text(dbg_on, 143, 300, 4, 4, gb("2.dbg 开启"), box_style(kGreen)));
  EXPECT_TRUE(frame_has_text(dbg_off, 143, 300, 4, 4, gb("2.dbg 关闭"), box_style(kRed)));
}

TEST_F(SystemStatus, ScreenshotSwitch) {
  ASSERT_EQ(hw_lcm_init(), 0);
  open();
  EXPECT_EQ(get_screenshot_flag(), 0);
  ASSERT_TRUE(rig_.keys("5"));
  EXPECT_EQ(get_screenshot_flag(), 1);
  const Frame f = rig_.frame();
  // "@" saves the screen under the window's name while the switch is on.
  ASSERT_TRUE(rig_.keys("@"));
  EXPECT_TRUE(std::filesystem::exists("./screenshot/win_system_status.bin"));
  ASSERT_TRUE(rig_.keys("5"));
  EXPECT_EQ(get_screenshot_flag(), 0);
  std::filesystem::remove("./screenshot/win_system_status.bin");
  ASSERT_TRUE(rig_.keys("@"));
  EXPECT_FALSE(std::filesystem::exists("./screenshot/win_system_status.bin"));
  rig_.stop();
  lcd_device_close();
  EXPECT_TRUE(frame_has_text(f, 166, 300, 4, 4, gb("5.截图 开启"), box_style(kGreen)));
}

// The camera brightness goes to the video service as two sensor pairs in the video block.
TEST_F(SystemStatus, BrightnessLevelsAskTheCamera) {
  create_shared_memory();
  video_init();
  VIDEO_BLOCK_T* block = video_client_block();
  ASSERT_NE(block, nullptr);
  open();
  ASSERT_TRUE(rig_.keys("6"));
  EXPECT_EQ(system_status_level(), 0);
  EXPECT_EQ(std::vector<uint8_t>(block->param, block->param + 6),
            (std::vector<uint8_t>{1, 2, 0x24, 0x00, 0x25, 0x10}));
  const Frame zero = rig_.frame();
  block->param[0] = 0;  // the service took the request
  ASSERT_TRUE(rig_.keys("9"));
  EXPECT_EQ(system_status_level(), 7);
  EXPECT_EQ(std::vector<uint8_t>(block->param, block->param + 6),
            (std::vector<uint8_t>{1, 2, 0x24, 0x70, 0x25, 0x80}));
  const Frame seven = rig_.frame();
  // Still pending: refused, and the level stays what the camera has.
  ASSERT_TRUE(rig_.keys("6"));
  EXPECT_EQ(system_status_level(), 7);
  EXPECT_EQ(block->param[3], 0x70);
  rig_.stop();
  video_client_attach(nullptr);
  EXPECT_TRUE(frame_has_text(zero, 189, 300, 5, 4, gb("6.亮度:0"), box_style(kGreen)));
  EXPECT_TRUE(frame_has_text(seven, 189, 300, 5, 4, gb("亮度:7"), box_style(kGreen)));
}

// "4": the live microphone view with a 500 Hz tone; "*" stops it, the second "*" leaves.
TEST_F(SystemStatus, LiveMicrophoneView) {
  board_sim_audio_manual(true);
  ASSERT_EQ(board_sim_mic_tone(500, 0.5), 0);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  open();
  ASSERT_TRUE(rig_.keys("4"));
  // Blocks one by one, each drawn before the next is recorded.
  for (int i = 0; i < 6; ++i) {
    const int frames = rig_.frames_drawn();
    board_sim_audio_advance_ms(64);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rig_.frames_drawn() == frames && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_GT(rig_.frames_drawn(), frames);
  }
  // Ticks do not redraw the form over the view.
  const int before = rig_.frames_drawn();
  ASSERT_TRUE(rig_.ticks(3));
  EXPECT_EQ(rig_.frames_drawn(), before);
  const Frame view = rig_.frame();
  rig_.save_png("win_system_status_live_view");
  SPECTRUM_FRAME_T sf{};
  spectrum_last_frame(&sf);
  // 500 Hz stands at bar 8 (62.5 Hz a bar), columns 69-74, half way from "0" to "1k".
  EXPECT_EQ(sf.height[8], 100);
  for (int col = 69; col <= 74; ++col) EXPECT_EQ(view[60 * LCD_WIDTH + col], kGreen) << col;
  EXPECT_NE(view[60 * LCD_WIDTH + 68], kGreen);
  EXPECT_NE(view[60 * LCD_WIDTH + 75], kGreen);
  // "*" stops the recorder at its next block; the screen stays.
  ASSERT_TRUE(rig_.keys("*"));
  board_sim_audio_advance_ms(64);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (system_status_view_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_FALSE(system_status_view_running()) << "the recorder did not end at its next block";
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_STREQ(rig_.window_name(), "win_system_status");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  rig_.stop();
  Close_AudioRec_Device();
  board_sim_audio_manual(false);
}

// Leaving by a window switch while the view runs: the recorder is stopped and joined first,
// even while it waits for a microphone that delivers nothing (the sound clock stands still).
TEST_F(SystemStatus, LeavingDuringTheViewJoinsTheRecorder) {
  board_sim_audio_manual(true);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  open();
  ASSERT_TRUE(rig_.keys("4"));
  // Two blocks taken, each before the clock moves on; the third read waits.
  for (int i = 0; i < 2; ++i) {
    const uint64_t before = board_sim_audio_state().recorded;
    board_sim_audio_advance_ms(64);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (board_sim_audio_state().recorded == before && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_GT(board_sim_audio_state().recorded, before);
  }
  ASSERT_TRUE(system_status_view_running());
  goto_window(win_windows().home);
  const bool left = rig_.sync();
  EXPECT_TRUE(left) << "the switch waits for the recorder";
  if (!left) {
    // Samples for a recorder that did not end, so that the program can go on.
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done.load()) {
        board_sim_audio_advance_ms(16);
        std::this_thread::yield();
      }
    });
    rig_.sync();
    done = true;
    clock.join();
  }
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_FALSE(system_status_view_running());
  rig_.stop();
  Close_AudioRec_Device();
  board_sim_audio_manual(false);
}

TEST_F(SystemStatus, ThreadListFillsTwoColumns) {
  thread_list_init();
  // The window thread registers itself as the fifteenth.
  while (thread_info_count() < 14)
    thread_info_add(1000 + int(thread_info_count()), 1, ("t" + std::to_string(thread_info_count())).c_str());
  open();
  ASSERT_TRUE(rig_.keys("s"));
  ASSERT_STREQ(rig_.window_name(), "win_system_status_v2");
  ASSERT_TRUE(rig_.ticks(1));
  const Frame f = rig_.frame();
  rig_.save_png("win_system_status_v2");
  std::vector<std::string> lines;
  thread_info_for_each(
      +[](const thread_info* t, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(std::to_string(t->pid) + " " +
                                                               std::to_string(t->ppid) + " " + t->name);
      },
      &lines);
  ASSERT_TRUE(rig_.keys("w"));
  EXPECT_STREQ(rig_.window_name(), "win_system_status");
  rig_.stop();
  ASSERT_EQ(lines.size(), 15u);
  const FONT_ATTR_T style{FONT_16, kWhite, LCD_COLOR_KEY, 1};
  for (size_t i = 0; i < 15; ++i) {
    const int row = i < 13 ? 25 + 18 * int(i) : 25 + 18 * int(i - 13);
    const int col = i < 13 ? 5 : 240;
    EXPECT_TRUE(frame_has_text(f, row, col, 0, 0, lines[i], style)) << lines[i];
  }
  EXPECT_TRUE(frame_has_text(f, 61, 240, 0, 0, "boot cnt:" + std::to_string(LocalCfg.Boot_Count), style));
  EXPECT_TRUE(frame_has_text(f, 88, 240, 0, 0, gb("开门键:未按下"), style));
  EXPECT_TRUE(frame_has_text(f, 106, 240, 0, 0, gb("门状态:关"), style));
  EXPECT_TRUE(frame_has_text(f, 124, 240, 0, 0, gb("继电器:关门"), style));
}

// The door line says what the contact says: "关" while the door is closed, "开" while it is
// open, read as the lock reads the simulated contact; the exit button's line beside it.
TEST_F(SystemStatus, DoorLineShowsTheDoorAsItIs) {
  const struct {
    bool open, pressed;
    const char *door, *button, *not_door;
  } cases[] = {{false, false, "门状态:关", "开门键:未按下", "门状态:开"},
               {true, false, "门状态:开", "开门键:未按下", "门状态:关"},
               {true, true, "门状态:开", "开门键:已按下", "门状态:关"},
               {false, true, "门状态:关", "开门键:已按下", "门状态:开"}};
  open();
  ASSERT_TRUE(rig_.keys("s"));
  ASSERT_STREQ(rig_.window_name(), "win_system_status_v2");
  const FONT_ATTR_T style{FONT_16, kWhite, LCD_COLOR_KEY, 1};
  for (const auto& c : cases) {
    door(c.open, c.pressed);
    ASSERT_TRUE(rig_.ticks(1));
    const Frame f = rig_.frame();
    // Wherever the thread list leaves the block (the threads registered so far decide).
    EXPECT_TRUE(frame_has_text(f, 25, 5, 230, 235, gb(c.button), style)) << c.door;
    EXPECT_TRUE(frame_has_text(f, 25, 5, 230, 235, gb(c.door), style)) << c.door;
    EXPECT_FALSE(frame_has_text(f, 25, 5, 230, 235, gb(c.not_door), style)) << c.door;
  }
  rig_.save_png("win_system_status_v2_door");
  ASSERT_TRUE(rig_.keys("*"));
  rig_.stop();
}

// A long thread list never pushes the boot counter and the input/output lines off the
// screen: the list ends with a line counting the threads left out.
TEST_F(SystemStatus, LongThreadListKeepsTheInputOutputLinesOnTheScreen) {
  thread_list_init();
  while (thread_info_count() < 24)
    thread_info_add(1000 + int(thread_info_count()), 1, ("t" + std::to_string(thread_info_count())).c_str());
  open();
  ASSERT_TRUE(rig_.keys("s"));
  ASSERT_STREQ(rig_.window_name(), "win_system_status_v2");
  ASSERT_EQ(thread_info_count(), 25u);
  ASSERT_TRUE(rig_.ticks(1));
  const Frame f = rig_.frame();
  rig_.save_png("win_system_status_v2_25_threads");
  EXPECT_TRUE(layout_problems(this_form).empty()) << join(layout_problems(this_form));
  ASSERT_TRUE(rig_.keys("w"));
  rig_.stop();
  const FONT_ATTR_T style{FONT_16, kWhite, LCD_COLOR_KEY, 1};
  EXPECT_TRUE(frame_has_text(f, 133, 240, 0, 0, "... +6", style));
  EXPECT_TRUE(frame_has_text(f, 151, 240, 0, 0, "boot cnt:" + std::to_string(LocalCfg.Boot_Count), style));
  const char* io[] = {"开门键:未按下", "门状态:关", "继电器:关门", "按键灯:关", "补光灯:关"};
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(frame_has_text(f, 178 + 18 * i, 240, 0, 0, gb(io[i]), style)) << i;
}

TEST_F(SystemStatus, DebugVariablesListHelloOnEveryVisit) {
  open();
  for (int visit = 0; visit < 2; ++visit) {
    ASSERT_TRUE(rig_.keys("s2"));
    ASSERT_STREQ(rig_.window_name(), "win_ias");
    EXPECT_EQ(ias_count(), 1u);
    ASSERT_NE(ias_get(0), nullptr);
    EXPECT_STREQ(ias_get(0)->name, "hello");
    // "#" sets the value through the entry, never through its address (there is none).
    ASSERT_TRUE(rig_.keys("#"));
    if (visit == 0) rig_.save_png("win_ias");
    const Frame f = rig_.frame();
    ASSERT_TRUE(rig_.keys("*"));
    EXPECT_STREQ(rig_.window_name(), "win_system_status_v2");
    EXPECT_EQ(ias_count(), 0u);
    ASSERT_TRUE(rig_.keys("s"));
    ASSERT_STREQ(rig_.window_name(), "win_system_status");
    if (visit == 1) {
      rig_.stop();
      const FONT_ATTR_T white{FONT_16, kWhite, LCD_COLOR_KEY, 1};
      EXPECT_TRUE(frame_has_text(f, 40, 0, 6, 10, "hello", white));
      EXPECT_TRUE(frame_has_text(f, 40, 194, 16, 10, "hello", white));
      EXPECT_TRUE(frame_has_text(f, 72, 194, 16, 10, gb("大小:1 byte"), white));
      EXPECT_TRUE(frame_has_text(f, 104, 194, 16, 10, gb("时长:0 秒"), white));
      EXPECT_TRUE(frame_has_text(f, 136, 194, 16, 10, "Hex:0", white));
    }
  }
}

// Opening prints every live object counter of the toolkit and runtime, in order. Between two
// openings the test keeps objects of every kind alive, a different number of each, so each
// printed figure must grow by its own kind's number: a counter left out, swapped with another
// or read from the wrong kind shows.
constexpr const char* kCounterNames[] = {"form_count",    "label_count",      "list_count",
                                         "listview_count", "messagebox_count", "msg_count",
                                         "stack_count",   "textbox_count",    "mem_card_count",
                                         "database_count"};
constexpr size_t kCounters = std::size(kCounterNames);

// The same counters as the test reads them, in the same order.
std::vector<int> live_counters() {
  return {form_count.load(),      label_count.load(),     qv_list_live_count(),
          listview_count.load(),  messagebox_count.load(), qv_msg_live_count(),
          stack_live_count(),     textbox_count.load(),   card_live_count(),
          db_open_count()};
}

// The figures printed when the service screen opens. The window is opened from the test with
// the window thread held, so that the test posts nothing while the figures are taken.
std::vector<int> opening_counters(ScreenRig& rig) {
  std::vector<int> values;
  log_set_dbg_switch(kDbgSwitchOn);
  ::testing::internal::CaptureStdout();
  rig.hold();
  goto_window_by_name("win_system_status");
  const bool settled = rig.release_and_wait();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log_set_dbg_switch(0);
  EXPECT_TRUE(settled);
  EXPECT_STREQ(rig.window_name(), "win_system_status");
  size_t at = out.find("--------------static----------------\r\n");
  EXPECT_NE(at, std::string::npos) << out;
  for (const char* name : kCounterNames) {
    const std::string head = std::string(name) + ":\t";
    at = at == std::string::npos ? at : out.find(head, at);
    const size_t end = at == std::string::npos ? at : out.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << name << " missing or out of order:\n" << out;
      return {};
    }
    const std::string value = out.substr(at + head.size(), end - at - head.size());
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << name << ": " << value;
    values.push_back(std::atoi(value.c_str()));
    at = end;
  }
  EXPECT_EQ(out.find("------------------------------------\r\n", at), at + 2) << out;
  return values;
}

TEST_F(SystemStatus, OpeningPrintsTheTenLiveCounters) {
  rig_.start();
  const std::vector<int> before = opening_counters(rig_);
  ASSERT_EQ(before.size(), kCounters);
  ASSERT_TRUE(rig_.keys("*"));

  const std::vector<int> unmade = live_counters();
  const std::string db_path = rig_.working() + "/counters.db";
  std::vector<FORM_T*> forms;
  std::vector<LABEL_T*> labels;
  std::vector<qv_list*> lists;
  std::vector<LISTVIEW_T*> listviews;
  std::vector<MESSAGEBOX_T*> boxes;
  std::vector<qv_msg*> msgs;
  std::vector<qv_stack*> stacks;
  std::vector<TEXTBOX_T*> textboxes;
  std::vector<CARD_T*> cards;
  std::vector<DB_T*> dbs;
  const FONT_ATTR_T style{FONT_16, kWhite, LCD_COLOR_KEY, 1};
  for (int i = 0; i < 1; ++i) forms.push_back(form_new("./Resources/img/background.bin"));
  for (int i = 0; i < 2; ++i) labels.push_back(label_new("x", 0, 0, &style));
  for (int i = 0; i < 3; ++i) lists.push_back(qv_list_new());
  for (int i = 0; i < 4; ++i) listviews.push_back(listview_new("counted"));
  for (int i = 0; i < 5; ++i) boxes.push_back(messagebox_new("t", "x", 3));
  for (int i = 0; i < 6; ++i) msgs.push_back(qv_msg_init(0, nullptr, 0));
  for (int i = 0; i < 7; ++i) stacks.push_back(stack_new());
  for (int i = 0; i < 8; ++i) textboxes.push_back(textbox_new(0, 0, 10, 10));
  for (int i = 0; i < 9; ++i) cards.push_back(card_new(1000 + i, 1, 0, 1, 0));
  for (int i = 0; i < 10; ++i) {
    dbs.push_back(db_new());
    if (dbs.back()) {
      EXPECT_EQ(db_open(dbs.back(), db_path.c_str()), 0);
    }
  }
  const auto made = [](const auto& v) {
    return std::all_of(v.begin(), v.end(), [](const auto* p) { return p != nullptr; });
  };
  EXPECT_TRUE(made(forms) && made(labels) && made(lists) && made(listviews) && made(boxes) &&
              made(msgs) && made(stacks) && made(textboxes) && made(cards) && made(dbs));

  // Objects hold objects of other kinds (a box its labels, a form its list): the growth of
  // each kind is what the test reads, and it differs from kind to kind.
  const std::vector<int> made_now = live_counters();
  std::vector<int> grown(kCounters);
  for (size_t i = 0; i < kCounters; ++i) grown[i] = made_now[i] - unmade[i];
  for (size_t i = 0; i < kCounters; ++i) {
    EXPECT_GT(grown[i], 0) << kCounterNames[i];
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(grown[i], grown[j]) << kCounterNames[i] << " and " << kCounterNames[j];
  }

  const std::vector<int> after = opening_counters(rig_);

  for (auto* p : forms) form_delete(p);
  for (auto* p : labels) label_delete(p);
  for (auto* p : lists) qv_list_delete(p);
  for (auto* p : listviews) listview_delete(p);
  for (auto* p : boxes) messagebox_delete(p);
  for (auto* p : msgs) qv_msg_delete(p);
  for (auto* p : stacks) stack_delete(p);
  for (auto* p : textboxes) textbox_delete(p);
  for (auto* p : cards) card_delete(p);
  for (auto* p : dbs) db_delete(p);
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");

  ASSERT_EQ(after.size(), kCounters);
  for (size_t i = 0; i < kCounters; ++i)
    EXPECT_EQ(after[i] - before[i], grown[i]) << kCounterNames[i];
}

}  // namespace
