// win_system_status_v2: the registered threads, the boot counter and the input/output
// states of the door.
#include <cstdio>
#include <string>
#include <vector>

#include "gui/form.h"
#include "gui/label.h"
#include "gui/lcd.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_system_status.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/thread_info.h"

namespace {

constexpr const char* kName = "win_system_status_v2";
constexpr const char* kBackground = "./Resources/img/background.bin";
constexpr uint16_t kWhite = 0xFFFF, kRed = 0xF800;
constexpr int kFirstRow = 25, kRowStep = 18, kLastRow = 251, kSecondColumn = 240;

FORM_T* g_form = nullptr;
LABEL_T* g_io[5] = {};

LABEL_T* add_label(int row, int col, const std::string& text, uint16_t bg, int spacing) {
  if (g_form == nullptr) return nullptr;
  const FONT_ATTR_T style{0, kWhite, bg, static_cast<uint16_t>(spacing)};
  LABEL_T* l = label_new(text.c_str(), row, col, &style);
  if (l) g_form->add_res(g_form, l);
  return l;
}

std::string io_text(int line) {
  switch (line) {
    case 0: return menugui_gbf("开门键:%s", Local.Exit_Button.load() == 1 ? "未按下" : "已按下");
    // The word holds 1 while the door is closed (the lock keeps it from the contact).
    case 1: return menugui_gbf("门状态:%s", Local.Door_Closed.load() == 1 ? "关" : "开");
    case 2: return menugui_gbf("继电器:%s", Local.Relay_State.load() == 1 ? "开门" : "关门");
    case 3: return menugui_gbf("按键灯:%s", Local.Keypad_Light.load() == 1 ? "开" : "关");
    default: return menugui_gbf("补光灯:%s", Local.Camera_Light.load() == 1 ? "开" : "关");
  }
}

struct Place {
  int row = kFirstRow;
  int col = 5;
};

// Collected under the registry's lock, drawn after it: the labels allocate.
void list_thread(const thread_info* info, void* ctx) {
  char text[80];
  std::snprintf(text, sizeof text, "%d %d %s", static_cast<int>(info->pid),
                static_cast<int>(info->ppid), info->name);
  static_cast<std::vector<std::string>*>(ctx)->push_back(text);
}

// The boot counter and the five input/output lines below it must stay on the screen: the
// block starts no lower than this row.
constexpr int kIoGap = 27, kLabelHeight = 16;
constexpr int kBlockLastRow = LCD_HEIGHT - kLabelHeight - kIoGap - 4 * kRowStep;

// The thread list in two columns, then where the boot counter goes. A list longer than the
// room above that block ends with a line that counts the threads left out.
Place place_threads(const std::vector<std::string>& threads) {
  Place at;
  const size_t n = threads.size();
  for (size_t i = 0; i < n; ++i) {
    if (at.row > kLastRow) {
      at.row = kFirstRow;
      at.col = kSecondColumn;
    }
    // In the second column a line must leave room for the block under it; when the line
    // after this one would not, this one counts the rest instead.
    if (at.col == kSecondColumn && i + 1 < n && at.row + 2 * kRowStep > kBlockLastRow) {
      char more[32];
      std::snprintf(more, sizeof more, "... +%d", static_cast<int>(n - i));
      add_label(at.row, at.col, more, LCD_COLOR_KEY, 1);
      at.row += kRowStep;
      break;
    }
    add_label(at.row, at.col, threads[i], LCD_COLOR_KEY, 1);
    at.row += kRowStep;
  }
  if (at.row > kBlockLastRow && at.col != kSecondColumn) {
    at.row = kFirstRow;
    at.col = kSecondColumn;
  }
  return at;
}

void free_screen(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  for (LABEL_T*& l : g_io) l = nullptr;
}

int v2_on_create(const WINDOW_T*) {
  idle_timeout_off.store(1);
  g_form = form_new(kBackground);
  this_form = g_form;
  if (g_form) {
    char head[128];
    std::snprintf(head, sizeof head, "PID   PPID  NAME  (Total:%d)   main: pid=%d, ppid=%d  ",
                  static_cast<int>(thread_info_count()), static_cast<int>(Local.Main_Pid.load()),
                  static_cast<int>(Local.Main_PPid.load()));
    add_label(5, 5, head, kRed, 0);
    std::vector<std::string> threads;
    thread_info_for_each(list_thread, &threads);
    const Place block = place_threads(threads);
    char boot[32];
    std::snprintf(boot, sizeof boot, "boot cnt:%d", static_cast<int>(LocalCfg.Boot_Count));
    add_label(block.row, block.col, boot, LCD_COLOR_KEY, 1);
    int row = block.row + kIoGap;
    for (int i = 0; i < 5; ++i, row += kRowStep)
      g_io[i] = add_label(row, block.col, io_text(i), LCD_COLOR_KEY, 1);
  }
  destructor_register(kName, nullptr, nullptr, free_screen);
  if (g_form) form_show(g_form);
  return 0;
}

int v2_on_run(qv_msg* message) {
  if (message->type == MSG_KEY && this_form) form_on_key(this_form, message);
  if (message->type == MSG_TICK) {
    for (int i = 0; i < 5; ++i)
      if (g_io[i]) label_set_text(g_io[i], io_text(i).c_str());
    if (this_form) form_show(this_form);
    return 0;
  }
  if (message->type != MSG_KEY) return 0;
  switch (menugui_key(message)) {
    case '1': {
      const SCREEN_HOOKS_T h = screen_hooks();
      if (h.udp_hello_broadcast)
        h.udp_hello_broadcast();
      else
        syslog_printf("system_status_v2: key 1, no hello broadcast in this station\r\n");
      break;
    }
    case '2': goto_window_by_name("win_ias"); break;
    case '*':
    case 's':
    case 'w': win_leave_to(menugui_window("win_system_status")); break;
    default: break;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* v2_on_destroy() {
  idle_timeout_off.store(0);
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_system_status_v2 = {kName, v2_on_create, v2_on_run, v2_on_destroy};
