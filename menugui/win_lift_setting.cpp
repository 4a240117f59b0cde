// win_lift_setting: lift calls on or off, and the station's own floor.
#include "gui/font.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

// Declared ahead because kIcons points at it, while its body needs kScreen, which is built after
// the table.
void lift_action(const ICON_T* icon, ICON_ACTION_T* act);

// Icon 0 (lift calls) at row 58 and icon 1 (floor) at row 140, both at column 33.
const ICON_T kIcons[] = {{0, 58, 33, 198, 64, lift_action}, {1, 140, 33, 198, 64, lift_action}};

ICON_SCREEN_STATE_T g_st;
constexpr int kTextLiftTile = 406, kTextFloorTile = 407;

// The screen's own texts stand where other screens take the layout file's.
void lift_state(ICON_SCREEN_STATE_T* st) {
  // The title, text 231, spans the top of the screen.
  inst_caption(st->form, 0, 120, 40, 360, 231, FONT_PHRASE_24, 1);
  // The tiles' captions, right of their icons (phrases sized for the tiles).
  inst_caption(st->form, 58, 89, 122, 229, kTextLiftTile, FONT_PHRASE_16, 1);
  inst_caption(st->form, 140, 89, 204, 229, kTextFloorTile, FONT_PHRASE_16, 1);
  // Soft-key captions: 286 on the right, 287 to its left.
  inst_caption(st->form, 236, 411, 271, 471, 286, FONT_PHRASE_24, 1);
  inst_caption(st->form, 236, 310, 271, 378, 287, FONT_PHRASE_24, 1);
  // The switch shows "on" when LiftCtrl_Off is 0, because the configuration keeps the flag
  // inverted.
  st->pics[0] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::LiftCtrl_Off) == 0, 70, 280, false);
}

// Icon 0 flips the off-flag. A negative result leaves the switch picture as it was; 1 means lift
// calls are now on. Icon 1 opens the floor number window instead.
void lift_click(int id) {
  if (id == 0) {
    const int on = inst_toggle_off_flag(&LocalCfg.LiftCtrl_Off);
    if (on >= 0) inst_switch_set(g_st.pics[0], on == 1, false);
  } else if (id == 1) {
    inst_open("win_floor_number_setting");
  }
}

// Both the parent and "*" lead to the system settings. With saves set, the engine saves the
// configuration.
const ICON_SCREEN_T kScreen = {
    .name = "win_lift_setting", .background = "./Resources/img/lift_setting.bin",
    .focus_picture = "./Resources/img/7.ppng", .icons = kIcons, .icon_count = 2,
    .parent = "win_system_settings", .back = "win_system_settings", .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = false,
    .saves = true, .log_actions = true, .st = &g_st, .add_state = lift_state,
    .click = lift_click, .on_return = nullptr};

// Each callback passes straight to the shared icon-screen engine with this screen's description.
void lift_action(const ICON_T* icon, ICON_ACTION_T* act) { icon_screen_action(&kScreen, icon, act); }
int lift_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int lift_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* lift_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_lift_setting = {"win_lift_setting", lift_on_create, lift_on_run,
                                   lift_on_destroy};
