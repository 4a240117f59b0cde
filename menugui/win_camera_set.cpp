// win_camera_set: the camera switch (no path of the station opens it).
#include "gui/font.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

// Declared ahead of the icon table because kIcons names it, while its body needs kScreen, which in
// turn needs kIcons.
void camera_action(const ICON_T* icon, ICON_ACTION_T* act);

// The single icon, id 0, at row 87 and column 78, 240 wide and 64 high, the same field order the
// copy window's named constants show.
const ICON_T kIcons[] = {{0, 87, 78, 240, 64, camera_action}};

ICON_SCREEN_STATE_T g_st;

// Adds the four captions and the switch; the switch starts on only when Camera_Set is 1, and its
// handle goes into pics[0] for camera_click to redraw.
void camera_state(ICON_SCREEN_STATE_T* st) {
  inst_caption(st->form, 0, 120, 40, 360, 315, FONT_PHRASE_24, 1);
  inst_caption(st->form, 100, 143, 135, 247, 315, FONT_PHRASE_16, 0);
  inst_caption(st->form, 236, 411, 271, 471, 286, FONT_PHRASE_24, 1);
  inst_caption(st->form, 236, 310, 271, 378, 287, FONT_PHRASE_24, 1);
  st->pics[0] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::Camera_Set) == 1, 95, 335, false);
}

// The icon id is ignored since there is one icon; 0 becomes 1 and 1 becomes 0, each time redrawing
// the switch to match, while any other stored value leaves both the setting and the switch as they
// are.
void camera_click(int) {
  // Here 1 means on.
  if (localcfg_get(&LocalCfg_T::Camera_Set) == 0) {
    localcfg_set(&LocalCfg_T::Camera_Set, 1);
    inst_switch_set(g_st.pics[0], true, false);
  } else if (localcfg_get(&LocalCfg_T::Camera_Set) == 1) {
    localcfg_set(&LocalCfg_T::Camera_Set, 0);
    inst_switch_set(g_st.pics[0], false, false);
  }
}

// The screen rebuilds on every entry (ICON_SCREEN_FRESH), and both "*" and its parent lead back to
// win_config_settings.
const ICON_SCREEN_T kScreen = {
    .name = "win_camera_set", .background = "./Resources/img/camera_set.bin",
    .focus_picture = "./Resources/img/3.ppng", .icons = kIcons, .icon_count = 1,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = false,
    .saves = true, .log_actions = true, .st = &g_st, .add_state = camera_state,
    .click = camera_click, .on_return = nullptr};

// Every icon event goes to the shared icon-screen handler together with this screen's description.
void camera_action(const ICON_T* icon, ICON_ACTION_T* act) {
  icon_screen_action(&kScreen, icon, act);
}
int camera_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int camera_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* camera_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

// The window's three entry points, all routed through kScreen.
const WINDOW_T win_camera_set = {"win_camera_set", camera_on_create, camera_on_run,
                                 camera_on_destroy};
