// win_talktone_testing: the audio loop test of the factory menu. Opening records 5 seconds
// at once; "#" plays the recording back, the next "#" records again.
#include <mutex>

#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/lcd.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/factory_test.h"
#include "menugui/loop_test.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_talktone_testing";
constexpr const char* kBackground = "./Resources/img/background.bin";
constexpr int kTextPlayEnd = 180, kTextRecordStart = 181, kTextPlayStart = 182,
              kTextRecordEnd = 183;

FORM_T* g_form = nullptr;
TEXTBOX_T* g_message = nullptr;
TTT_T* g_ttt = nullptr;
uint8_t g_keytone_off = 0;

// The texts of the test, on the window thread (starts) or the test's thread (ends). The form
// is shared with the window thread, which may paint it under a message box: text and frame
// change under the display lock.
void on_phase(TTT_T*, int phase) {
  static constexpr int kTexts[] = {kTextRecordStart, kTextRecordEnd, kTextPlayStart, kTextPlayEnd};
  std::lock_guard draw(lcd_draw_lock());
  if (g_message) {
    char id[12];
    textbox_settext(g_message, text_id_string(kTexts[phase], id));
  }
  if (g_form) form_show(g_form);
  // Between runs the idle return applies again.
  if (phase == TTT_RECORD_END || phase == TTT_PLAY_END) idle_timeout_off.store(0);
}

void free_screen(void*, void*, void*) {
  // The test's threads draw this form: they end before it goes.
  ttt_delete(g_ttt);
  g_ttt = nullptr;
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_message = nullptr;
  localcfg_set(&LocalCfg_T::KeyTone_Off, g_keytone_off);
}

int talktone_on_create(const WINDOW_T*) {
  idle_timeout_off.store(1);
  g_form = form_new(kBackground);
  this_form = g_form;
  if (g_form) form_load_window(kName, g_form);
  g_keytone_off = localcfg_get(&LocalCfg_T::KeyTone_Off);
  localcfg_set(&LocalCfg_T::KeyTone_Off, 1);  // no key tones into the recording
  g_message = menugui_add_text_id(g_form, 84, 25, 124, 456, 4, FONT_PHRASE_24, 1, kTextRecordStart);
  if (g_message) g_message->color = 0xFFFF;
  if (g_form) form_show(g_form);
  destructor_register(kName, nullptr, nullptr, free_screen);
  g_ttt = ttt_new(TTT_TALKTONE);
  if (g_ttt) {
    g_ttt->on_phase = on_phase;
    g_ttt->record(g_ttt);
  }
  return 0;
}

int talktone_on_run(qv_msg* message) {
  switch (message->type) {
    case MSG_WIN_DESTROY: syslog_printf("win_talktone_testing MSG_WIN_DESTROY...\r\n"); return 0;
    case MSG_WIN_SELF_DESTROY: syslog_printf("win_talktone_testing MSG_WIN_SELF_DESTROY...\r\n"); return 0;
    case MSG_KEY: break;
    default: return 0;
  }
  if (this_form) form_on_key(this_form, message);
  const bool idle = g_ttt == nullptr || ttt_state(g_ttt) == TTT_IDLE;
  switch (menugui_key(message)) {
    case '#':
      idle_timeout_off.store(1);
      if (g_ttt && idle) {
        if (g_ttt->last_action == 0)
          g_ttt->play(g_ttt);
        else
          g_ttt->record(g_ttt);
      }
      break;
    case '*':
      // A running test finishes its phase first.
      if (idle) goto_window_by_name(kFactoryMenu);
      break;
    default: break;
  }
  return 0;
}

const WINDOW_T* talktone_on_destroy() {
  destructor_unregister(kName, 1);
  idle_timeout_off.store(0);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_talktone_testing = {kName, talktone_on_create, talktone_on_run,
                                       talktone_on_destroy};
