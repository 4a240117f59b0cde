// win_call: whom the station calls and the ring countdown, until pick-up or hang-up.
#include "menugui/win_call.h"

#include <cstring>

#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "menugui/call_form.h"
#include "menugui/menugui.h"
#include "net/talkback.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

TEXTBOX_T* call_count_box = nullptr;
TEXTBOX_T* call_unit_box = nullptr;
TEXTBOX_T* call_room_box = nullptr;
uint32_t call_standby_ticks = 0;

namespace {

constexpr const char* kName = "win_call";
constexpr uint32_t kStandbyTicks = 4;

void destructor(void* form, void*, void*) {
  call_count_box = call_unit_box = call_room_box = nullptr;
  call_form_free(kName, form);
}

}  // namespace

int call_on_create(const WINDOW_T*) {
  const bool manage = std::strcmp(call_number_buf, "CALLMG") == 0;
  // Idle ticks are counted per call: those of an earlier call would end this one early.
  call_standby_ticks = 0;
  call_count_box = call_unit_box = call_room_box = nullptr;
  FORM_T* form = call_form_new(manage);
  if (form == nullptr) return 0;
  if (manage) {
    menugui_add_text_id(form, 18, 110, 40, 238, 1, FONT_PHRASE_24, 1, kCallTextCalling);
    call_count_box = call_form_add_countdown(form, "30");
    menugui_add_text_id(form, 87, 77, 119, 290, 1, FONT_PHRASE_24, 1, kCallTextManagement);
  } else {
    menugui_add_text_id(form, 18, 110, 40, 238, 1, FONT_PHRASE_16, 1, kCallTextCalling);
    call_count_box = call_form_add_countdown(form, "30");
    call_form_add_fields(form,
                         call_form_text_input(localcfg_get(&LocalCfg_T::Self_Addr).data(), false),
                         call_unit_text, call_room_text, &call_unit_box, &call_room_box);
  }
  call_form_finish(form, kName, destructor);
  return 0;
}

int call_on_run(qv_msg* m) {
  switch (m->type) {
    case MSG_KEY: {
      if (this_form) form_on_key(this_form, m);
      if (menugui_key(m) == '*') {
        call_form_hang_up();
        const WINDOW_T* next = next_window.load();
        const WINDOW_T* home = win_windows().home;
        if (next == nullptr) {
          goto_window(home);
        } else if (next == win_windows().speaking) {
          // The callee picked up while the box was open: the visitor has hung up anyway.
          next_window.store(nullptr);
          this_form_exit.store(0);
          goto_window(home);
        } else {
          this_form_exit.store(1);
        }
      }
      call_form_show();
      break;
    }
    case MSG_TICK:
      if (Local.Status.load() == STA_NORMALSTANDBY && ++call_standby_ticks >= kStandbyTicks) {
        // The call ended, or never started, without a box of call control: go home through
        // one of our own.
        call_standby_ticks = 0;
        messagebox_popup(kCallTitle, kCallTextHungUp, kCallBoxTicks20, MSGBOX_OK_ONLY,
                         win_windows().home);
      }
      call_form_night_mode();
      call_form_show();
      break;
    case MSG_BG2UI: {
      const auto* p = static_cast<const uint8_t*>(m->buf);
      if (p && m->length >= 3 && p[0] == BG2UI_COUNTDOWN) {
        call_form_set_seconds(call_count_box, p[2]);
        call_form_show();
      }
      break;
    }
    case MSG_CARD:
      call_form_card(m, false);
      call_form_show();
      break;
    default:
      break;
  }
  return 0;
}

const WINDOW_T* call_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

const WINDOW_T win_call = {kName, call_on_create, call_on_run, call_on_destroy};
