// win_wall_dialing_setting (perimeter-gate station): digits of the building and of the room
// part of a dialed number, and dialing by short code.
#include "gui/form.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

void wall_action(const ICON_T* icon, ICON_ACTION_T* act);

// Ids 0, 1 and 2 select the building digits, the room digits and the short-code switch in
// wall_click, and they index g_st.pics in the same order.
const ICON_T kIcons[] = {{0, 39, 64, 240, 64, wall_action},
                         {1, 107, 64, 240, 64, wall_action},
                         {2, 173, 64, 240, 64, wall_action}};

constexpr int kModeShortcode = 10;
constexpr int kModeRoom = 11;
constexpr const char* kMarker = "./Resources/img/navy_blue_rect.ppng";

ICON_SCREEN_STATE_T g_st;

int building_col(int digits) {
  // Building digit counts 1, 2 and 3 map to columns 324, 362 and 400. Any other count gives 0,
  // which marker creates hidden and move_marker ignores.
  return digits == 1 ? 324 : digits == 2 ? 362 : digits == 3 ? 400 : 0;
}
// Room counts 3 and 4 map to columns 324 and 362. Any other count gives 0.
int room_col(int digits) { return digits == 3 ? 324 : digits == 4 ? 362 : 0; }

PICTUREBOX_T* marker(FORM_T* form, int row, int col) {
  PICTUREBOX_T* p = picturebox_new(kMarker, kMarkerWidth, kMarkerHeight);
  if (p == nullptr) return nullptr;
  p->row = row;
  p->col = col;
  // A stored count with no column leaves the marker hidden.
  p->visible = col != 0;
  form->add_res(form, p);
  return p;
}

void move_marker(PICTUREBOX_T* p, int col) {
  // Column 0 leaves the marker where it was.
  if (p == nullptr || col == 0) return;
  p->col = col;
  p->visible = 1;
}

void wall_state(ICON_SCREEN_STATE_T* st) {
  st->pics[0] = marker(st->form, 56, building_col(LocalCfg.Dial_BuildingDigits));
  st->pics[1] = marker(st->form, 123, room_col(LocalCfg.Dial_RoomDigits));
  // The switch is on only when Dial_Mode equals kModeShortcode.
  st->pics[2] = inst_switch_new(st->form, LocalCfg.Dial_Mode == kModeShortcode, 188, 323, false);
}

void wall_click(int id) {
  if (id == 0) {
    uint8_t v = static_cast<uint8_t>(LocalCfg.Dial_BuildingDigits + 1);
    // Cycles 1→2→3→1, so a stored 3 becomes 4 and wraps to 1.
    if (v >= 4) v = 1;
    LocalCfg.Dial_BuildingDigits = v;
    move_marker(g_st.pics[0], building_col(v));
  } else if (id == 1) {
    uint8_t v = static_cast<uint8_t>(LocalCfg.Dial_RoomDigits + 1);
    // Cycles between 3 and 4: 4 becomes 5 and wraps to 3, while 3 becomes 4.
    if (v >= 5) v = 3;
    LocalCfg.Dial_RoomDigits = v;
    move_marker(g_st.pics[1], room_col(v));
  } else if (id == 2) {
    // Any mode other than kModeShortcode, room or not, switches to short code. Short code switches
    // to kModeRoom.
    const bool on = LocalCfg.Dial_Mode != kModeShortcode;
    LocalCfg.Dial_Mode = on ? kModeShortcode : kModeRoom;
    inst_switch_set(g_st.pics[2], on, false);
  }
}

const ICON_SCREEN_T kScreen = {
    .name = "win_wall_dialing_setting", .background = "./Resources/img/wall_dial_setting.bin",
    .focus_picture = "./Resources/img/3.ppng", .icons = kIcons, .icon_count = 3,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = true, .log_actions = false, .st = &g_st, .add_state = wall_state,
    .click = wall_click, .on_return = nullptr};

void wall_action(const ICON_T* icon, ICON_ACTION_T* act) { icon_screen_action(&kScreen, icon, act); }
int wall_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int wall_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* wall_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_wall_dialing_setting = {"win_wall_dialing_setting", wall_on_create,
                                           wall_on_run, wall_on_destroy};
