// win_system_status: run-time figures of the station, the switches for logging, debug
// output, screenshots and the camera brightness, and the live microphone view.
#include "menugui/win_system_status.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "access/card.h"
#include "access/db.h"
#include "board/board.h"
#include "gui/font.h"
#include "gui/form.h"
#include "gui/label.h"
#include "gui/lcd.h"
#include "gui/listview.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "media/video_client.h"
#include "menugui/loop_test.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"
#include "runtime/qv_msg.h"
#include "runtime/qv_stack.h"
#include "runtime/system_state.h"
#include "runtime/systime.h"

namespace {

constexpr const char* kName = "win_system_status";
constexpr const char* kBackground = "./Resources/img/background.bin";
// RGB565 colours.
constexpr uint16_t kGreen = 0x07E0, kRed = 0xF800, kWhite = 0xFFFF;
// Used as the label background behind the right-hand boxes and left labels.
constexpr uint16_t kClear = LCD_COLOR_KEY;
// The brightness level stays within 0..kLevelMax and wraps at both ends.
constexpr uint8_t kLevelMax = 7;
// The two sensor registers that system_status_sensor_pairs pairs with a level.
constexpr uint8_t kRegA = 0x24, kRegB = 0x25;

// Outlive a visit; the screenshot switch is read by form_on_key on the window thread.
std::atomic<uint8_t> g_shot{0};
// The level starts at kLevelMax, and system_status_reset returns it there.
std::atomic<uint8_t> g_level{kLevelMax};

// These hold the current visit's form and widgets; free_screen sets them all back to null.
FORM_T* g_form = nullptr;
TTT_T* g_ttt = nullptr;
LABEL_T* g_uptime = nullptr;
LABEL_T* g_ram = nullptr;
LABEL_T* g_procs = nullptr;
TEXTBOX_T* g_log = nullptr;
TEXTBOX_T* g_dbg = nullptr;
TEXTBOX_T* g_shot_box = nullptr;
TEXTBOX_T* g_level_box = nullptr;

// The live view counts as running while the recorder exists and is not idle. Tick refreshes and
// redraws are held back for that time.
bool loop_running() { return g_ttt != nullptr && ttt_state(g_ttt) != TTT_IDLE; }

// Adds a box in the right column, columns 300..470, with white box colour and the given text
// colour; returns null when there is no form.
TEXTBOX_T* right_box(int top, int bottom, const std::string& text, uint16_t colour) {
  TEXTBOX_T* t = menugui_add_textbox(g_form, top, 300, bottom, 470, 4, 0, 0, nullptr);
  if (t == nullptr) return nullptr;
  t->color = kWhite;
  t->label->style.fg = colour;
  t->label->style.bg = kClear;
  t->label->style.spacing = 1;
  textbox_settext(t, text.c_str());
  return t;
}

// Only the text colour and text change; a null box is ignored.
void set_box(TEXTBOX_T* t, const std::string& text, uint16_t colour) {
  if (t == nullptr) return;
  t->label->style.fg = colour;
  textbox_settext(t, text.c_str());
}

// Returns null without a form; otherwise the label is added to g_form.
LABEL_T* add_label(int row, int col, const std::string& text, uint16_t fg, uint16_t bg,
                   int spacing) {
  if (g_form == nullptr) return nullptr;
  const FONT_ATTR_T style{0, fg, bg, static_cast<uint16_t>(spacing)};
  LABEL_T* l = label_new(text.c_str(), row, col, &style);
  if (l) g_form->add_res(g_form, l);
  return l;
}

// Left-column labels start at column 5 with spacing 2.
LABEL_T* left_label(int row, const std::string& text) { return add_label(row, 5, text, kWhite, kClear, 2); }

// Where the left column's lines must end: before the right-hand boxes (column 300) and the
// soft keys (310) on the rows they share, else on the panel. The board's own figures fit as
// they stand; a PC's larger memory, a long program path or kernel text would run on under the
// boxes or off the panel.
constexpr int kBeforeBoxes = 296;
constexpr int kPanelEnd = LCD_WIDTH - 2;

// Sets prefix and value (plain ASCII) as the label's text so that it ends before right: the
// spacing narrows first when narrow is set, then the value is cut, ".." standing for what is
// left out (the value's start when keep_end is set: a path's last folders tell most).
void set_fitted(LABEL_T* l, const std::string& prefix, const std::string& value, int right,
                bool keep_end, bool narrow) {
  // Example: prefix "RAM:" with a value that is too wide. With narrow set, the spacing first drops
  // toward 0. Characters are then removed from the end, giving "RAM:Total 2048 k|Fr.." and so on.
  // Because fits() measures the text with ".." included, the marker is counted. If the value runs
  // out, the result is the prefix plus "..", even if that is still too wide.
  if (l == nullptr) return;
  auto fits = [&](const std::string& t) {
    return l->col + lcd_text_width(t.c_str(), &l->style) <= right;
  };
  std::string text = prefix + value;
  while (narrow && !fits(text) && l->style.spacing > 0) --l->style.spacing;
  std::string v = value;
  while (!v.empty() && !fits(text)) {
    if (keep_end)
      v.erase(0, 1);
    else
      v.pop_back();
    text = keep_end ? prefix + ".." + v : prefix + v + "..";
  }
  label_set_text(l, text.c_str());
}

// Any value other than the "on" constant counts as off.
bool log_on() { return LocalCfg.Log_Switch == kLogSwitchOn; }
bool dbg_on() { return LocalCfg.Dbg_Switch == kDbgSwitchOn; }

// Green when on, red when off; the same holds for show_dbg and show_shot.
void show_log() {
  set_box(g_log, menugui_gb(log_on() ? "1.log 开启" : "1.log 关闭"), log_on() ? kGreen : kRed);
}
void show_dbg() {
  set_box(g_dbg, menugui_gb(dbg_on() ? "2.dbg 开启" : "2.dbg 关闭"), dbg_on() ? kGreen : kRed);
}
void show_shot() {
  const bool on = g_shot.load() == 1;
  set_box(g_shot_box, menugui_gb(on ? "5.截图 开启" : "5.截图 关闭"), on ? kGreen : kRed);
}

}  // namespace

void system_status_print_counters() {
  debug_printf("--------------static----------------\r\n");
  const struct {
    const char* name;
    int value;
  } counters[] = {{"form_count", form_count.load()},
                  {"label_count", label_count.load()},
                  {"list_count", qv_list_live_count()},
                  {"listview_count", listview_count.load()},
                  {"messagebox_count", messagebox_count.load()},
                  {"msg_count", qv_msg_live_count()},
                  {"stack_count", stack_live_count()},
                  {"textbox_count", textbox_count.load()},
                  {"mem_card_count", card_live_count()},
                  {"database_count", db_open_count()}};
  for (const auto& c : counters) debug_printf("%s:\t%d\r\n", c.name, c.value);
  debug_printf("------------------------------------\r\n");
  mem_list_show();
  mem_show_stats();
}

namespace {

// If board_sysinfo fails, all three figures keep their previous text.
void refresh_figures() {
  BOARD_SYSINFO_T si{};
  if (board_sysinfo(&si) != 0) return;
  char text[128];
  system_status_uptime_text(si.uptime, text, sizeof text);
  if (g_uptime) label_set_text(g_uptime, text);
  // ">> 10" gives kilobytes: 2097152 bytes shows as 2048 k.
  std::snprintf(text, sizeof text, "Total %ld k|Free %ld k|Buff %ld k",
                static_cast<long>(si.totalram >> 10), static_cast<long>(si.freeram >> 10),
                static_cast<long>(si.bufferram >> 10));
  // The RAM line may run to the panel's end and may narrow its spacing first.
  set_fitted(g_ram, "RAM:", text, kPanelEnd, false, true);
  if (g_procs)
    label_set_text(g_procs, menugui_gbf("进程数量:%d     亮度:%d    loads:%d", static_cast<int>(si.procs),
                                        video_get_light_level(), static_cast<int>(si.load1))
                                .c_str());
}

// The level steps and the request to the camera; a refused request keeps the level the
// camera really has, so the screen never shows a brightness that was not set.
void step_level(int delta, const char* prefix) {
  const uint8_t old = g_level.load();
  // Steps by one and wraps: up from 7 gives 0, and down from 0 gives 7.
  const uint8_t level = delta > 0 ? (old >= kLevelMax ? 0 : old + 1) : (old == 0 ? kLevelMax : old - 1);
  uint8_t pairs[4];
  system_status_sensor_pairs(level, pairs);
  // The 2 is the number of register pairs in pairs.
  const int rc = video_set_sensor_regs(2, pairs);
  if (rc == 0) {
    g_level.store(level);
  } else {
    syslog_printf("system_status: camera brightness %d refused (%d), stays %d\r\n", level, rc, old);
  }
  // The box shows the stored level, so after a refusal it still shows the level the camera kept.
  set_box(g_level_box, menugui_gbf("%s亮度:%d", prefix, g_level.load()), kGreen);
}

void free_screen(void*, void*, void*) {
  // The recorder draws the view itself: it ends before anything it might touch goes.
  ttt_delete(g_ttt);
  g_ttt = nullptr;
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  // Cleared so that set_box, set_fitted and refresh_figures see null rather than freed widgets.
  g_uptime = g_ram = g_procs = nullptr;
  g_log = g_dbg = g_shot_box = g_level_box = nullptr;
}

void build_form() {
  g_form = form_new(kBackground);
  this_form = g_form;
  if (g_form == nullptr) return;
  char addr[32] = "";
  const char* step = nullptr;
  // Without an IPv4 address, the failing step is printed and the box stays empty.
  if (board_if_ipv4("eth0", addr, sizeof addr, &step) != 0) {
    if (step) std::printf("%s\r\n", step);
    right_box(2, 22, "", kRed);
  } else {
    right_box(2, 22, std::string("eth0: ") + addr, kRed);
  }
  std::string code = "test code:";
  char secret[32] = "";
  const SCREEN_HOOKS_T h = screen_hooks();
  // Only the code's length appears, as asterisks, and the buffer is zeroed afterwards.
  if (h.test_code_get && h.test_code_get(secret, sizeof secret) == 0)
    code.append(std::strlen(secret), '*');
  std::memset(secret, 0, sizeof secret);
  right_box(42, 62, code, kRed);
  g_log = right_box(120, 140, "", kRed);
  g_dbg = right_box(143, 163, "", kRed);
  g_shot_box = right_box(166, 186, "", kRed);
  g_level_box = right_box(189, 211, menugui_gbf("6.亮度:%d", g_level.load()), kGreen);
  show_log();
  show_dbg();
  show_shot();

  g_uptime = left_label(5, menugui_gb("启动时间:"));
  g_ram = left_label(27, menugui_gb("空闲内存:"));
  // The size is read once and shown both in bytes and in kB.
  const uint32_t size = mem_live_size();
  left_label(49, menugui_gbf("未释放内存块:  %d 个", static_cast<int>(mem_live_blocks())));
  left_label(71, menugui_gbf("未释放内存大小:%d bytes   (%d kB)", static_cast<int>(size),
                             static_cast<int>(size / 1024)));
  g_procs = left_label(93, menugui_gb("进程数量:"));
  const std::string exe = board_program_path();
  // The path is split at the last slash: "/usr/bin/app" gives dir "/usr/bin/" and file "app"; with
  // no slash, dir is empty and the whole path is the file.
  const size_t slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : exe.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? exe : exe.substr(slash + 1);
  // keep_end is set for the directory, so a cut drops its start and keeps the last folders.
  set_fitted(left_label(115, ""), menugui_gb("进程路径:"), dir + " ", kBeforeBoxes, true, false);
  set_fitted(left_label(137, ""), menugui_gb("进程名称:"), file + " ", kBeforeBoxes, false, false);
  const auto ip = localcfg_get(&LocalCfg_T::IP_Addr);
  left_label(159, menugui_gbf("本机IP  : %d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]));
  const auto mac = localcfg_get(&LocalCfg_T::Mac_Addr);
  left_label(181, menugui_gbf("本机MAC : %02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                              mac[3], mac[4], mac[5]));
  // A watchdog state of 1 shows as on; any other value shows as off.
  left_label(203, menugui_gbf("看门狗状态 :  %s", system_state.watchdog.load() == 1 ? "开启" : "关闭"));
  char kernel[128] = "";
  get_kernel_version(kernel, sizeof kernel);
  set_fitted(add_label(235, 5, "", kWhite, kRed, 0), "kernel:", kernel, kBeforeBoxes, false,
             false);
  // Row 256: a 16-row line from 257 would end one row below the panel.
  add_label(256, 5, std::string("version:") + __DATE__ + ", " + __TIME__, kWhite, kRed, 0);

  TEXTBOX_T* empty = menugui_add_textbox(g_form, 200, 280, 230, 350, 1, 9, 0, nullptr);
  (void)empty;
  // Captions for the soft keys at columns 310 and 411, the area kBeforeBoxes keeps the left lines
  // clear of.
  menugui_add_text_id(g_form, 236, 310, 271, 378, 1, FONT_PHRASE_24, 1, 287);
  menugui_add_text_id(g_form, 236, 411, 271, 471, 1, FONT_PHRASE_24, 1, 286);
}

// The idle timeout stays off until status_on_destroy. The recorder exists before the form, and the
// figures are filled in before the first show.
int status_on_create(const WINDOW_T*) {
  idle_timeout_off.store(1);
  g_ttt = ttt_new(TTT_SERVICE);
  system_status_print_counters();
  build_form();
  destructor_register(kName, nullptr, nullptr, free_screen);
  refresh_figures();
  if (g_form) form_show(g_form);
  return 0;
}

void redraw() {
  if (!loop_running() && this_form) form_show(this_form);
}

int status_on_run(qv_msg* message) {
  // Keys reach the form first, and that is where the screenshot switch is read.
  if (message->type == MSG_KEY && this_form) form_on_key(this_form, message);
  switch (message->type) {
    case MSG_TICK:
      // The live view owns the screen while it runs.
      if (!loop_running()) {
        refresh_figures();
        redraw();
      }
      return 0;
    case MSG_CARD:
      // Cards are answered only with the deny sound.
      Start_PlayAudioFile(kDenyFile, 0, 2, 8000);
      return 0;
    case MSG_KEY: break;
    default: return 0;
  }
  switch (menugui_key(message)) {
    case '$':
      if (board_drop_caches() != 0) syslog_printf("system_status: drop caches failed\r\n");
      break;
    case '*':
      // While the live view runs, '*' only asks the recorder to stop; a second press leaves.
      if (loop_running()) {
        g_ttt->stop.store(1);
        return 0;
      }
      win_leave_to(win_windows().home);
      break;
    case '1':
      {
        // The switch is flipped and passed to the logger under the config lock; the file is saved
        // after the lock's scope ends.
        auto lk = localcfg_lock();
        LocalCfg.Log_Switch = log_on() ? 0 : kLogSwitchOn;
        log_set_log_switch(LocalCfg.Log_Switch);
      }
      show_log();
      Save_CfgFile();
      break;
    case '2':
      {
        auto lk = localcfg_lock();
        LocalCfg.Dbg_Switch = dbg_on() ? 0 : kDbgSwitchOn;
        log_set_dbg_switch(LocalCfg.Dbg_Switch);
      }
      show_dbg();
      Save_CfgFile();
      break;
    case '4':
      // '4' starts the recorder through its record callback, which runs the live view.
      if (g_ttt) g_ttt->record(g_ttt);
      break;
    case '5':
      g_shot.store(g_shot.load() ? 0 : 1);
      show_shot();
      break;
    // '6' redraws the box with its "6." prefix, while '9' redraws it without one.
    case '6': step_level(+1, "6."); break;
    case '9': step_level(-1, ""); break;
    // Like '*', 's' first stops a running view; otherwise it opens the second status window.
    case 's':
      if (loop_running()) {
        g_ttt->stop.store(1);
        return 0;
      }
      goto_window_by_name("win_system_status_v2");
      break;
    default: break;
  }
  // Every handled key ends in a redraw, unless the live view is running.
  redraw();
  return 0;
}

const WINDOW_T* status_on_destroy() {
  // Turns the idle timeout back on, matching status_on_create.
  idle_timeout_off.store(0);
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_system_status = {kName, status_on_create, status_on_run, status_on_destroy};

int get_screenshot_flag() { return g_shot.load(); }

uint8_t system_status_level() { return g_level.load(); }

// Example: level 3 gives {0x24, 0x30, 0x25, 0x40}, and level 7 gives {0x24, 0x70, 0x25, 0x80}.
void system_status_sensor_pairs(uint8_t level, uint8_t out[4]) {
  out[0] = kRegA;
  out[1] = static_cast<uint8_t>(level << 4);
  out[2] = kRegB;
  out[3] = static_cast<uint8_t>((level + 1) << 4);
}

// Example: 90061 s gives days 1 and r 3661, so hours 1, minutes 61 − 60 = 1 and seconds 1, i.e.
// "1天 01时01分01秒". Output longer than size is cut off by snprintf.
void system_status_uptime_text(long u, char* out, unsigned size) {
  const long days = u / 86400, r = u % 86400, hours = r / 3600;
  const long minutes = r / 60 - 60 * hours, seconds = r % 60;
  const std::string t = menugui_gbf("启动时间:%ld天 %02ld时%02ld分%02ld秒", days, hours, minutes, seconds);
  std::snprintf(out, size, "%s", t.c_str());
}

// Both switches go back to their starting values: screenshot off, level kLevelMax.
void system_status_reset() {
  g_shot.store(0);
  g_level.store(kLevelMax);
}

bool system_status_view_running() { return loop_running(); }
