// win_led_test: the lights, the backlight and the lock relay switched by digit keys (opened
// from the console). Leaving always puts the lights and the backlight back to their resting
// states and the relay off: a relay left on would leave the door unlocked.
#include "gui/form.h"
#include "gui/label.h"
#include "gui/lcd.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/gpio_ctrl.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/qv_msg.h"

namespace {

// The window's name, used both in the window record and as the key its destructor is registered
// under.
constexpr const char* kName = "win_led_test";
// Levels handed to the brightness hook: rest_outputs and key 5 set 8, and key 6 sets 7.
constexpr int kBacklightFull = 8, kBacklightDim = 7;
// Label positions (row, column) and their text ids.
constexpr int kLabels[8][3] = {{40, 10, 138},  {40, 240, 139},  {80, 10, 140},  {80, 240, 141},
                               {120, 10, 142}, {120, 240, 143}, {160, 10, 169}, {160, 240, 170}};

// The form while the window is shown; led_free deletes it and sets it back to null.
FORM_T* g_form = nullptr;

// Does nothing when no brightness hook is installed, so keys 5 and 6 then change nothing.
void backlight(int level) {
  const SCREEN_HOOKS_T h = screen_hooks();
  if (h.screen_bri_setting_proc) h.screen_bri_setting_proc(level);
}

// The resting states: backlight 8, camera light off, keypad light on, relay off. Both "*"/"#" and
// led_free call it.
void rest_outputs() {
  backlight(kBacklightFull);
  gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, 0);
  gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, 1);
  gpio_ctrl_write(GPIO_OUT_RELAY, 0);
}

// Rests the outputs before freeing the form. this_form is cleared only while it still points at
// this form, so another window's form is left alone.
void led_free(void*, void*, void*) {
  rest_outputs();
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
}

// form_new can fail. The title and labels are then skipped, but the destructor is still
// registered.
int led_on_create(const WINDOW_T*) {
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  TEXTBOX_T* title = menugui_add_text_id(g_form, 0, 0, 40, 480, 4, FONT_PHRASE_24, 1, 188);
  if (title) title->color = 0xFFFF;
  if (g_form) {
    const FONT_ATTR_T style{FONT_PHRASE_24, 0xFFFF, LCD_COLOR_KEY, 2};
    // Each row of kLabels places the phrase of text id l[2] at row l[0], column l[1].
    for (const auto& l : kLabels) {
      char id[12];
      LABEL_T* label = label_new(text_id_string(l[2], id), l[0], l[1], &style);
      if (label) g_form->add_res(g_form, label);
    }
  }
  destructor_register(kName, nullptr, nullptr, led_free);
  if (g_form) form_show(g_form);
  return 0;
}

// Only key messages count. The form sees the key first, then digits 1 to 8 switch the outputs in
// on/off pairs.
int led_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  switch (menugui_key(message)) {
    case '1': gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, 1); break;
    case '2': gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, 0); break;
    case '3': gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, 1); break;
    case '4': gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, 0); break;
    case '5': backlight(kBacklightFull); break;
    case '6': backlight(kBacklightDim); break;
    case '7': gpio_ctrl_write(GPIO_OUT_RELAY, 1); break;
    case '8': gpio_ctrl_write(GPIO_OUT_RELAY, 0); break;
    // Both keys rest every output before leaving, so the relay is off whichever way the menu is
    // reached.
    case '*':
    case '#':
      rest_outputs();
      goto_window_by_name(kFactoryMenu);
      break;
    default: break;
  }
  return 0;
}

// Drops the destructor registered under kName and hands back the window chosen by
// goto_window_by_name.
const WINDOW_T* led_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_led_test = {kName, led_on_create, led_on_run, led_on_destroy};
