// win_root: the installer menu behind the login: system settings and configuration.
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"

namespace {

// Declared ahead of kIcons because the icon table needs the handler, and the handler's body needs
// kScreen, which is defined further down.
void root_action(const ICON_T* icon, ICON_ACTION_T* act);

// The first field of each entry, 0 or 1, is the id that root_click tests.
const ICON_T kIcons[] = {{0, 58, 50, 174, 109, root_action}, {1, 58, 258, 174, 109, root_action}};

// Id 0 opens the system settings and id 1 the configuration settings; any other id opens nothing.
void root_click(int id) {
  if (id == 0) inst_open("win_system_settings");
  if (id == 1) inst_open("win_config_settings");
}

ICON_SCREEN_STATE_T g_st;
const ICON_SCREEN_T kScreen = {
    .name = "win_root", .background = "./Resources/img/root.bin",
    .focus_picture = "./Resources/img/1.ppng", .icons = kIcons, .icon_count = 2,
    .parent = "win_input_proj_pwd", .back = "win_home", .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = true, .reload_background = true, .layout_file = true,
    .saves = false, .log_actions = true, .st = &g_st, .add_state = nullptr,
    .click = root_click, .on_return = nullptr};

// Each of these four wrappers passes kScreen to the shared icon-screen code, which keeps its
// per-visit state in g_st.
void root_action(const ICON_T* icon, ICON_ACTION_T* act) { icon_screen_action(&kScreen, icon, act); }
int root_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int root_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* root_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_root = {"win_root", root_on_create, root_on_run, root_on_destroy};
