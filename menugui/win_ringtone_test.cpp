// win_ringtone_test: eight sounds of the station, one per icon. Every icon action plays its
// sound once and says so on the screen for a moment; moving the selection thus plays the old icon's
// sound and at once the new one's, which cuts the first short.
#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "menugui/factory_test.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_ringtone_test";
constexpr int kTextPlaying = 182;
constexpr uint32_t kNoticeTicks = 15;
constexpr const char* kFiles[] = {
    "./Resources/audio/accept.pcm", "./Resources/audio/deny.pcm",
    "./Resources/audio/ding.pcm",   "./Resources/audio/ringtone.pcm",
    "./Resources/audio/ring5.pcm",  "./Resources/audio/ring6.pcm",
    "./Resources/audio/ring7.pcm",  "./Resources/audio/ring8.pcm"};

void ring_action(const ICON_T* icon, ICON_ACTION_T* act);
void ring_add_state(ICON_SCREEN_STATE_T* st);

const ICON_T kIcons[] = {
    {0, 10, 17, 141, 64, ring_action},  {1, 10, 168, 141, 64, ring_action},
    {2, 10, 321, 141, 64, ring_action}, {3, 96, 17, 141, 64, ring_action},
    {4, 96, 168, 141, 64, ring_action}, {5, 96, 321, 141, 64, ring_action},
    {6, 184, 17, 141, 64, ring_action}, {7, 184, 168, 141, 64, ring_action}};

ICON_SCREEN_STATE_T g_st;
const ICON_SCREEN_T kScreen = {
    .name = kName, .background = "./Resources/img/ringtone.bin",
    .focus_picture = "./Resources/img/2.ppng", .icons = kIcons, .icon_count = 8,
    .parent = kFactoryMenu, .back = kFactoryMenu, .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = false, .log_actions = false, .st = &g_st, .add_state = ring_add_state,
    .click = nullptr, .on_return = nullptr};

// "Playing..." in the free place of the grid for a moment after each sound. A message box
// would take the next key: "*" would have to be pressed twice to leave.
TEXTBOX_T* g_playing = nullptr;
uint32_t g_playing_ticks = 0;

void ring_add_state(ICON_SCREEN_STATE_T* st) {
  g_playing = inst_caption(st->form, 184, 321, 248, 462, kTextPlaying, FONT_PHRASE_16, 1);
  if (g_playing) g_playing->visible = 0;
  g_playing_ticks = 0;
}

void ring_action(const ICON_T* icon, ICON_ACTION_T* act) {
  const auto id = static_cast<size_t>(icon->id);
  if (id < std::size(kFiles)) Start_PlayAudioFile(kFiles[id], 0, 2, 8000);
  if (g_playing) {
    g_playing->visible = 1;
    g_playing_ticks = kNoticeTicks;
  }
  icon_screen_action(&kScreen, icon, act);
}

int ring_on_create(const WINDOW_T* previous) {
  g_playing = nullptr;  // a form left by the idle return went with its widgets
  return icon_screen_create(&kScreen, previous);
}
int ring_on_run(qv_msg* message) {
  if (message->type == MSG_TICK) {
    if (g_playing_ticks > 0 && --g_playing_ticks == 0 && g_playing) {
      g_playing->visible = 0;
      if (this_form) form_show(this_form);
    }
    return 0;
  }
  return icon_screen_run(&kScreen, message);
}
const WINDOW_T* ring_on_destroy() {
  const WINDOW_T* next = icon_screen_destroy(&kScreen);
  g_playing = nullptr;
  g_playing_ticks = 0;
  return next;
}

}  // namespace

const WINDOW_T win_ringtone_test = {kName, ring_on_create, ring_on_run, ring_on_destroy};
