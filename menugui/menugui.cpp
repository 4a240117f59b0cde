// Window directory, installation in the window manager, and the screens' hooks.
#include "menugui/menugui.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "menugui/win_call.h"
#include "menugui/win_dialing.h"
#include "menugui/win_language.h"
#include "menugui/win_x.h"
#include "runtime/log.h"

namespace {

std::mutex g_mu;  // directory and hooks: written at start-up, read by the window thread
std::vector<const WINDOW_T*> g_windows;
SCREEN_HOOKS_T g_hooks{};

// Card result boxes: 20 ticks, one button.
constexpr int kCardBoxTicks = 20;
constexpr int kTitleNotice = 12;
constexpr int kTitleError = 11;

const WINDOW_T* find_locked(const char* name) {
  for (const WINDOW_T* w : g_windows)
    if (w->name && std::strcmp(w->name, name) == 0) return w;
  return nullptr;
}

}  // namespace

void menugui_register(const WINDOW_T* window) {
  if (window == nullptr || window->name == nullptr) return;
  std::lock_guard lk(g_mu);
  for (const WINDOW_T*& w : g_windows)
    if (std::strcmp(w->name, window->name) == 0) {
      w = window;
      return;
    }
  g_windows.push_back(window);
}

const WINDOW_T* menugui_window(const char* name) {
  if (name == nullptr) return nullptr;
  const WINDOW_T* w;
  {
    std::lock_guard lk(g_mu);
    w = find_locked(name);
  }
  if (w == nullptr) syslog_printf("window %s is not in the station\r\n", name);
  return w;
}

void menugui_clear() {
  std::lock_guard lk(g_mu);
  g_windows.clear();
}

void menugui_install_special() {
  WIN_SPECIAL_T s = win_windows();
  {
    std::lock_guard lk(g_mu);
    s.first = find_locked("win_first_boot_multi_language");
    s.home = find_locked("win_home");
    s.call = find_locked("win_call");
    s.speaking = find_locked("win_speaking");
    if (const WINDOW_T* d = find_locked("win_device_property")) s.device_property = d;
  }
  win_set_windows(s);
}

void menugui_init() {
  for (const WINDOW_T* w : {&win_home, &win_dialing, &win_dialing_shortcode,
                            &win_first_boot_multi_language, &win_language_multi_language,
                            &win_call, &win_speaking})
    menugui_register(w);
  menugui_install_special();
}

void goto_window_by_name(const char* name) { goto_window(menugui_window(name)); }

void screen_set_hooks(const SCREEN_HOOKS_T& hooks) {
  std::lock_guard lk(g_mu);
  g_hooks = hooks;
}

SCREEN_HOOKS_T screen_hooks() {
  std::lock_guard lk(g_mu);
  return g_hooks;
}

int screen_card_result(const uint8_t* payload, uint32_t length, bool no_box_for_own) {
  const SCREEN_HOOKS_T h = screen_hooks();
  const int r = h.card_access ? h.card_access(payload, length) : -1;
  switch (r) {
    case 0: messagebox_run(kTitleNotice, 7, kCardBoxTicks, MSGBOX_OK_ONLY); break;
    case 1: messagebox_run(kTitleNotice, 8, kCardBoxTicks, MSGBOX_OK_ONLY); break;
    case 2: messagebox_run(kTitleNotice, 9, kCardBoxTicks, MSGBOX_OK_ONLY); break;
    case -2:
      if (no_box_for_own) break;
      [[fallthrough]];
    default: messagebox_run(kTitleError, 10, kCardBoxTicks, MSGBOX_OK_ONLY); break;
  }
  return r;
}
