// win_device_property: the station kind; its icons open the two address screens. Call
// control also opens it over the box that confirms an adopted address.
#include "gui/form.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

// Declared ahead because kIcons points at it while its body needs kScreen, which is defined only
// after the icon table.
void dp_action(const ICON_T* icon, ICON_ACTION_T* act);

// The icon ids 0 and 1 are the two cases dp_click handles.
const ICON_T kIcons[] = {{0, 58, 116, 240, 64, dp_action}, {1, 135, 116, 240, 64, dp_action}};

ICON_SCREEN_STATE_T g_st;

// Puts the mark beside the row of the current station kind: row 73 for kind '2', row 149 for any
// other. It is also kScreen's on_return, so the mark follows a kind changed in a screen opened
// from here. It does nothing if the picture could not be made.
void place_mark(ICON_SCREEN_STATE_T* st) {
  if (st->pics[0] == nullptr) return;
  st->pics[0]->row = LocalCfg.device_tpye == '2' ? 73 : 149;
  st->pics[0]->col = 395;
}

void dp_state(ICON_SCREEN_STATE_T* st) {
  // If the picture cannot be made, the screen has no mark and place_mark skips it later.
  st->pics[0] = picturebox_new("./Resources/img/mark.ppng", 55, 43);
  if (st->pics[0] == nullptr) return;
  st->pics[0]->visible = 1;
  place_mark(st);
  st->form->add_res(st->form, st->pics[0]);
}

// Id 0 opens win_outdoor, id 1 opens win_wall, and any other id does nothing.
void dp_click(int id) {
  if (id == 0) inst_open("win_outdoor");
  if (id == 1) inst_open("win_wall");
}

const ICON_SCREEN_T kScreen = {
    .name = "win_device_property", .background = "./Resources/img/device_property.bin",
    .focus_picture = "./Resources/img/3.ppng", .icons = kIcons, .icon_count = 2,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = false, .log_actions = true, .st = &g_st, .add_state = dp_state,
    .click = dp_click, .on_return = place_mark};

// Each callback hands kScreen to the shared icon-screen engine, which does the actual work.
void dp_action(const ICON_T* icon, ICON_ACTION_T* act) { icon_screen_action(&kScreen, icon, act); }
int dp_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int dp_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* dp_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_device_property = {"win_device_property", dp_on_create, dp_on_run,
                                      dp_on_destroy};
