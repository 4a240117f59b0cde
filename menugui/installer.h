// What the installer's screens share: their message boxes, the switch pictures, the masked
// password entry, the move to a window by name and the icon screens (menus and option screens
// built from an icon table, a focus picture and state pictures).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/icon_list.h"

struct FORM_T;
struct PICTUREBOX_T;
struct TEXTBOX_T;
struct WINDOW_T;
struct qv_msg;

// Box under the notice title (12), 15 ticks, one button: the screens' answer to a key.
void inst_box(int text_id);
// Box under the error title (11), 15 ticks: a value that did not reach the station (the clock
// refused it, the configuration could not be written).
void inst_error_box(int text_id);
// Phrase of that error box: "not saved".
constexpr int kTextNotSaved = 318;

// Opens the named window when the station has it; a window it lacks is logged and the
// current window stays (an icon without its screen does nothing).
void inst_open(const char* name);
// True when the window is the one of that name (tests wrap records, so names decide).
bool inst_is(const WINDOW_T* window, const char* name);

// Switch pictures (118 x 42): the pair for the language (Polish has its own), or always the
// English pair. A value that is neither on nor off leaves the picture as it is.
const char* inst_switch_file(bool on, bool english_only);
PICTUREBOX_T* inst_switch_new(FORM_T* form, bool on, int row, int col, bool english_only);
void inst_switch_set(PICTUREBOX_T* picture, bool on, bool english_only);
// A switch byte whose 1 means off: 1 -> 0 (on), 0 -> 1 (off), other values untouched.
// Returns 1 when it is now on, 0 when now off, -1 when untouched.
int inst_toggle_off_flag(uint8_t* field);

// A caption of a phrase (text id) in white, without frame.
TEXTBOX_T* inst_caption(FORM_T* form, int top, int left, int bottom, int right, int text_id,
                        uint16_t font, int align);
// A value or entry field: 24-pixel digits in white, the frame style and frame colour given.
TEXTBOX_T* inst_field(FORM_T* form, int top, int left, int bottom, int right, int style,
                      uint16_t frame_colour, int align, const char* text);
constexpr uint16_t kWhite = 0xFFFF;
// The marker of a chosen digit count: as large as the digit's place.
constexpr int kMarkerWidth = 40, kMarkerHeight = 55;
constexpr int kFrameNone = 1;
constexpr int kFrameOn = 4;

// Textbox text ("" for none) and its length.
const char* inst_text(const TEXTBOX_T* box);
int inst_len(const TEXTBOX_T* box);

// A typed password: the digits apart from the textbox, which shows one "*" per digit. Digits
// are never logged.
struct PWD_ENTRY_T {
  char digits[20];
  int len;
  TEXTBOX_T* box;
};
void pwd_entry_clear(PWD_ENTRY_T* e);
// Appends a digit when fewer than max are typed: true when it was taken.
bool pwd_entry_add(PWD_ENTRY_T* e, char digit, int max);
// Removes the last digit: false when the entry was already empty.
bool pwd_entry_back(PWD_ENTRY_T* e);
// True when the entry is not empty and equals the stored text exactly (a stored empty
// password never matches, so "#" on nothing opens nothing).
bool pwd_entry_matches(const PWD_ENTRY_T* e, const char* stored);

// ---- icon screens ----------------------------------------------------------------------
struct ICON_SCREEN_STATE_T {
  FORM_T* form;
  ICON_LST_T* icons;
  PICTUREBOX_T* focus;
  PICTUREBOX_T* pics[4];  // state pictures (switches, markers)
};

enum ICON_SCREEN_KEEP : int {
  ICON_SCREEN_CACHED = 0,  // keeps its form while a child is open, frees it going back
  ICON_SCREEN_FRESH = 1,   // built on every entry, freed on every exit
};

struct ICON_SCREEN_T {
  const char* name;
  const char* background;
  const char* focus_picture;
  const ICON_T* icons;
  int icon_count;
  const char* parent;  // the window it comes from (cached screens build when entered from it)
  const char* back;    // where "*" goes
  ICON_SCREEN_KEEP keep;
  bool focus_under_captions;  // focus picture added before the layout file's textboxes
  bool reload_background;     // a cached form re-reads its picture on a child's return
  bool layout_file;           // false: the screen places its own texts (add_state)
  bool saves;                 // saves the configuration when left (and when cleared)
  bool log_actions;
  ICON_SCREEN_STATE_T* st;
  // The screen's own pictures and texts, and what a click does. on_return: a cached form
  // comes back from a child.
  void (*add_state)(ICON_SCREEN_STATE_T* st);
  void (*click)(int id);
  void (*on_return)(ICON_SCREEN_STATE_T* st);
};

int icon_screen_create(const ICON_SCREEN_T* s, const WINDOW_T* previous);
int icon_screen_run(const ICON_SCREEN_T* s, qv_msg* message);
const WINDOW_T* icon_screen_destroy(const ICON_SCREEN_T* s);
void icon_screen_action(const ICON_SCREEN_T* s, const ICON_T* icon, ICON_ACTION_T* act);
// Moves a picture to an icon's row and column.
void icon_screen_place(PICTUREBOX_T* picture, const ICON_T* icon);

// ---- icon menus with window code of their own (the card menu, the language setting) -----
// A key: '*' leaves for the named window, then the key goes to the icon list; the form is
// drawn again. Other messages are ignored. Returns 0.
int inst_icon_menu_run(qv_msg* message, ICON_LST_T* icons, const char* back);
// The destructor's part: the form freed (this_form too when it is that form; the focus picture
// goes with the form) and the icon list deleted; the three pointers NULL.
void inst_icon_menu_free(const char* name, FORM_T** form, ICON_LST_T** icons,
                         PICTUREBOX_T** focus);
