// win_language_multi_language: the installer's language setting in the system settings.
// "*" goes back to the system settings unchanged; a click sets the language, saves it,
// confirms it with a short box and returns to the idle window.
#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "menugui/win_language.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

// Shows the language choices as an icon menu over a background with back and confirm soft keys.
// language_on_create builds the icon list from language_icons, preselects the icon of the stored
// language and draws the focus picture there. language_on_run leaves everything else to
// inst_icon_menu_run, with win_system_settings as the back target. language_icon_action moves the
// focus picture on focus; on click it also sets, saves and confirms the language, then goes home.
// g_form, g_icons and g_focus are freed by language_destructor.
int language_on_create(const WINDOW_T* previous);
int language_on_run(qv_msg* message);
const WINDOW_T* language_on_destroy();
void language_icon_action(const ICON_T* icon, ICON_ACTION_T* act);

constexpr const char* kName = "win_language_multi_language";
constexpr int kTextLanguageSaved = 200;
constexpr int kTextBack = 287;
constexpr int kTextConfirm = 286;

FORM_T* g_form = nullptr;
ICON_LST_T* g_icons = nullptr;
PICTUREBOX_T* g_focus = nullptr;

// Frees what the window keeps, also when it was left by the idle return.
void language_destructor(void*, void*, void*) {
  inst_icon_menu_free(kName, &g_form, &g_icons, &g_focus);
}

int language_on_create(const WINDOW_T*) {
  g_form = form_new(kLanguageBackground);
  this_form = g_form;
  if (g_form) {
    menugui_add_soft_key(g_form, 236, 310, 271, 378, kTextBack, false);
    menugui_add_soft_key(g_form, 236, 411, 271, 471, kTextConfirm, true);
  }
  g_icons = icon_lst_create(language_icons, kLanguageIcons);
  // The stored language code is mapped to its icon index, which both the list and the focus
  // picture start on.
  const int selected = icon_of_language(localcfg_get(&LocalCfg_T::Language));
  if (g_icons) g_icons->selected = selected;
  g_focus = g_form ? language_focus_new(g_form, language_icons, selected) : nullptr;
  destructor_register(kName, nullptr, nullptr, language_destructor);
  if (g_form) form_show(g_form);
  return 0;
}

int language_on_run(qv_msg* message) {
  return inst_icon_menu_run(message, g_icons, "win_system_settings");
}

const WINDOW_T* language_on_destroy() {
  debug_printf("language_on_destroy\r\n");
  destructor_unregister(kName, 1);
  // Saved again on leaving, also when '*' went back unchanged.
  Save_CfgFile();
  return next_window.load();
}

void language_icon_action(const ICON_T* icon, ICON_ACTION_T* act) {
  const int id = static_cast<int>(icon->id);
  if (act->code == ICON_FOCUS) {
    language_focus_move(g_focus, language_icons, id);
  } else if (act->code == ICON_CLICK) {
    language_focus_move(g_focus, language_icons, id);
    debug_printf("CLICKED...\r\n");
    localcfg_set(&LocalCfg_T::Language, static_cast<uint8_t>(language_of_icon(id)));
    // Saved at once, so the choice is kept even though the window is left right after the box.
    Save_CfgFile();
    if (this_form) form_show(this_form);
    messagebox_run(12, kTextLanguageSaved, 8, MSGBOX_NO_BUTTON);
    goto_window(win_windows().home);
  }
}

}  // namespace

const WINDOW_T win_language_multi_language = {kName, language_on_create, language_on_run,
                                              language_on_destroy};

// Icons 0 to 5, paired by their second number (18, 90, 162) and split by the third (28 or 250);
// all share language_icon_action.
const ICON_T language_icons[kLanguageIcons] = {
    {0, 18, 28, 198, 64, language_icon_action},  {1, 18, 250, 198, 64, language_icon_action},
    {2, 90, 28, 198, 64, language_icon_action},  {3, 90, 250, 198, 64, language_icon_action},
    {4, 162, 28, 198, 64, language_icon_action}, {5, 162, 250, 198, 64, language_icon_action},
};
