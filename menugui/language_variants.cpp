// The sibling models' first-start and language windows: one engine, one table row per window.
// Only one of them is ever current, so the engine keeps one set of window state.
#include <array>
#include <cstring>

#include "gui/form.h"
#include "gui/icon_list.h"
#include "gui/messagebox.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "menugui/win_language.h"
#include "menugui/win_language_variants.h"
#include "runtime/destructor.h"
#include "runtime/ini.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/settings.h"

namespace {

// First-start rows with countdown set go home after this many ticks without a key, and each key
// restarts the count.
constexpr int kCountdownTicks = 300;
constexpr int kTitleNotice = 12;
// variant_destroy shows this phrase when the get_fm1188_stat hook exists and returns a negative
// value.
constexpr int kTextVoiceError = 197;
constexpr int kTextLanguageSaved = 200;
constexpr int kTextBack = 287;
constexpr int kTextConfirm = 286;
// Each variant's focus picture is created at the size of its table's first icon, so each of these
// files is paired in kVariants with the table whose tiles match it.
constexpr const char* kFocus7 = "./Resources/img/7.ppng";
constexpr const char* kFocusBig = "./Resources/img/195_118.ppng";
constexpr const char* kFocusSmall = "./Resources/img/1.ppng";

// This is declared ahead so that the icon tables below can name it; every tile of every table
// routes to it.
void variant_icon_action(const ICON_T* icon, ICON_ACTION_T* act);

// Five languages on the places of the six-language grid; two large or two small tiles.
const ICON_T kFiveIcons[5] = {
    {0, 18, 28, 198, 64, variant_icon_action},  {1, 18, 250, 198, 64, variant_icon_action},
    {2, 90, 28, 198, 64, variant_icon_action},  {3, 90, 250, 198, 64, variant_icon_action},
    {4, 162, 28, 198, 64, variant_icon_action},
};
const ICON_T kBigPair[2] = {{0, 60, 38, 195, 118, variant_icon_action},
                            {1, 60, 247, 195, 118, variant_icon_action}};
const ICON_T kSmallPair[2] = {{0, 60, 52, 174, 109, variant_icon_action},
                              {1, 60, 254, 174, 109, variant_icon_action}};

// These are language codes by icon id: kFive[2] is the code the third tile sets, and each
// two-entry array gives the codes for icon 0 and icon 1.
constexpr int kFive[5] = {6, 0, 7, 8, 1};
constexpr int kChinese[2] = {6, 0};
constexpr int kPersian[2] = {8, 0};
constexpr int kTurkish[2] = {9, 0};
constexpr int kPortuguese[2] = {2, 0};

// Window state of the current variant.
struct State {
  const LANG_VARIANT_T* v = nullptr;
  FORM_T* form = nullptr;
  ICON_LST_T* icons = nullptr;
  PICTUREBOX_T* focus = nullptr;
  // countdown is only used by first-start rows with countdown set, and 0 means nothing is pending.
  int countdown = 0;
};
// g describes the current window while g.v is non-null; variant_destroy clears g.v, and the
// destructors and variant_icon_action return early when it is null.
State g;

// The row stores its icon table without its type, and the table is read back here as ICON_T.
const ICON_T* icon_table(const LANG_VARIANT_T* v) { return static_cast<const ICON_T*>(v->icons); }

// An id outside 0..icon_count-1 falls back to codes[0]; for example, id 5 on a two-icon row gives
// codes[0].
int code_of(const LANG_VARIANT_T* v, int id) {
  return (id >= 0 && id < v->icon_count) ? v->codes[id] : v->codes[0];
}

// In this reverse lookup, a code that no icon carries selects icon 0, so an unmatched configured
// Language opens with the first tile focused.
int icon_of(const LANG_VARIANT_T* v, int code) {
  for (int id = 0; id < v->icon_count; ++id)
    if (v->codes[id] == code) return id;
  return 0;
}

void focus_move(int id) {
  // The call is ignored before a window is built, when the focus picture failed, or for an id
  // outside the row's icons.
  if (g.focus == nullptr || g.v == nullptr || id < 0 || id >= g.v->icon_count) return;
  const ICON_T& icon = icon_table(g.v)[id];
  g.focus->row = static_cast<int32_t>(icon.row);
  g.focus->col = static_cast<int32_t>(icon.col);
}

void focus_new(int id) {
  // The focus is sized from icon 0, which relies on every tile of a table sharing one size, as
  // each of the three tables does.
  const ICON_T& first = icon_table(g.v)[0];
  g.focus = picturebox_new(g.v->focus_picture, static_cast<int>(first.width),
                           static_cast<int>(first.height));
  if (g.focus == nullptr) return;
  g.focus->visible = 1;
  focus_move(id);
  g.form->add_res(g.form, g.focus);
}

// Frees the form (the focus picture goes with it) and the icon list.
void free_window() {
  // this_form is cleared first when it is this form, and each field is then nulled so that a later
  // call finds nothing left to free.
  if (this_form == g.form) this_form = nullptr;
  form_delete(g.form);
  g.form = nullptr;
  g.focus = nullptr;
  icon_lst_delete(g.icons);
  g.icons = nullptr;
}

// The customisation file's pre-selected icon ("0", "1", ...); a value naming no icon of this
// window, or none, starts on the first icon.
int customised_icon(int count) {
  char value[kIniValueSize];
  // Only the first character counts: "1" picks icon 1, "12" also picks icon 1, and "7" on a
  // two-icon window falls back to 0.
  if (ini_get_value(kCustomizationFile, "config.ini", "language", value) == 0 && value[0]) {
    debug_printf("have language \r\n");
    const int id = value[0] - '0';
    return (id >= 0 && id < count) ? id : 0;
  }
  debug_printf("no language\r\n");
  return 0;
}

// What leaving a first-start window always does, also when the idle return skipped its
// on_destroy.
void first_start_destructor(void*, void*, void*) {
  // The destructor reads the current row from g.v, since it is registered without a record, and it
  // returns when no variant window is current.
  const LANG_VARIANT_T* v = g.v;
  if (v == nullptr) return;
  debug_printf(">hello, %s's destructor is called!\r\n", v->window->name);
  // The welcome text follows the language chosen by then and is written before the save, so the
  // saved configuration carries both.
  if (v->welcome) write_welcome_text(localcfg_get(&LocalCfg_T::Language));
  free_window();
  if (v->save) Save_CfgFile();
  // idle_timeout_off is stored back to 0 whatever the row, undoing the 1 that variant_create sets
  // for idle_off rows.
  idle_timeout_off.store(0);
}

void language_destructor(void*, void*, void*) {
  if (g.v == nullptr) return;
  debug_printf(">hello, %s's destructor is called!\r\n", g.v->window->name);
  free_window();
}

void build(const LANG_VARIANT_T* v, int selected) {
  // g.v is set first so that focus_new and the icon actions read the right row.
  g.v = v;
  g.form = form_new(v->background);
  this_form = g.form;
  // The icon list is created even when form_new failed, and selected is only written into a list
  // that exists.
  g.icons = icon_lst_create(icon_table(v), v->icon_count);
  if (g.icons) g.icons->selected = selected;
  if (g.form) {
    if (v->captions != LANG_CAPTIONS_NONE) {
      // d shifts both captions 4 pixels right for LANG_CAPTIONS_RIGHT: back then spans 314 to 382
      // and confirm 415 to 475, against 310 to 378 and 411 to 471 for LANG_CAPTIONS_WIDE.
      const int d = v->captions == LANG_CAPTIONS_RIGHT ? 4 : 0;
      menugui_add_text_id(g.form, 236, 310 + d, 271, 378 + d, 1, FONT_PHRASE_24, 1, kTextBack);
      menugui_add_text_id(g.form, 236, 411 + d, 271, 471 + d, 1, FONT_PHRASE_24, 1, kTextConfirm);
    }
    // focus_new adds its picture to g.form, so it is only called when a form exists.
    focus_new(selected);
  }
}

int variant_create(const LANG_VARIANT_T* v) {
  if (v->first_start) {
    // A first-start window starts on the customisation file's icon and registers
    // first_start_destructor before deciding whether to show itself.
    build(v, customised_icon(v->icon_count));
    destructor_register(v->window->name, nullptr, nullptr, first_start_destructor);
    // first_boot_check also advances the boot counter. Only a first boot shows the window, sets
    // the row's first_language and may switch the idle timeout off; any later boot goes home with
    // the form built but not shown.
    if (first_boot_check() == 1) {
      localcfg_set(&LocalCfg_T::Language, static_cast<uint8_t>(v->first_language));
      if (v->idle_off) idle_timeout_off.store(1);
      if (g.form) form_show(g.form);
    } else {
      goto_window(win_windows().home);
    }
    // The countdown is set in both branches: 300 ticks on rows with countdown, and 0, which never
    // fires, otherwise.
    g.countdown = v->countdown ? kCountdownTicks : 0;
  } else {
    // A language window opens on the tile of the configured Language, falling back to tile 0
    // through icon_of.
    build(v, icon_of(v, localcfg_get(&LocalCfg_T::Language)));
    destructor_register(v->window->name, nullptr, nullptr, language_destructor);
    if (g.form) form_show(g.form);
  }
  return 0;
}

int variant_run(const LANG_VARIANT_T* v, qv_msg* message) {
  // Language windows use the shared installer menu handling, with '*' going back to the system
  // settings.
  if (!v->first_start) return inst_icon_menu_run(message, g.icons, "win_system_settings");
  if (message->type == MSG_KEY) {
    if (this_form) form_on_key(this_form, message);
    if (v->countdown) g.countdown = kCountdownTicks;
    icon_on_key(g.icons, menugui_key(message));
    if (this_form) form_show(this_form);
  } else if (message->type == MSG_TICK && v->countdown) {
    // The count only decreases while positive: after 299 ticks without a key it is 1, the next
    // tick makes it 0 and opens home, and later ticks do nothing because 0 is not above 0.
    if (g.countdown > 0 && --g.countdown == 0) {
      goto_window(win_windows().home);
    }
  }
  return 0;
}

const WINDOW_T* variant_destroy(const LANG_VARIANT_T* v) {
  if (v->first_start) {
    // A missing hook is skipped; only a present hook that reports a negative status raises the box
    // before the destructor is unregistered.
    const SCREEN_HOOKS_T h = screen_hooks();
    if (h.get_fm1188_stat && h.get_fm1188_stat() < 0) {
      debug_printf("Fm1188 init error! Show Msgbox!\r\n");
      messagebox_popup(kTitleNotice, kTextVoiceError, 100, MSGBOX_OK_ONLY, nullptr);
    }
    destructor_unregister(v->window->name, 1);
  } else {
    debug_printf("language_on_destroy\r\n");
    destructor_unregister(v->window->name, 1);
    // A language window writes the welcome text and saves here in on_destroy, whereas a
    // first-start window does both in its destructor.
    if (v->welcome) write_welcome_text(localcfg_get(&LocalCfg_T::Language));
    if (v->save) Save_CfgFile();
  }
  // Clearing g.v after unregistering makes late icon actions and any later destructor call return
  // early.
  g.v = nullptr;
  return next_window.load();
}

void variant_icon_action(const ICON_T* icon, ICON_ACTION_T* act) {
  const LANG_VARIANT_T* v = g.v;
  if (v == nullptr) return;
  const int id = static_cast<int>(icon->id);
  // On first-start rows, focus alone already sets the language so that the screen redraws in it;
  // language rows change the language only on a click.
  if (act->code == ICON_FOCUS) {
    focus_move(id);
    // The phrases are chosen at drawing time: the next show is already in this language.
    if (v->first_start) localcfg_set(&LocalCfg_T::Language, static_cast<uint8_t>(code_of(v, id)));
  } else if (act->code == ICON_CLICK) {
    focus_move(id);
    debug_printf("CLICKED...\r\n");
    // A click stores the code and saves at once, then leaves by one of three routes: home for
    // first-start rows, a saved-notice box and then home for click_box rows, and otherwise back to
    // the system settings.
    localcfg_set(&LocalCfg_T::Language, static_cast<uint8_t>(code_of(v, id)));
    Save_CfgFile();
    if (v->first_start) {
      goto_window(win_windows().home);
    } else if (v->click_box) {
      // The form is shown before the box so that the new language is already drawn behind it.
      if (this_form) form_show(this_form);
      messagebox_run(kTitleNotice, kTextLanguageSaved, 8, MSGBOX_NO_BUTTON);
      goto_window(win_windows().home);
    } else {
      goto_window(menugui_window("win_system_settings"));
    }
  }
}

// The table is declared before the templates that index it and defined after the windows, because
// each row points at its window record and each window's handlers read its row.
extern const std::array<LANG_VARIANT_T, 14> kVariants;

// Each window gets handlers instantiated for its own table index, so the plain function pointers
// in WINDOW_T still reach the right row.
template <int I>
int on_create(const WINDOW_T*) {
  return variant_create(&kVariants[I]);
}
template <int I>
int on_run(qv_msg* message) {
  return variant_run(&kVariants[I], message);
}
template <int I>
const WINDOW_T* on_destroy() {
  return variant_destroy(&kVariants[I]);
}

}  // namespace

// The window's name is the variable's own name as a string, which lang_variant_of also compares.
#define LANG_WINDOW(var, index) \
  const WINDOW_T var = {#var, on_create<index>, on_run<index>, on_destroy<index>}

LANG_WINDOW(win_first_boot_5language, 0);
LANG_WINDOW(win_first_boot, 1);
LANG_WINDOW(win_first_boot_language_tovel, 2);
LANG_WINDOW(win_first_boot_language_pesko, 3);
LANG_WINDOW(win_first_boot_language_dulvin, 4);
LANG_WINDOW(win_first_boot_language_turkey, 5);
LANG_WINDOW(win_first_boot_portugal, 6);
LANG_WINDOW(win_language5, 7);
LANG_WINDOW(win_language, 8);
LANG_WINDOW(win_language_portuguese, 9);
LANG_WINDOW(win_language_tovel, 10);
LANG_WINDOW(win_language_pesko, 11);
LANG_WINDOW(win_language_dulvin, 12);
LANG_WINDOW(win_language_turkey, 13);

namespace {

constexpr bool F = true;   // first-start kind
constexpr bool L = false;  // language kind

// window, background, focus, icons (count, codes, table), kind, first-start language,
// countdown, welcome text, save, idle off, captions, click box.
const std::array<LANG_VARIANT_T, 14> kVariants = {{
    {&win_first_boot_5language, "./Resources/img/first_boot_5language.bin", kFocus7, 5, kFive,
     kFiveIcons, F, 0, true, true, true, false, LANG_CAPTIONS_NONE, false},
    {&win_first_boot, "./Resources/img/first_boot.bin", kFocusBig, 2, kChinese, kBigPair, F, 0,
     true, true, true, true, LANG_CAPTIONS_NONE, false},
    {&win_first_boot_language_tovel, "./Resources/img/first_boot_language_tovel.bin",
     kFocusSmall, 2, kPersian, kSmallPair, F, 8, true, false, true, true, LANG_CAPTIONS_NONE,
     false},
    {&win_first_boot_language_pesko, "./Resources/img/first_boot_language_pesko.bin",
     kFocusSmall, 2, kChinese, kSmallPair, F, 6, false, false, false, true, LANG_CAPTIONS_NONE,
     false},
    {&win_first_boot_language_dulvin, "./Resources/img/first_boot_langugage_dulvin.bin",
     kFocusSmall, 2, kTurkish, kSmallPair, F, 9, false, true, true, true, LANG_CAPTIONS_NONE,
     false},
    {&win_first_boot_language_turkey, "./Resources/img/first_boot_langugage_turkey.bin",
     kFocusSmall, 2, kTurkish, kSmallPair, F, 9, true, false, true, true, LANG_CAPTIONS_NONE,
     false},
    {&win_first_boot_portugal, "./Resources/img/first_boot_portugal.bin", kFocusSmall, 2,
     kPortuguese, kSmallPair, F, 0, true, true, true, false, LANG_CAPTIONS_NONE, false},
    {&win_language5, "./Resources/img/language5.bin", kFocus7, 5, kFive, kFiveIcons, L, 0, false,
     true, true, false, LANG_CAPTIONS_RIGHT, true},
    {&win_language, "./Resources/img/language.bin", kFocusBig, 2, kChinese, kBigPair, L, 0,
     false, true, true, false, LANG_CAPTIONS_WIDE, false},
    {&win_language_portuguese, "./Resources/img/language_portuguese.bin", kFocusSmall, 2,
     kPortuguese, kSmallPair, L, 0, false, true, true, false, LANG_CAPTIONS_RIGHT, true},
    {&win_language_tovel, "./Resources/img/language_tovel.bin", kFocusSmall, 2, kPersian,
     kSmallPair, L, 0, false, true, true, false, LANG_CAPTIONS_RIGHT, true},
    {&win_language_pesko, "./Resources/img/language_pesko.bin", kFocusSmall, 2, kChinese,
     kSmallPair, L, 0, false, true, true, false, LANG_CAPTIONS_NONE, true},
    {&win_language_dulvin, "./Resources/img/language_dulvin.bin", kFocusSmall, 2, kTurkish,
     kSmallPair, L, 0, false, true, true, false, LANG_CAPTIONS_NONE, true},
    {&win_language_turkey, "./Resources/img/language_turkey.bin", kFocusSmall, 2, kTurkish,
     kSmallPair, L, 0, false, true, true, false, LANG_CAPTIONS_RIGHT, true},
}};

}  // namespace

// A row matches by address or, failing that, by name, so a copied window record with the same name
// still finds its row; a null window finds no row, since every row points at a window.
const LANG_VARIANT_T* lang_variant_of(const WINDOW_T* window) {
  for (const LANG_VARIANT_T& v : kVariants)
    if (v.window == window || (window && std::strcmp(v.window->name, window->name) == 0))
      return &v;
  return nullptr;
}

const LANG_VARIANT_T* lang_variants(int* n) {
  // n may be null when only the pointer is wanted; the table is a namespace-scope constant, so the
  // returned rows stay valid for the program's life.
  if (n) *n = static_cast<int>(kVariants.size());
  return kVariants.data();
}

void language_variants_register() {
  // All 14 windows are registered in table order.
  for (const LANG_VARIANT_T& v : kVariants) menugui_register(v.window);
}
