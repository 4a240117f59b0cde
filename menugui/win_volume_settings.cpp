// win_volume_settings: ring and talk volume in three levels, door-alarm tone and key tones.
#include "gui/form.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

void volume_action(const ICON_T* icon, ICON_ACTION_T* act);

// The first field of each entry is the id that volume_click receives, and it is also the index
// into g_st.pics that volume_state fills: 0 is ring, 1 is talk, 2 is the door-alarm tone and 3 is
// the key tone.
const ICON_T kIcons[] = {{0, 5, 27, 198, 64, volume_action},
                         {1, 71, 27, 198, 64, volume_action},
                         {2, 136, 27, 198, 64, volume_action},
                         {3, 203, 27, 198, 64, volume_action}};

// Mixer values of levels 1, 2, 3 (left level in the low byte, right in the high byte).
constexpr uint16_t kRing[3] = {0x3C3C, 0x5050, 0x5A5A};
// Talk levels are packed like kRing. A value found at index i is shown with kLevelPicture[i].
constexpr uint16_t kTalk[3] = {0x5A5A, 0x6060, 0x6464};
constexpr const char* kLevelPicture[3] = {"./Resources/img/volume1.ppng",
                                          "./Resources/img/volume2.ppng",
                                          "./Resources/img/volume3.ppng"};

// The form and pictures of the screen are shared by volume_state, which fills pics, and
// volume_click, which updates them.
ICON_SCREEN_STATE_T g_st;

// 0, 1, 2 for the three levels; -1 for any other value.
int level_of(uint16_t v, const uint16_t* levels) {
  // Returns the first matching index, so 0x5050 looked up in kRing gives 1. The search runs over
  // exactly three entries.
  for (int i = 0; i < 3; ++i)
    if (levels[i] == v) return i;
  return -1;
}

PICTUREBOX_T* level_picture(FORM_T* form, int row, int level) {
  // A value that matches no level (-1) is shown with the level-1 picture, but step leaves such a
  // value unchanged.
  PICTUREBOX_T* p = picturebox_new(kLevelPicture[level < 0 ? 0 : level], 120, 55);
  if (p == nullptr) return nullptr;
  p->row = row;
  p->col = 249;
  p->visible = 1;
  form->add_res(form, p);
  return p;
}

void volume_state(ICON_SCREEN_STATE_T* st) {
  st->pics[0] =
      level_picture(st->form, 10, level_of(localcfg_get(&LocalCfg_T::Spk_RingVolume), kRing));
  st->pics[1] =
      level_picture(st->form, 76, level_of(localcfg_get(&LocalCfg_T::Spk_TalkVolume), kTalk));
  st->pics[2] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::AlarmTone_Off) == 0, 148, 249, false);
  st->pics[3] =
      inst_switch_new(st->form, localcfg_get(&LocalCfg_T::KeyTone_Off) == 0, 213, 249, false);
}

// Cycles the level 1→2→3→1. For example, ring at 0x5A5A is index 2, so next is (2+1)%3 = 0, which
// stores 0x3C3C and shows volume1.
void step(uint16_t* value, const uint16_t* levels, PICTUREBOX_T* picture) {
  int next;
  {
    // A field of the configuration record, which other threads save.
    auto lk = localcfg_lock();
    const int level = level_of(*value, levels);
    if (level < 0) return;  // a value the screen did not set stays
    next = (level + 1) % 3;
    *value = levels[next];
  }
  // The picture is set after the lock is released. The early return above means next is always a
  // valid index here.
  if (picture) picturebox_set_image(picture, kLevelPicture[next]);
}

void volume_click(int id) {
  if (id == 0) step(&LocalCfg.Spk_RingVolume, kRing, g_st.pics[0]);
  if (id == 1) step(&LocalCfg.Spk_TalkVolume, kTalk, g_st.pics[1]);
  if (id == 2 || id == 3) {
    uint8_t* field = id == 2 ? &LocalCfg.AlarmTone_Off : &LocalCfg.KeyTone_Off;
    // A negative result leaves the switch as it is. A result of 1 turns the switch on.
    const int on = inst_toggle_off_flag(field);
    if (on >= 0) inst_switch_set(id == 2 ? g_st.pics[2] : g_st.pics[3], on == 1, false);
  }
}

const ICON_SCREEN_T kScreen = {
    .name = "win_volume_settings", .background = "./Resources/img/volume_settings.bin",
    .focus_picture = "./Resources/img/7.ppng", .icons = kIcons, .icon_count = 4,
    .parent = "win_system_settings", .back = "win_system_settings", .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = true, .log_actions = true, .st = &g_st, .add_state = volume_state,
    .click = volume_click, .on_return = nullptr};

void volume_action(const ICON_T* icon, ICON_ACTION_T* act) {
  icon_screen_action(&kScreen, icon, act);
}
int volume_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int volume_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* volume_on_destroy() {
  debug_printf("volume_settings_on_destroy\r\n");
  return icon_screen_destroy(&kScreen);
}

}  // namespace

const WINDOW_T win_volume_settings = {"win_volume_settings", volume_on_create, volume_on_run,
                                      volume_on_destroy};
