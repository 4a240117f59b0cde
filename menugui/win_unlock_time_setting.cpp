// win_unlock_time_setting: how long the lock stays released, 1 to 60 seconds.
#include <cstdio>
#include <cstdlib>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

// Lets the installer type a new lock-release time into a blinking entry field under the current
// value, and stores it in LocalCfg.Unlock_Time and the config file on '#'. Create builds the form
// and registers unlock_cleanup under kName. Each key goes through the form, then on_key, then a
// redraw, while ticks only drive the blink. A successful save, or '*' on an empty field, opens
// win_system_settings.
constexpr const char* kName = "win_unlock_time_setting";
// The entry's frame flips between shown and hidden once every five ticks.
constexpr int kBlinkTicks = 5;

FORM_T* g_form = nullptr;
TEXTBOX_T* g_entry = nullptr;
uint32_t g_blink = 0;

void unlock_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  // this_form is cleared first so the window loop never draws a freed form.
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_entry = nullptr;
}

// Every value from 0 to 60 can be typed, nothing above.
bool digit_allowed(char key) {
  // With one digit typed, 0 to 5 take any second digit ("5" then "9" gives 59), 6 takes only '0',
  // and 7 to 9 take none; a field of two digits takes no more.
  const int len = inst_len(g_entry);
  if (len >= 2) return false;
  if (len == 0) return true;
  const int v = std::atoi(inst_text(g_entry));
  return v <= 5 || (v == 6 && key == '0');
}

void on_key(char key) {
  debug_printf("input_unit:%c\r\n", key);
  if (key >= '0' && key <= '9') {
    if (digit_allowed(key)) {
      const char add[2] = {key, 0};
      textbox_append_text(g_entry, add);
    }
  } else if (key == '#') {
    const int v = std::atoi(inst_text(g_entry));
    // An empty field, "0" or "00" all read as 0. They only show message 171, and the window stays
    // open for another try.
    if (v == 0) {
      inst_box(171);
      return;
    }
    const uint8_t before = LocalCfg.Unlock_Time;
    LocalCfg.Unlock_Time = static_cast<uint8_t>(v);
    if (Save_CfgFile() != 0) {
      // The file keeps the old time: the lock keeps it too, and the installer is told.
      LocalCfg.Unlock_Time = before;
      inst_error_box(kTextNotSaved);
      return;
    }
    inst_box(18);
    inst_open("win_system_settings");
    debug_printf("setting unit success\r\n");
  } else if (key == '*') {
    if (inst_len(g_entry) > 0) {
      textbox_backspace(g_entry);
    } else {
      inst_open("win_system_settings");
      debug_printf("setting unit fail this_form_exit\r\n");
    }
  }
}

int unlock_on_create(const WINDOW_T*) {
  // A form from an earlier create is still registered under kName, so it is unregistered before
  // the new form takes g_form.
  if (g_form) destructor_unregister(kName, 1);
  g_blink = 0;
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form == nullptr) return 0;
  form_load_window(kName, g_form);
  inst_caption(g_form, 70, 20, 105, 390, 23, FONT_PHRASE_24, 0);
  inst_caption(g_form, 110, 20, 145, 390, 24, FONT_PHRASE_24, 0);
  char now[8];
  // The current time appears as two digits in a fixed field, so 7 shows as "07". The empty
  // red-framed field below takes the new value.
  std::snprintf(now, sizeof now, "%02d", LocalCfg.Unlock_Time);
  inst_field(g_form, 70, 400, 110, 472, kFrameNone, kWhite, 1, now);
  g_entry = inst_field(g_form, 105, 400, 135, 472, kFrameOn, 0xF800, 1, "");
  destructor_register(kName, nullptr, nullptr, unlock_cleanup);
  form_show(g_form);
  return 0;
}

int unlock_on_run(qv_msg* message) {
  if (message->type == MSG_TICK) {
    if (++g_blink >= kBlinkTicks) {
      g_blink = 0;
      // Only the entry field blinks. Switching its style between kFrameOn and kFrameNone hides and
      // shows its frame.
      if (g_entry) g_entry->style = g_entry->style == kFrameOn ? kFrameNone : kFrameOn;
      if (this_form) form_show(this_form);
    }
    return 0;
  }
  if (message->type != MSG_KEY) return 0;
  // The form handles the key before on_key. The redraw after on_key shows the digit that was added
  // or removed.
  if (this_form) form_on_key(this_form, message);
  on_key(menugui_key(message));
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* unlock_on_destroy() {
  debug_printf("unlock_time_setting_on_destroy\r\n");
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_unlock_time_setting = {kName, unlock_on_create, unlock_on_run,
                                          unlock_on_destroy};
