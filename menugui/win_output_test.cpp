// win_output_test: switches the camera light, the keypad light, the display backlight and
// the lock relay one by one. However the screen is left, the outputs go back to their
// resting states (relay off, camera light off, keypad light on, backlight full): a relay
// left on would leave the door unlocked.
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "media/gpio_ctrl.h"
#include "menugui/factory_test.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_output_test";
// restore_outputs is registered under this name, apart from kName, and output_on_destroy
// unregisters it.
constexpr const char* kRestore = "win_output_test outputs";
constexpr int kBacklightFull = 8, kBacklightDim = 7;

void output_action(const ICON_T* icon, ICON_ACTION_T* act);

// Icon ids 0 to 3 match the cases of set_output: camera light, keypad light, backlight, relay.
const ICON_T kIcons[] = {{0, 5, 27, 198, 64, output_action},
                         {1, 71, 27, 198, 64, output_action},
                         {2, 136, 27, 198, 64, output_action},
                         {3, 203, 27, 198, 64, output_action}};
// Row of each icon's switch picture, in icon-id order.
constexpr int kPictureRows[] = {10, 76, 148, 213};
// Each switch starts in its output's resting state: camera off, keypad light on, backlight full,
// relay off.
constexpr bool kOpening[] = {false, true, true, false};

// Switch states by icon id; add_switches resets them on every create.
bool g_on[4] = {};

void backlight(int level) {
  const SCREEN_HOOKS_T h = screen_hooks();
  if (h.screen_bri_setting_proc) h.screen_bri_setting_proc(level);
}

void set_output(int id, bool on) {
  switch (id) {
    case 0: gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, on ? 1 : 0); break;
    case 1: gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, on ? 1 : 0); break;
    // "Off" for the backlight means the dim level 7, not a dark screen.
    case 2: backlight(on ? kBacklightFull : kBacklightDim); break;
    case 3: gpio_ctrl_write(GPIO_OUT_RELAY, on ? 1 : 0); break;
    default: break;
  }
}

// The default arguments let it match the destructor signature and still be called with none.
void restore_outputs(void* = nullptr, void* = nullptr, void* = nullptr) {
  backlight(kBacklightFull);
  gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, 0);
  gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, 1);
  gpio_ctrl_write(GPIO_OUT_RELAY, 0);
}

// Puts each switch picture at column 249, in step with g_on.
void add_switches(ICON_SCREEN_STATE_T* st) {
  for (int i = 0; i < 4; ++i) {
    g_on[i] = kOpening[i];
    st->pics[i] = inst_switch_new(st->form, g_on[i], kPictureRows[i], 249, false);
  }
}

// Ids outside 0 to 3 are ignored; otherwise the state flips and the output follows it.
void output_click(int id) {
  if (id < 0 || id > 3) return;
  g_on[id] = !g_on[id];
  set_output(id, g_on[id]);
}

ICON_SCREEN_STATE_T g_st;
// No click hook: output_action handles clicks after the engine, so output and picture change
// together. Nothing is saved.
const ICON_SCREEN_T kScreen = {
    .name = kName, .background = "./Resources/img/output.bin",
    .focus_picture = "./Resources/img/7.ppng", .icons = kIcons, .icon_count = 4,
    .parent = kFactoryMenu, .back = kFactoryMenu, .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = false, .log_actions = false, .st = &g_st, .add_state = add_switches,
    .click = nullptr, .on_return = nullptr};

void output_action(const ICON_T* icon, ICON_ACTION_T* act) {
  icon_screen_action(&kScreen, icon, act);
  if (act->code == ICON_CLICK) {
    const int id = static_cast<int>(icon->id);
    output_click(id);
    // The picture follows g_on only for the four known ids, matching output_click's range check.
    if (id >= 0 && id < 4) inst_switch_set(g_st.pics[id], g_on[id], false);
  }
}

int output_on_create(const WINDOW_T* previous) {
  // Idle timeout is off while the test is shown; output_on_destroy sets it back to 0.
  idle_timeout_off.store(1);
  const int r = icon_screen_create(&kScreen, previous);
  destructor_register(kRestore, nullptr, nullptr, restore_outputs);
  return r;
}

int output_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }

const WINDOW_T* output_on_destroy() {
  // Unregistered with 1, the same call form used for the other destructors here.
  idle_timeout_off.store(0);
  destructor_unregister(kRestore, 1);
  return icon_screen_destroy(&kScreen);
}

}  // namespace

const WINDOW_T win_output_test = {kName, output_on_create, output_on_run, output_on_destroy};
