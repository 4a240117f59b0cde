// win_dialing_setting (unit door station): digits of a room number and dialing by short code.
#include "gui/form.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"

namespace {

// Declared ahead because kIcons needs it, while its body needs kScreen, which is defined after the
// icons.
void dial_action(const ICON_T* icon, ICON_ACTION_T* act);

// Icon id 0 steps the room digit count and id 1 toggles short-code dialing, as dial_click shows.
const ICON_T kIcons[] = {{0, 65, 65, 240, 64, dial_action}, {1, 140, 65, 240, 64, dial_action}};

// Dialing mode values: 10 dials by short code, 11 by room number.
constexpr int kModeShortcode = 10;
constexpr int kModeRoom = 11;

ICON_SCREEN_STATE_T g_st;

// Marker column of a room digit count; 0 for a count without a place.
int marker_col(int digits) { return digits == 3 ? 322 : digits == 4 ? 361 : 0; }

void dial_state(ICON_SCREEN_STATE_T* st) {
  // The switch is on only while the mode is kModeShortcode.
  st->pics[0] = inst_switch_new(st->form, LocalCfg.Dial_Mode == kModeShortcode, 150, 320, false);
  st->pics[1] = picturebox_new("./Resources/img/bluerect.ppng", kMarkerWidth, kMarkerHeight);
  if (st->pics[1] == nullptr) return;
  const int col = marker_col(LocalCfg.Dial_RoomDigits);
  st->pics[1]->row = 80;
  st->pics[1]->col = col;
  // A count with no column, such as 0, hides the marker.
  st->pics[1]->visible = col != 0;
  st->form->add_res(st->form, st->pics[1]);
}

void dial_click(int id) {
  if (id == 0) {
    // Steps 3 to 4, and 4 wraps back to 3. A count below 3 climbs one step per click until it
    // reaches 3. While the count has no column, the marker stays where it was.
    uint8_t v = static_cast<uint8_t>(LocalCfg.Dial_RoomDigits + 1);
    if (v >= 5) v = 3;
    LocalCfg.Dial_RoomDigits = v;
    if (g_st.pics[1] && marker_col(v) != 0) {
      g_st.pics[1]->col = marker_col(v);
      g_st.pics[1]->visible = 1;
    }
  } else if (id == 1) {
    // Switches between 10 and 11. Any mode other than 10 becomes 10.
    const bool on = LocalCfg.Dial_Mode != kModeShortcode;
    LocalCfg.Dial_Mode = on ? kModeShortcode : kModeRoom;
    inst_switch_set(g_st.pics[0], on, false);
  }
}

const ICON_SCREEN_T kScreen = {
    .name = "win_dialing_setting", .background = "./Resources/img/os_dial_setting.bin",
    .focus_picture = "./Resources/img/3.ppng", .icons = kIcons, .icon_count = 2,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = true, .log_actions = false, .st = &g_st, .add_state = dial_state,
    .click = dial_click, .on_return = nullptr};

// Each callback hands kScreen to the shared icon-screen engine, which does the actual work.
void dial_action(const ICON_T* icon, ICON_ACTION_T* act) { icon_screen_action(&kScreen, icon, act); }
int dial_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int dial_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* dial_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_dialing_setting = {"win_dialing_setting", dial_on_create, dial_on_run,
                                      dial_on_destroy};
