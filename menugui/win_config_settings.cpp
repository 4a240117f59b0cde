// win_config_settings: station kind and address, dialing, alarms, factory test, installer
// password, company information, versions.
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

// Declared first because kIcons names it before kScreen, which its body needs, exists.
void config_action(const ICON_T* icon, ICON_ACTION_T* act);

// Seven icons in rows 10, 96 and 184, three per row; each id is the case config_click handles.
const ICON_T kIcons[] = {
    {0, 10, 17, 141, 64, config_action},  {1, 10, 168, 141, 64, config_action},
    {2, 10, 321, 141, 64, config_action}, {3, 96, 17, 141, 64, config_action},
    {4, 96, 168, 141, 64, config_action}, {5, 96, 321, 141, 64, config_action},
    {6, 184, 17, 141, 64, config_action}};

// Each icon id opens its window; ids with no case do nothing.
void config_click(int id) {
  switch (id) {
    case 0: inst_open("win_device_property"); break;
    case 1:
      // Device kind '2' and kind 0x13 each have their own dialing window; for any other kind this
      // icon opens nothing.
      if (LocalCfg.device_tpye == '2') inst_open("win_dialing_setting");
      if (LocalCfg.device_tpye == 0x13) inst_open("win_wall_dialing_setting");
      break;
    case 2: inst_open("win_alarm_setting"); break;
    case 3: inst_open("win_factroy_test"); break;
    case 4: inst_open("win_change_project_password"); break;
    case 5:
      // The company's own pictures come with the customisation; without them the window
      // shows the pack's page, so the entry never does nothing.
      inst_open("win_company_info");
      break;
    case 6: inst_open("win_version"); break;
    default: break;
  }
}

ICON_SCREEN_STATE_T g_st;
// Kept cached between visits, with the background reloaded and the layout file read.
const ICON_SCREEN_T kScreen = {
    .name = "win_config_settings", .background = "./Resources/img/config_settings.bin",
    .focus_picture = "./Resources/img/2.ppng", .icons = kIcons, .icon_count = 7,
    .parent = "win_root", .back = "win_root", .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = false, .reload_background = true, .layout_file = true,
    .saves = false, .log_actions = true, .st = &g_st, .add_state = nullptr,
    .click = config_click, .on_return = nullptr};

// Forwards every icon event to the shared icon-screen handler.
void config_action(const ICON_T* icon, ICON_ACTION_T* act) {
  icon_screen_action(&kScreen, icon, act);
}
int config_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int config_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* config_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_config_settings = {"win_config_settings", config_on_create, config_on_run,
                                      config_on_destroy};
