// win_alarm_setting: tamper alarm and door-open alarm on or off.
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

// Declared ahead because kIcons needs it, while its body needs kScreen, which is defined after
// kIcons.
void alarm_action(const ICON_T* icon, ICON_ACTION_T* act);

// Icon 0 is tamper and icon 1 is the door alarm; both route through alarm_action.
const ICON_T kIcons[] = {{0, 58, 79, 240, 64, alarm_action}, {1, 135, 79, 240, 64, alarm_action}};

// Holds the form and switch pictures that alarm_state fills and alarm_click updates; kScreen
// points at it.
ICON_SCREEN_STATE_T g_st;

void alarm_state(ICON_SCREEN_STATE_T* st) {
  // Each stored flag is an "off" flag, so the switch shows on when the flag is 0: TamperAlarm_Off
  // of 1 draws the tamper switch off.
  st->pics[0] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::TamperAlarm_Off) == 0, 69, 350, false);
  st->pics[1] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::DoorAlarm_Off) == 0, 145, 350, false);
}

void alarm_click(int id) {
  // Id 0 selects tamper; any other id selects the door alarm, and the same rule picks the picture.
  uint8_t* field = id == 0 ? &LocalCfg.TamperAlarm_Off : &LocalCfg.DoorAlarm_Off;
  const int on = inst_toggle_off_flag(field);
  // A negative result leaves the switch as drawn; otherwise 1 draws it on and 0 draws it off.
  if (on >= 0) inst_switch_set(g_st.pics[id == 0 ? 0 : 1], on == 1, false);
}

const ICON_SCREEN_T kScreen = {
    .name = "win_alarm_setting", .background = "./Resources/img/alarm_setting.bin",
    .focus_picture = "./Resources/img/3.ppng", .icons = kIcons, .icon_count = 2,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = true, .log_actions = true, .st = &g_st, .add_state = alarm_state,
    .click = alarm_click, .on_return = nullptr};

// Defined after kScreen so every icon press reaches the shared icon-screen handler with this
// screen's description.
void alarm_action(const ICON_T* icon, ICON_ACTION_T* act) {
  icon_screen_action(&kScreen, icon, act);
}
int alarm_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int alarm_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* alarm_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_alarm_setting = {"win_alarm_setting", alarm_on_create, alarm_on_run,
                                    alarm_on_destroy};
