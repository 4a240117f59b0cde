// win_system_settings: date and time, volumes, language, passwords, lock time, cards, lift.
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"

namespace {

void system_action(const ICON_T* icon, ICON_ACTION_T* act);

// Seven icons in rows of three; the first values after the id repeat 10, 96 and 184, so the
// seventh icon sits alone on the last row.
const ICON_T kIcons[] = {
    {0, 10, 17, 141, 64, system_action},  {1, 10, 168, 141, 64, system_action},
    {2, 10, 321, 141, 64, system_action}, {3, 96, 17, 141, 64, system_action},
    {4, 96, 168, 141, 64, system_action}, {5, 96, 321, 141, 64, system_action},
    {6, 184, 17, 141, 64, system_action}};

// Indexed by icon id: the order must match kIcons.
constexpr const char* kChildren[] = {
    "win_date_settings",       "win_volume_settings", "win_language_multi_language",
    "win_password_manage",     "win_unlock_time_setting", "win_card_manage",
    "win_lift_setting"};

// The bound 7 is the length of kChildren and the icon_count. Adding a child means changing both
// arrays, this bound and the count.
void system_click(int id) {
  if (id >= 0 && id < 7) inst_open(kChildren[id]);
}

ICON_SCREEN_STATE_T g_st;
// Both parent and back are win_root, so leaving this screen returns to the installer menu.
const ICON_SCREEN_T kScreen = {
    .name = "win_system_settings", .background = "./Resources/img/system_settings.bin",
    .focus_picture = "./Resources/img/2.ppng", .icons = kIcons, .icon_count = 7,
    .parent = "win_root", .back = "win_root", .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = true, .reload_background = true, .layout_file = true,
    .saves = false, .log_actions = true, .st = &g_st, .add_state = nullptr,
    .click = system_click, .on_return = nullptr};

// Each of these four wrappers passes kScreen to the shared icon-screen code.
void system_action(const ICON_T* icon, ICON_ACTION_T* act) {
  icon_screen_action(&kScreen, icon, act);
}
int system_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int system_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* system_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_system_settings = {"win_system_settings", system_on_create, system_on_run,
                                      system_on_destroy};
