// Call control and the window manager.
#include "gui/win_call_glue.h"

#include <array>

#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

void ui_messagebox_popup_info(int title_id, int text_id, int ticks, CALL_WINDOW next) {
  // A notice to stay on the current window closes into a redraw of it.
  messagebox_popup_info(title_id, text_id, ticks,
                        next == CALL_WIN_CURRENT ? nullptr : win_call_window(next));
}

// The idle screen asked for while it is shown (the management centre's new time) is only shown
// again, as the window manager's own rebuild: never a request of this thread. The thread also
// takes call control's commands, and the talk window it may have asked for just before (an
// indoor unit picking up while it monitors the idle screen) is not undone by the new time.
void ui_goto_window(CALL_WINDOW window) {
  const WINDOW_T* w = win_call_window(window);
  if (window == CALL_WIN_HOME && w != nullptr && current_window.load() == w) {
    win_send_msg(MSG_TIMEUP_30S, &kTimeupRebuildHome, 1);
    return;
  }
  goto_window(w);
}

bool ui_current_is_home() {
  const WINDOW_T* home = win_windows().home;
  return home != nullptr && current_window.load() == home;
}

const CALL_UI_OPS_T kCallUiOps = {win_send_msg, ui_messagebox_popup_info, ui_goto_window,
                                  ui_current_is_home};

bool monitoring() { return Local.Status.load() == STA_MONITORSTAT; }

// "$" hangs up and calls the guard unit; any other key only hangs up.
void monitor_hangup(char key) {
  if (key == '$') {
    TALKBACK_MSG_T req;
    {
      auto lk = localcfg_lock();
      req = talkback_msg_make(MSG_HANDUP_AND_CALL, LocalCfg.GuardUnit_Addr.data(), 6);
    }
    talkback_snd_msg(TALKBACK_NOW, &req);
  } else {
    const TALKBACK_MSG_T req = talkback_msg_make(MSG_HANDUP);
    talkback_snd_msg(TALKBACK_NOW, &req);
  }
}

bool call_taken_over() {
  return ConnectStat.Call_Type.load() == 1 || ConnectStat.Intercept_Flag.load() != 0;
}

}  // namespace

const WINDOW_T* win_call_window(CALL_WINDOW window) {
  const WIN_SPECIAL_T w = win_windows();
  switch (window) {
    case CALL_WIN_HOME: return w.home;
    case CALL_WIN_SPEAKING: return w.speaking;
    case CALL_WIN_DEVICE_PROPERTY: return w.device_property;
    case CALL_WIN_CURRENT:
    default: return current_window.load();
  }
}

void win_call_glue_install() {
  call_ui_ops_set(&kCallUiOps);
  WIN_HOOKS_T h = win_get_hooks();
  h.monitoring = monitoring;
  h.monitor_hangup = monitor_hangup;
  h.call_taken_over = call_taken_over;
  win_set_hooks(h);
}
