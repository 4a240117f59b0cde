// win_aging_test: endurance test of calls (opened from the console). Key "1" calls out at
// once and every 310 ticks, each call hung up 250 ticks after it was placed; "2" stops the
// cycle. The cycle's timers outlive the window unless stopped, so the window registers a
// destructor that stops them and hangs up: leaving by any path (a jump to the idle screen
// included) ends the cycle. The window holds off the idle return while shown: that return
// runs the destructors, and would end the cycle before its second call.
#include <atomic>
#include <cstdint>

#include "gui/form.h"
#include "gui/label.h"
#include "gui/lcd.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "menugui/win_test_xml.h"
#include "net/talkback_msg.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/timer.h"

namespace {

constexpr const char* kName = "win_aging_test";
constexpr uint32_t kCycleTicks = 310;
constexpr uint32_t kHangupTicks = 250;
// The four lines say what the keys do and how long a call lasts (the text ids of the camera
// test, the relay keys and the lock time would tell of other screens).
constexpr int kTextFirstLine = 417;
constexpr int kNoTimer = -1;
constexpr int kHangupBeingSet = -2;  // a step is creating the hang-up timer

FORM_T* g_form = nullptr;
// Timer ids; the cycle step runs on the window thread (key "1") and on the timer thread.
std::atomic<int> g_cycle{kNoTimer};
std::atomic<int> g_hangup{kNoTimer};

void call_out() {
  // The callee: building 'a', BCD 1 1 1 1, device 0.
  const uint8_t callee[6] = {'a', 0x01, 0x01, 0x01, 0x01, 0};
  const TALKBACK_MSG_T req = talkback_msg_make(MSG_CALLOUT, callee, sizeof callee);
  talkback_snd_msg(TALKBACK_NOW, &req);
}

void hang_up() {
  const TALKBACK_MSG_T req = talkback_msg_make(MSG_HANDUP);
  talkback_snd_msg(TALKBACK_NOW, &req);
}

void hangup_expired() {
  g_hangup.store(kNoTimer);
  hang_up();
}

void cycle_step() {
  call_out();
  debug_printf("马上呼出!!!!!!!!!!!\n");
  int expected = kNoTimer;
  if (!g_hangup.compare_exchange_strong(expected, kHangupBeingSet)) return;
  debug_printf("25s后挂断!!!!!!!!!!!!!!!!\n");
  const int id = Create_Timer(kHangupTicks, hangup_expired, 1);
  if (id >= 0) StartTimer(id);
  g_hangup.store(id >= 0 ? id : kNoTimer);
}

void start_cycle() {
  if (g_cycle.load() != kNoTimer) return;  // already cycling
  cycle_step();
  const int id = Create_Timer(kCycleTicks, cycle_step, 0);
  if (id >= 0) StartTimer(id);
  g_cycle.store(id >= 0 ? id : kNoTimer);
}

void stop_cycle() {
  const int cycle = g_cycle.exchange(kNoTimer);
  if (cycle >= 0) Destroy_Timer(cycle);
  const int hangup = g_hangup.exchange(kNoTimer);
  if (hangup >= 0) Destroy_Timer(hangup);
  hang_up();
}

void aging_free(void*, void*, void*) {
  stop_cycle();
  idle_timeout_off.store(0);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
}

TEXTBOX_T* soft_key(int left, int right, uint32_t rgb, int text_id) {
  // The soft keys sit on the screen's bottom rows.
  TEXTBOX_T* t = menugui_add_text_id(g_form, LCD_HEIGHT - 40, left, LCD_HEIGHT, right, 4,
                                     FONT_PHRASE_24, 1, text_id);
  if (t) {
    t->color = rgb888_to_rgb565(rgb);
    t->alpha = 28;
  }
  return t;
}

int aging_on_create(const WINDOW_T*) {
  idle_timeout_off.store(1);
  g_form = form_new("./Resources/img/main.bin");
  this_form = g_form;
  TEXTBOX_T* title = menugui_add_text_id(g_form, 0, 0, 50, 271, 4, FONT_PHRASE_24, 1, 172);
  if (title) {
    title->color = 0xF800;
    title->alpha = 30;
  }
  if (g_form) {
    const FONT_ATTR_T style{FONT_PHRASE_24, 0xFFFF, LCD_COLOR_KEY, 2};
    for (int i = 0; i < 4; ++i) {
      char id[12];
      LABEL_T* l = label_new(text_id_string(kTextFirstLine + i, id), 80 + 40 * i, 5, &style);
      if (l) g_form->add_res(g_form, l);
    }
  }
  soft_key(0, 136, 0xC82C2C, 13);
  soft_key(137, 271, 0x32810A, 14);
  destructor_register(kName, nullptr, nullptr, aging_free);
  if (g_form) form_show(g_form);
  return 0;
}

int aging_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  switch (menugui_key(message)) {
    case '1': start_cycle(); break;
    case '2': stop_cycle(); break;
    case '*':
    case '#':  // leaving runs the destructor, which stops the cycle
      goto_window_by_name("win_test_xml");
      break;
    default: break;
  }
  return 0;
}

const WINDOW_T* aging_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_aging_test = {kName, aging_on_create, aging_on_run, aging_on_destroy};
