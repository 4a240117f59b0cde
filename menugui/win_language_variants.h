// The first-start and language windows of the station's sibling models: the same window
// pattern as win_first_boot_multi_language and win_language_multi_language, each with its own
// background, icons, focus picture and rules. One engine serves them all; each window is one
// row of its table (language_variants.cpp).
//
// First-start kind: shown only on the first start of a station (otherwise straight on to the
// idle window); focusing an icon switches the phrases at once, a click saves the language and
// goes home. Language kind: opened from the system settings; "*" goes back there, a click
// saves the language.
#pragma once

#include <cstdint>

struct WINDOW_T;

extern const WINDOW_T win_first_boot_5language;
extern const WINDOW_T win_first_boot;
extern const WINDOW_T win_first_boot_language_tovel;
extern const WINDOW_T win_first_boot_language_pesko;
extern const WINDOW_T win_first_boot_language_dulvin;
extern const WINDOW_T win_first_boot_language_turkey;
extern const WINDOW_T win_first_boot_portugal;
extern const WINDOW_T win_language5;
extern const WINDOW_T win_language;
extern const WINDOW_T win_language_portuguese;
extern const WINDOW_T win_language_tovel;
extern const WINDOW_T win_language_pesko;
extern const WINDOW_T win_language_dulvin;
extern const WINDOW_T win_language_turkey;

constexpr int kLangVariantMaxIcons = 5;

// Where the soft-key captions (texts 287 back, 286 confirm) stand.
enum LANG_CAPTIONS : int {
  LANG_CAPTIONS_NONE = 0,
  LANG_CAPTIONS_WIDE = 1,    // (236, 310, 271, 378) and (236, 411, 271, 471)
  LANG_CAPTIONS_RIGHT = 2,   // (236, 314, 271, 382) and (236, 415, 271, 475)
};

// One window of the family.
struct LANG_VARIANT_T {
  const WINDOW_T* window;
  const char* background;
  const char* focus_picture;
  int icon_count;
  const int* codes;       // icon id -> language code
  const void* icons;      // its ICON_T table (icon_count rows)
  bool first_start;       // first-start kind, else language kind
  int first_language;     // Language a first start sets
  bool countdown;         // leaves after 300 ticks without a key
  bool welcome;           // writes the welcome text of the language when left
  bool save;              // saves the configuration when left
  bool idle_off;          // no idle return while shown
  LANG_CAPTIONS captions;
  bool click_box;         // language kind: a click confirms with a box and goes home;
                          // otherwise it returns to the system settings
};

// The row of a window of the family, or NULL.
const LANG_VARIANT_T* lang_variant_of(const WINDOW_T* window);
// Every row, in table order; n receives the count.
const LANG_VARIANT_T* lang_variants(int* n);

// Registers every window of the family in the window directory (start-up).
void language_variants_register();
