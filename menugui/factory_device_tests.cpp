// The device tests of the factory menu that need no thread of their own: display colours,
// keys, the camera picture and the outputs. Each leaves to the factory menu.
#include <atomic>
#include <cstring>
#include <mutex>

#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/icon_list.h"
#include "gui/lcd.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/video_client.h"
#include "menugui/factory_test.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/timer.h"

namespace {

constexpr const char* kBackground = "./Resources/img/background.bin";
constexpr const char* kColourBar = "./Resources/img/color_bar.bin";

void leave() { goto_window_by_name(kFactoryMenu); }

// ---- display colours ---------------------------------------------------------------------
constexpr const char* kDisplayName = "win_display_testing";
constexpr uint16_t kColours[] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xFFFF, 0x0000};
constexpr int kDisplaySteps = 7;  // six colours, then the bars
constexpr int kTicksPerStep = 5;
FORM_T* g_display = nullptr;
int g_display_tick = 0;
int g_display_step = 0;

void display_free(void*, void*, void*) {
  if (this_form == g_display) this_form = nullptr;
  form_delete(g_display);
  g_display = nullptr;
}

int display_on_create(const WINDOW_T*) {
  g_display = form_new(kColourBar);
  this_form = g_display;
  destructor_register(kDisplayName, nullptr, nullptr, display_free);
  if (g_display) form_show(g_display);
  return 0;
}

int display_on_run(qv_msg* message) {
  if (message->type == MSG_TICK) {
    if (++g_display_tick < kTicksPerStep) return 0;
    g_display_tick = 0;
    if (g_display == nullptr) return 0;
    if (g_display_step < 6) {
      // The whole background in one colour, straight into the form's picture.
      std::fill(g_display->background, g_display->background + LCD_PIXELS, kColours[g_display_step]);
    } else {
      form_load(g_display, kColourBar);
    }
    g_display_step = (g_display_step + 1) % kDisplaySteps;
    form_show(g_display);
    return 0;
  }
  if (message->type != MSG_KEY) return 0;
  const char k = menugui_key(message);
  if (k == '*' || k == '#') leave();
  return 0;
}

const WINDOW_T* display_on_destroy() {
  destructor_unregister(kDisplayName, 1);
  return next_window.load();
}

// ---- keys ---------------------------------------------------------------------------------
constexpr const char* kKeyName = "win_key_test";
FORM_T* g_keys = nullptr;
TEXTBOX_T* g_key_box = nullptr;

void keys_free(void*, void*, void*) {
  if (this_form == g_keys) this_form = nullptr;
  form_delete(g_keys);
  g_keys = nullptr;
  g_key_box = nullptr;
}

int keys_on_create(const WINDOW_T*) {
  g_keys = form_new(kBackground);
  this_form = g_keys;
  if (g_keys) form_load_window(kKeyName, g_keys);
  g_key_box = menugui_add_textbox(g_keys, 120, 120, 160, 360, -1, FONT_24, 1, nullptr);
  if (g_key_box) {
    g_key_box->style = 1;  // no frame
    g_key_box->label->style.fg = 0xFFFF;
    g_key_box->label->style.bg = LCD_COLOR_KEY;
    g_key_box->label->style.spacing = 2;
  }
  destructor_register(kKeyName, nullptr, nullptr, keys_free);
  if (g_keys) form_show(g_keys);
  return 0;
}

const char* key_name(char k) {
  static char digit[2];
  switch (k) {
    case 'w': return " \xA1\xFC";  // " ↑"
    case 's': return " \xA1\xFD";  // " ↓"
    case '@': return "CALL";
    case '$': return "MG";
    case '*': return "*";
    case '#': return "#";
    default:
      if (k >= '0' && k <= '9') {
        digit[0] = k;
        digit[1] = 0;
        return digit;
      }
      return nullptr;
  }
}

int keys_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  const char k = menugui_key(message);
  const char* name = key_name(k);
  if (name && g_key_box) textbox_settext(g_key_box, name);
  if (this_form) form_show(this_form);
  if (k == '*' || k == '#') {
    if (this_form) form_show(this_form);
    leave();
  }
  return 0;
}

const WINDOW_T* keys_on_destroy() {
  destructor_unregister(kKeyName, 1);
  return next_window.load();
}

// ---- camera picture -----------------------------------------------------------------------
constexpr const char* kVideoName = "win_video_testing";
constexpr int kVideoTicksMax = 50;
constexpr int kVideoLeaveAt = 7;      // "*" after this many ticks leaves at once
constexpr int kVideoExitAfter = 9;    // a requested exit waits for the camera this long
FORM_T* g_video = nullptr;
int g_video_ticks = 0;
bool g_video_exit = false;

// The preview request is refused while the video service still works on one: asked again on
// the next tick until it is taken.
bool g_preview_pending = false;
void ask_preview(int on) { g_preview_pending = set_video_preview(on) != 0; }

// Every way out switches the preview off before the next screen draws: a "#" just before the
// way out leaves a request pending, which the service takes at its next frame, so the
// switch-off is asked again meanwhile; and it returns only once the service has taken it, so
// no camera frame lands on the menu or the idle screen drawn after it.
void preview_off() { set_video_preview_retry(0); }

// Every way out of the test ends here: on_destroy, and the registry's clean-up when the idle
// window takes over.
void video_free(void*, void*, void*) {
  g_preview_pending = false;
  preview_off();
  if (this_form == g_video) this_form = nullptr;
  form_delete(g_video);
  g_video = nullptr;
}

int video_on_create(const WINDOW_T*) {
  g_video_ticks = 0;
  g_video_exit = false;
  ask_preview(1);
  idle_timeout_off.store(1);
  g_video = form_new(kBackground);
  this_form = g_video;
  TEXTBOX_T* title = menugui_add_text_id(g_video, 0, 0, 40, 480, 4, FONT_PHRASE_24, 1, 168);
  if (title) title->color = 0xFFFF;
  destructor_register(kVideoName, nullptr, nullptr, video_free);
  if (g_video) form_show(g_video);
  return 0;
}

int video_on_run(qv_msg* message) {
  if (message->type == MSG_TICK) {
    if (g_preview_pending) ask_preview(1);
    if (g_video_ticks < kVideoTicksMax) ++g_video_ticks;
    if (g_video_exit && g_video_ticks > kVideoExitAfter) leave();
    return 0;
  }
  if (message->type != MSG_KEY) return 0;
  switch (menugui_key(message)) {
    case '*':
      if (g_video_ticks > kVideoLeaveAt)
        leave();
      else
        g_video_exit = true;
      break;
    case '#': ask_preview(1); break;
    default: break;
  }
  return 0;
}

const WINDOW_T* video_on_destroy() {
  idle_timeout_off.store(0);
  destructor_unregister(kVideoName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_display_testing = {kDisplayName, display_on_create, display_on_run,
                                      display_on_destroy};
const WINDOW_T win_key_test = {kKeyName, keys_on_create, keys_on_run, keys_on_destroy};
const WINDOW_T win_video_testing = {kVideoName, video_on_create, video_on_run, video_on_destroy};

int display_test_step() { return g_display_step; }
void display_test_reset() {
  g_display_step = 0;
  g_display_tick = 0;
}
