// win_ringtone_test: eight sounds of the station, one per icon. Every icon action plays its
// sound once and says so in a short notice; moving the selection thus plays the old icon's
// sound and at once the new one's, which cuts the first short.
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "menugui/factory_test.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_ringtone_test";
constexpr int kTitle = 12, kTextPlaying = 182, kNoticeTicks = 15;
constexpr const char* kFiles[] = {
    "./Resources/audio/accept.pcm", "./Resources/audio/deny.pcm",
    "./Resources/audio/ding.pcm",   "./Resources/audio/ringtone.pcm",
    "./Resources/audio/ring5.pcm",  "./Resources/audio/ring6.pcm",
    "./Resources/audio/ring7.pcm",  "./Resources/audio/ring8.pcm"};

void ring_action(const ICON_T* icon, ICON_ACTION_T* act);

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
    .saves = false, .log_actions = false, .st = &g_st, .add_state = nullptr,
    .click = nullptr, .on_return = nullptr};

void ring_action(const ICON_T* icon, ICON_ACTION_T* act) {
  const auto id = static_cast<size_t>(icon->id);
  if (id < std::size(kFiles)) Start_PlayAudioFile(kFiles[id], 0, 2, 8000);
  messagebox_popup_info(kTitle, kTextPlaying, kNoticeTicks, nullptr);
  icon_screen_action(&kScreen, icon, act);
}

int ring_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int ring_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* ring_on_destroy() { return icon_screen_destroy(&kScreen); }

}  // namespace

const WINDOW_T win_ringtone_test = {kName, ring_on_create, ring_on_run, ring_on_destroy};
