// win_floor_number_setting: the station's own floor for lift calls (-8 to -1, 1 to 64).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/font.h"
#include "gui/form.h"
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

// Lets the installer set the station's own floor and save it. floor_on_create shows the stored
// LocalCfg.Floor beside an empty entry kept in g_entry. floor_on_run hands each key to the form
// and then to on_key, which edits the entry; on '#' it checks the range, stores and saves the
// floor, and opens win_lift_setting. g_form and g_entry are shared with the registered destructor
// floor_cleanup, which frees them.
constexpr const char* kName = "win_floor_number_setting";

FORM_T* g_form = nullptr;
TEXTBOX_T* g_entry = nullptr;

void floor_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  // this_form is cleared only while it still points at this form, so another window's form stays
  // current.
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_entry = nullptr;
}

void on_key(char key) {
  const char* text = inst_text(g_entry);
  if (key >= '0' && key <= '9') {
    // A leading "-" counts: positive floors take two digits, negative floors one.
    if (inst_len(g_entry) < 2) {
      const char add[2] = {key, 0};
      textbox_append_text(g_entry, add);
    }
  } else if (key == 's' || key == 'w') {
    // Sign toggle: an empty entry becomes "-", a lone "-" becomes empty, and a number is negated
    // through atoi, so "12" becomes "-12" and "-5" becomes "5".
    if (text[0] == '\0') {
      textbox_settext(g_entry, "-");
    } else if (std::strcmp(text, "-") == 0) {
      textbox_settext(g_entry, "");
    } else {
      char neg[16];
      std::snprintf(neg, sizeof neg, "%d", -std::atoi(text));
      textbox_settext(g_entry, neg);
    }
  } else if (key == '#') {
    // atoi yields 0 for an empty entry or a lone "-", which gets box 20. For example, "-9" gets
    // box 19 and "65" gets box 20, while "-8", "-1", "1" and "64" pass.
    const int v = std::atoi(text);
    if (v < -8) {
      inst_box(19);
      textbox_settext(g_entry, "");
    } else if (v == 0 || v > 64) {
      inst_box(20);
      textbox_settext(g_entry, "");
    } else {
      const int8_t before = LocalCfg.Floor;
      LocalCfg.Floor = static_cast<int8_t>(v);
      debug_printf("LocalCfg.Floor = %d\r\n", v);
      if (Save_CfgFile() != 0) {
        // The file keeps the old floor: the lift calls keep it too, and the installer is told.
        LocalCfg.Floor = before;
        inst_error_box(kTextNotSaved);
        return;
      }
      inst_box(18);
      inst_open("win_lift_setting");
      debug_printf("setting floor success and this_form_exit\r\n");
    }
  } else if (key == '*') {
    // '*' deletes one character, and on an empty entry leaves for win_lift_setting without saving.
    if (inst_len(g_entry) > 0)
      textbox_backspace(g_entry);
    else
      inst_open("win_lift_setting");
  }
}

int floor_on_create(const WINDOW_T*) {
  // Reopening with a form still held first unregisters the old destructor.
  if (g_form) destructor_unregister(kName, 1);
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form == nullptr) return 0;
  inst_caption(g_form, 0, 120, 40, 360, 47, FONT_PHRASE_24, 1);
  inst_caption(g_form, 60, 0, 100, 150, 48, FONT_PHRASE_24, 0);
  char now[8];
  // The stored floor is shown as a signed number, e.g. "-2"; the entry below it starts empty.
  std::snprintf(now, sizeof now, "%d", LocalCfg.Floor);
  inst_field(g_form, 60, 200, 100, 300, kFrameNone, kWhite, 1, now);
  inst_caption(g_form, 100, 0, 140, 150, 49, FONT_PHRASE_24, 0);
  g_entry = inst_field(g_form, 150, 120, 190, 360, kFrameOn, 0xF800, 1, "");
  inst_caption(g_form, 236, 411, 271, 471, 286, FONT_PHRASE_24, 1);
  inst_caption(g_form, 236, 310, 271, 378, 287, FONT_PHRASE_24, 1);
  // Registered so that the idle return frees the form too.
  destructor_register(kName, nullptr, nullptr, floor_cleanup);
  form_show(g_form);
  return 0;
}

int floor_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  debug_printf("send key event\r\n");
  if (this_form) form_on_key(this_form, message);
  debug_printf("key event processed!\r\n");
  on_key(menugui_key(message));
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* floor_on_destroy() {
  debug_printf("floor_number_setting_on_destroy\r\n");
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_floor_number_setting = {kName, floor_on_create, floor_on_run,
                                           floor_on_destroy};
