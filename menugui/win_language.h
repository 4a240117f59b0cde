// First start and language choice.
//
// Every start opens win_first_boot_multi_language first. On the very first start of a
// station (boot counter 0) it lets the installer choose the screen language from six icons;
// on every other start it goes straight on to the idle window. Leaving it checks the voice
// processor, writes the welcome text of the chosen language and saves the configuration.
// Later the installer changes the language from the system settings with
// win_language_multi_language.
//
// Both windows show the six icons in three rows of two, 198 x 64 pixels each; the icon
// captions belong to the background picture, the focused icon is marked by a picture placed
// over it. Icon id to language code: 0 English (0), 1 German (3), 2 Polish (4),
// 3 Portuguese (2), 4 Spanish (1), 5 Lithuanian (5).
#pragma once

#include <cstdint>

#include "gui/icon_list.h"

struct WINDOW_T;
struct FORM_T;
struct PICTUREBOX_T;

extern const WINDOW_T win_first_boot_multi_language;
extern const WINDOW_T win_language_multi_language;

constexpr int kLanguageIcons = 6;
// The icon table of both windows (ids 0 to 5); the action is each window's own.
extern const ICON_T first_boot_icons[kLanguageIcons];
extern const ICON_T language_icons[kLanguageIcons];

constexpr const char* kLanguageBackground = "./Resources/img/language_multi_language_li.bin";
constexpr const char* kLanguageFocusPicture = "./Resources/img/7.ppng";
constexpr const char* kSystemXml = "./Resources/xml/system.xml";

// Language code of an icon id (0..5); an id outside the table gives 0.
int language_of_icon(int id);
// Icon id of a language code; codes without an icon give icon 0.
int icon_of_language(int code);

// The boot counter of LocalCfg: 0 (never started) sets Language 0 and the counter 1 and
// returns 1 (first start); 0xFFFFFFFF stays and returns 0; any other value is raised by one,
// 0. Logs "boot->%d" with the new count. The caller saves the configuration. On the
// configuration fallback (config.ini not read) nothing changes and the result is 0.
int first_boot_check();

// Factory reset of the production test: sets "/SYSTEM/BOOT_COUNTER" of
// "./Resources/xml/system.xml" to "0" and saves the file. 0, or -1 ("xml==NULL" when no
// document object can be had, ">get_content_by_xpath failed!" when the element is missing
// or the file cannot be read or written).
int reset_boot_counter();

// Writes the welcome text of the language into LocalCfg Welcome_Text: "Welcome!" for every
// language but 6 (Chinese), whose text is the GB2312 greeting BB B6 D3 AD C4 FA A3 A1.
void write_welcome_text(int language);

// Moves the focus picture over the icon with that id (nothing for an unknown id).
void language_focus_move(PICTUREBOX_T* focus, const ICON_T* table, int id);
// Makes the focus picture over the icon and adds it to the form (left out when it does not
// load). The picture, or NULL.
PICTUREBOX_T* language_focus_new(FORM_T* form, const ICON_T* table, int id);
