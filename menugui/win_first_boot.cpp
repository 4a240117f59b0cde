// win_first_boot_multi_language: the first window of every start. On the first start of a
// station it offers the six screen languages; otherwise it goes straight on to the idle
// window. Leaving it (on every start) checks the voice processor, writes the welcome text
// of the language and saves the configuration, which also keeps the new boot count. While
// config.ini could not be read (the defaults stand in), it offers no choice and saves nothing.
#include <cstring>

#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_language.h"
#include "runtime/destructor.h"
#include "runtime/ini.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/settings.h"

namespace {

int first_boot_on_create(const WINDOW_T* previous);
int first_boot_on_run(qv_msg* message);
const WINDOW_T* first_boot_on_destroy();
void first_boot_icon_action(const ICON_T* icon, ICON_ACTION_T* act);

// Without a key the choice closes after 30 s with the language last focused.
constexpr int kFirstBootCountdown = 300;
constexpr int kTextVoiceError = 197;
constexpr int kTextConfirm = 286;

constexpr const char* kName = "win_first_boot_multi_language";

FORM_T* g_form = nullptr;  // also this_form while shown
ICON_LST_T* g_icons = nullptr;
PICTUREBOX_T* g_focus = nullptr;
int g_countdown = 0;

// What leaving the window always does: the welcome text of the language, the form and icons
// freed, the configuration (with the new boot count) saved. Registered as the window's
// destructor, so that an idle return, which skips on_destroy, does it all the same.
void first_boot_destructor(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  write_welcome_text(localcfg_get(&LocalCfg_T::Language));
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);  // the focus picture goes with the form
  g_form = nullptr;
  g_focus = nullptr;
  icon_lst_delete(g_icons);
  g_icons = nullptr;
  // On the fallback the defaults stay in memory: saving them on every start would replace
  // the settings the flash could not give this time.
  if (local_config_on_fallback())
    debug_printf("first boot: config.ini not read, not saved\r\n");
  else
    Save_CfgFile();
  idle_timeout_off.store(0);
}

// The station expects "0" to "5"; any other value (or none) starts on the first icon.
int customised_icon() {
  char value[kIniValueSize];
  if (ini_get_value(kCustomizationFile, "config.ini", "language", value) == 0 && value[0]) {
    debug_printf("have language \r\n");
    const int id = value[0] - '0';
    return (id >= 0 && id < kLanguageIcons) ? id : 0;
  }
  debug_printf("no language\r\n");
  return 0;
}

int first_boot_on_create(const WINDOW_T*) {
  g_form = form_new(kLanguageBackground);
  this_form = g_form;
  // "#" takes the language; "*" has nothing to go back to here: one pill only.
  if (g_form) menugui_add_soft_key(g_form, 236, 411, 271, 471, kTextConfirm, true);
  g_icons = icon_lst_create(first_boot_icons, kLanguageIcons);
  const int selected = customised_icon();
  if (g_icons) g_icons->selected = selected;
  g_focus = this_form ? language_focus_new(this_form, first_boot_icons, selected) : nullptr;
  destructor_register(kName, nullptr, nullptr, first_boot_destructor);
  if (first_boot_check() == 1) {
    if (this_form) form_show(this_form);
  } else {
    goto_window(win_windows().home);
  }
  g_countdown = kFirstBootCountdown;
  return 0;
}

int first_boot_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    if (this_form) form_on_key(this_form, message);
    g_countdown = kFirstBootCountdown;
    const int key = menugui_key(message);
    icon_on_key(g_icons, key);
    if (this_form) form_show(this_form);
  } else if (message->type == MSG_TICK) {
    if (g_countdown > 0 && --g_countdown == 0) {
      goto_window(win_windows().home);
    }
  }
  return 0;
}

const WINDOW_T* first_boot_on_destroy() {
  const SCREEN_HOOKS_T h = screen_hooks();
  if (h.get_fm1188_stat && h.get_fm1188_stat() < 0) {
    debug_printf("Fm1188 init error! Show Msgbox!\r\n");
    messagebox_popup(12, kTextVoiceError, 100, MSGBOX_OK_ONLY, nullptr);
  }
  destructor_unregister(kName, 1);
  return next_window.load();
}

void first_boot_icon_action(const ICON_T* icon, ICON_ACTION_T* act) {
  if (act->code == ICON_FOCUS) {
    language_focus_move(g_focus, first_boot_icons, static_cast<int>(icon->id));
    // The phrases are chosen at drawing time: the next show is already in this language.
    localcfg_set(&LocalCfg_T::Language,
                 static_cast<uint8_t>(language_of_icon(static_cast<int>(icon->id))));
  } else if (act->code == ICON_CLICK) {
    language_focus_move(g_focus, first_boot_icons, static_cast<int>(icon->id));
    debug_printf("CLICKED...\r\n");
    localcfg_set(&LocalCfg_T::Language,
                 static_cast<uint8_t>(language_of_icon(static_cast<int>(icon->id))));
    Save_CfgFile();
    goto_window(win_windows().home);
  }
}

}  // namespace

const WINDOW_T win_first_boot_multi_language = {
    kName, first_boot_on_create, first_boot_on_run,
    first_boot_on_destroy};

// Three rows of two icons, 198 x 64 pixels.
const ICON_T first_boot_icons[kLanguageIcons] = {
    {0, 18, 28, 198, 64, first_boot_icon_action},  {1, 18, 250, 198, 64, first_boot_icon_action},
    {2, 90, 28, 198, 64, first_boot_icon_action},  {3, 90, 250, 198, 64, first_boot_icon_action},
    {4, 162, 28, 198, 64, first_boot_icon_action}, {5, 162, 250, 198, 64, first_boot_icon_action},
};
