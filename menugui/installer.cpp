// The installer screens' shared parts: boxes, switch pictures, masked entries, icon screens.
#include "menugui/installer.h"

#include <cstring>

#include "gui/form.h"
#include "gui/font.h"
#include "gui/form_xml.h"
#include "gui/messagebox.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

// Both boxes use this tick count, and they differ only in the title phrase id that is passed as
// messagebox_run's first argument.
constexpr int kBoxTicks = 15;
constexpr int kTitleNotice = 12;
constexpr int kTitleError = 11;
// This is the Language code that inst_switch_file compares with: only this value selects the _poli
// pictures, and every other code gets the _en pair.
constexpr int kLanguagePolish = 4;
// Every switch picture is created at 118 x 42 whichever file inst_switch_file picks, so swapping
// its file with inst_switch_set keeps the picture's box.
constexpr int kSwitchWidth = 118;
constexpr int kSwitchHeight = 42;

// Frees what an icon screen keeps; the screen record is the parameter. A screen that saves
// also saves here, so a switch changed before the idle return is not lost.
void icon_screen_cleanup(void* param, void*, void*) {
  // build registers this function with the screen record as its parameter, so one function serves
  // every icon screen; the other two arguments are ignored.
  const auto* s = static_cast<const ICON_SCREEN_T*>(param);
  debug_printf(">hello, %s's destructor is called!\r\n", s->name);
  ICON_SCREEN_STATE_T* st = s->st;
  // this_form is cleared before the form is deleted, so nothing later shows or feeds keys to a
  // freed form; a this_form that belongs to another window is left alone.
  if (this_form == st->form) this_form = nullptr;
  form_delete(st->form);
  // After the list is deleted, the whole state record is zeroed (form, icons, focus and pics all
  // null), and icon_screen_create reads st->form == nullptr as having no cached form, so it builds
  // afresh.
  icon_lst_delete(st->icons);
  *st = ICON_SCREEN_STATE_T{};
  if (s->saves) Save_CfgFile();
}

}  // namespace

void inst_box(int text_id) { messagebox_run(kTitleNotice, text_id, kBoxTicks, MSGBOX_OK_ONLY); }
void inst_error_box(int text_id) {
  messagebox_run(kTitleError, text_id, kBoxTicks, MSGBOX_OK_ONLY);
}

void inst_open(const char* name) {
  if (const WINDOW_T* w = menugui_window(name)) goto_window(w);
}

bool inst_is(const WINDOW_T* window, const char* name) {
  // Names are compared rather than pointers, and any null (the window, its name or the asked name)
  // gives false before strcmp is reached.
  return window && window->name && name && std::strcmp(window->name, name) == 0;
}

const char* inst_switch_file(bool on, bool english_only) {
  // english_only is tested first, so the configured language is not read for screens that always
  // show the English pair. For example, Language 4 with english_only false gives the _poli files,
  // while Language 4 with english_only true, or any other language, gives _en.
  const bool polish = !english_only && localcfg_get(&LocalCfg_T::Language) == kLanguagePolish;
  if (polish) return on ? "./Resources/img/enable_poli.ppng" : "./Resources/img/disable_poli.ppng";
  return on ? "./Resources/img/enable_en.ppng" : "./Resources/img/disable_en.ppng";
}

PICTUREBOX_T* inst_switch_new(FORM_T* form, bool on, int row, int col, bool english_only) {
  // A null form returns null before any picture is created, so no picture is made without a form
  // to add it to.
  if (form == nullptr) return nullptr;
  PICTUREBOX_T* p = picturebox_new(inst_switch_file(on, english_only), kSwitchWidth, kSwitchHeight);
  if (p == nullptr) return nullptr;  // the screen works without it
  p->row = row;
  p->col = col;
  p->visible = 1;
  form->add_res(form, p);
  return p;
}

void inst_switch_set(PICTUREBOX_T* picture, bool on, bool english_only) {
  // A null picture, as left when inst_switch_new failed, is ignored, so callers can pass their
  // stored pointer unchecked.
  if (picture) picturebox_set_image(picture, inst_switch_file(on, english_only));
}

int inst_toggle_off_flag(uint8_t* field) {
  // The switches are fields of the configuration record, which other threads save.
  auto lk = localcfg_lock();
  if (*field == 1) {
    *field = 0;
    return 1;
  }
  if (*field == 0) {
    *field = 1;
    return 0;
  }
  return -1;
}

TEXTBOX_T* inst_caption(FORM_T* form, int top, int left, int bottom, int right, int text_id,
                        uint16_t font, int align) {
  // When menugui_add_text_id fails, null is returned and no style is touched; otherwise only the
  // label's colour and a spacing of 2 are set on top of the frameless style.
  TEXTBOX_T* t = menugui_add_text_id(form, top, left, bottom, right, kFrameNone, font, align,
                                     text_id);
  if (t) {
    t->label->style.fg = kWhite;
    t->label->style.spacing = 2;
  }
  return t;
}

TEXTBOX_T* inst_field(FORM_T* form, int top, int left, int bottom, int right, int style,
                      uint16_t frame_colour, int align, const char* text) {
  // Unlike inst_caption, the font is fixed at FONT_24 here; the textbox's color field takes the
  // frame colour, and the label takes white.
  TEXTBOX_T* t = menugui_add_textbox(form, top, left, bottom, right, style, FONT_24, align, text);
  if (t) {
    t->color = frame_colour;
    t->label->style.fg = kWhite;
  }
  return t;
}

const char* inst_text(const TEXTBOX_T* box) {
  // Any missing link (the box, its label or its text) yields the empty literal, so inst_len and
  // other callers can use the result without checks.
  return (box && box->label && box->label->text) ? box->label->text : "";
}
// For example, a box showing "123" gives 3, and a null box gives 0.
int inst_len(const TEXTBOX_T* box) { return static_cast<int>(std::strlen(inst_text(box))); }

// ---- masked entry ----------------------------------------------------------------------

namespace {
// The textbox only ever receives len stars, never the digits; pwd_entry_add keeps len at 19 or
// less, so stars[len] stays inside the 20-byte buffer.
void pwd_entry_show(PWD_ENTRY_T* e) {
  // An entry without a textbox still keeps its digits; only the display is skipped.
  if (e->box == nullptr) return;
  char stars[sizeof e->digits];
  std::memset(stars, '*', static_cast<size_t>(e->len));
  stars[e->len] = '\0';
  textbox_settext(e->box, stars);
}
}  // namespace

void pwd_entry_clear(PWD_ENTRY_T* e) {
  // All 20 bytes are zeroed, not just the first, so no earlier digit stays in the array and digits
  // is a valid empty string.
  std::memset(e->digits, 0, sizeof e->digits);
  e->len = 0;
  pwd_entry_show(e);
}

bool pwd_entry_add(PWD_ENTRY_T* e, char digit, int max) {
  // Non-digits are refused, and so is any digit past the smaller of the caller's max and the
  // array's 19 digits plus NUL. For example, max 6 with 6 digits typed returns false, and max 30
  // still stops at 19.
  if (digit < '0' || digit > '9' || e->len >= max ||
      e->len >= static_cast<int>(sizeof e->digits) - 1)
    return false;
  e->digits[e->len++] = digit;
  // The NUL written after each new digit keeps digits a valid string for strcmp in
  // pwd_entry_matches.
  e->digits[e->len] = '\0';
  pwd_entry_show(e);
  return true;
}

bool pwd_entry_back(PWD_ENTRY_T* e) {
  if (e->len == 0) return false;
  // The predecrement removes the last digit and ends the string there in one step, and the display
  // then shows one star fewer.
  e->digits[--e->len] = '\0';
  pwd_entry_show(e);
  return true;
}

bool pwd_entry_matches(const PWD_ENTRY_T* e, const char* stored) {
  return e->len > 0 && std::strcmp(e->digits, stored) == 0;
}

// ---- icon screens ----------------------------------------------------------------------

void icon_screen_place(PICTUREBOX_T* picture, const ICON_T* icon) {
  // If either pointer is null the function returns without change; st->focus can be null when its
  // picture failed, and icon_screen_action passes it unchecked.
  if (picture == nullptr || icon == nullptr) return;
  picture->row = static_cast<int32_t>(icon->row);
  picture->col = static_cast<int32_t>(icon->col);
  // The frame stands on the whole tile: its box is the tile's.
  picture->box_width = static_cast<int32_t>(icon->width);
  picture->box_height = static_cast<int32_t>(icon->height);
}

namespace {

// This is a linear search by id, not by index, so the table may list its ids in any order; an id
// that is absent gives null.
const ICON_T* icon_of(const ICON_SCREEN_T* s, int id) {
  for (int i = 0; i < s->icon_count; ++i)
    if (static_cast<int>(s->icons[i].id) == id) return &s->icons[i];
  return nullptr;
}

void add_focus(const ICON_SCREEN_T* s, ICON_SCREEN_STATE_T* st) {
  // With no focus picture configured or no icons, the screen has no focus, and st->focus stays
  // null from the zeroed state.
  if (s->focus_picture == nullptr || s->icon_count == 0) return;
  // The focus starts on the icon list's selected id when the list exists, and on id 0 otherwise;
  // if that id is not in the table, the first entry is used, and the picture takes that icon's
  // size.
  const ICON_T* icon = icon_of(s, st->icons ? st->icons->selected : 0);
  if (icon == nullptr) icon = &s->icons[0];
  st->focus = picturebox_new(s->focus_picture, static_cast<int>(icon->width),
                             static_cast<int>(icon->height));
  if (st->focus == nullptr) return;  // the screen works without it
  icon_screen_place(st->focus, icon);
  st->focus->visible = 1;
  st->form->add_res(st->form, st->focus);
}

void build(const ICON_SCREEN_T* s) {
  // build always starts from a zeroed record, so callers unregister the old clean-up, which frees
  // the form, before calling it whenever st->form is still set.
  ICON_SCREEN_STATE_T* st = s->st;
  *st = ICON_SCREEN_STATE_T{};
  st->form = form_new(s->background);
  // this_form is set even when form_new fails, so a failed build leaves this_form null rather than
  // pointing at the old window's form.
  this_form = st->form;
  if (st->form == nullptr) return;
  // An icon list is only created when there are icons; a screen with none keeps icons null, and
  // icon_screen_run then lets '#' leave it as well.
  if (s->icon_count > 0) st->icons = icon_lst_create(s->icons, s->icon_count);
  // The order decides stacking: in the else branch the focus picture is added after the layout's
  // textboxes instead of before them.
  if (s->focus_under_captions) {
    add_focus(s, st);
    if (s->layout_file) form_load_window(s->name, st->form);
  } else {
    if (s->layout_file) form_load_window(s->name, st->form);
    add_focus(s, st);
  }
  // add_state runs once the form, icons and focus exist, so it can add its own pictures to
  // st->pics and its own texts to st->form.
  if (s->add_state) s->add_state(st);
  // The const_cast only fits the register's untyped parameter; icon_screen_cleanup reads the
  // record back as const.
  destructor_register(s->name, nullptr, const_cast<ICON_SCREEN_T*>(s), icon_screen_cleanup);
  form_show(st->form);
}

}  // namespace

int icon_screen_create(const ICON_SCREEN_T* s, const WINDOW_T* previous) {
  // A FRESH screen ignores previous and parent entirely and is rebuilt on every entry.
  if (s->keep == ICON_SCREEN_FRESH) {
    // A clean-up still registered (a window left without its on_destroy) goes first.
    if (s->st->form) destructor_unregister(s->name, 1);
    build(s);
    return 0;
  }
  if (previous == nullptr) {
    debug_printf("parent_window=NULL\r\n");
    this_form = nullptr;  // nothing built: the old window's form is gone
    return 0;
  }
  // Entered from its parent, or without a cached form (call control opens the station-kind
  // screen after the idle return has freed it): built afresh.
  if (inst_is(previous, s->parent) || s->st->form == nullptr) {
    if (s->st->form) destructor_unregister(s->name, 1);
    build(s);
    return 0;
  }
  // A child came back: the cached form, its icon list and focus as they were.
  this_form = s->st->form;
  // Only screens with reload_background re-read the background into the cached form, and this
  // happens before on_return updates the state pictures.
  if (s->reload_background) form_load(s->st->form, s->background);
  if (s->on_return) s->on_return(s->st);
  form_show(s->st->form);
  return 0;
}

int icon_screen_run(const ICON_SCREEN_T* s, qv_msg* message) {
  // The form gets the key first; then '*' (or '#' on a screen without icons) opens back, and the
  // icon list still receives the key after that.
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  const char key = menugui_key(message);
  // For example, on a screen with icon_count 0, '#' opens back just like '*'; on a screen with
  // icons, '#' reaches only the icon list.
  if (key == '*' || (key == '#' && s->icon_count == 0)) inst_open(s->back);
  icon_on_key(s->st->icons, key);
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* icon_screen_destroy(const ICON_SCREEN_T* s) {
  // next_window is loaded once, and it decides whether the form is freed now or kept for a child's
  // return.
  const WINDOW_T* next = next_window.load();
  // For example, a cached screen whose next window is its back target frees its form now; one
  // opening a child keeps the form, and if that screen saves, it saves here instead of in the
  // clean-up.
  const bool to_parent = s->keep == ICON_SCREEN_FRESH || inst_is(next, s->back);
  if (to_parent) {
    // The clean-up frees the form and, on a screen that saves, saves.
    destructor_unregister(s->name, 1);
  } else if (s->saves) {
    Save_CfgFile();
  }
  return next;
}

void icon_screen_action(const ICON_SCREEN_T* s, const ICON_T* icon, ICON_ACTION_T* act) {
  if (s->log_actions) {
    debug_printf("action.code = %d\r\n", static_cast<int>(act->code));
    debug_printf("action.key = %c\r\n", static_cast<char>(act->key));
    debug_printf("icon_action--->id=%d\r\n", static_cast<int>(icon->id));
  }
  // Both focus and click move the focus picture onto the icon; only a click also calls the
  // screen's click handler with the icon id.
  if (act->code == ICON_FOCUS) {
    icon_screen_place(s->st->focus, icon);
  } else if (act->code == ICON_CLICK) {
    if (s->log_actions) debug_printf("CLICKED...\r\n");
    icon_screen_place(s->st->focus, icon);
    if (s->click) s->click(static_cast<int>(icon->id));
  }
}

// The key handling matches icon_screen_run, except that only '*' leaves and it calls goto_window
// directly rather than inst_open.
int inst_icon_menu_run(qv_msg* message, ICON_LST_T* icons, const char* back) {
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  const char key = menugui_key(message);
  if (key == '*') goto_window(menugui_window(back));
  icon_on_key(icons, key);
  if (this_form) form_show(this_form);
  return 0;
}

void inst_icon_menu_free(const char* name, FORM_T** form, ICON_LST_T** icons,
                         PICTUREBOX_T** focus) {
  debug_printf(">hello, %s's destructor is called!\r\n", name);
  // this_form is compared before the deletion, so the global is never left pointing at the freed
  // form.
  if (this_form == *form) this_form = nullptr;
  form_delete(*form);
  *form = nullptr;
  *focus = nullptr;
  icon_lst_delete(*icons);
  *icons = nullptr;
}
