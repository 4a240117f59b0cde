// win_password_manage: resident and public password unlock on or off, and the door code.
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

void pm_action(const ICON_T* icon, ICON_ACTION_T* act);

// Three rows with ids 0 to 2. A press on any of them goes through pm_action into the shared
// icon-screen engine, which hands the row id to pm_click.
const ICON_T kIcons[] = {{0, 16, 90, 240, 64, pm_action},
                         {1, 85, 90, 240, 64, pm_action},
                         {2, 154, 90, 240, 64, pm_action}};

ICON_SCREEN_STATE_T g_st;

// Each switch is drawn on when its stored Off flag is 0. pics[0] and pics[1] are indexed by the
// same id that pm_click receives, so the switch order must match the row order.
void pm_state(ICON_SCREEN_STATE_T* st) {
  st->pics[0] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::PrivatePwd_Off) == 0, 29, 350, false);
  st->pics[1] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::PublicPwd_Off) == 0, 97, 350, false);
}

void pm_click(int id) {
  // Rows 0 and 1 each own a stored off-flag. Row 2 has none and opens the code-change window
  // instead.
  uint8_t* field = id == 0 ? &LocalCfg.PrivatePwd_Off : id == 1 ? &LocalCfg.PublicPwd_Off : nullptr;
  if (field) {
    const int on = inst_toggle_off_flag(field);
    // The switch is redrawn only for a non-negative result, and is shown on when the result is 1.
    // Any other result leaves it as drawn.
    if (on >= 0) inst_switch_set(g_st.pics[id], on == 1, false);
  } else if (id == 2) {
    inst_open("win_change_password");
  }
}

// The engine shares g_st between pm_state, which fills pics, and pm_click, which reads them.
const ICON_SCREEN_T kScreen = {
    .name = "win_password_manage", .background = "./Resources/img/password_manage.bin",
    .focus_picture = "./Resources/img/3.ppng", .icons = kIcons, .icon_count = 3,
    .parent = "win_system_settings", .back = "win_system_settings", .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = true, .log_actions = true, .st = &g_st, .add_state = pm_state,
    .click = pm_click, .on_return = nullptr};

// All four window hooks forward to the engine with the same kScreen.
void pm_action(const ICON_T* icon, ICON_ACTION_T* act) { icon_screen_action(&kScreen, icon, act); }
int pm_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int pm_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* pm_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_password_manage = {"win_password_manage", pm_on_create, pm_on_run,
                                      pm_on_destroy};
