// The screens of the station: the directory of its windows by name, their installation in
// the window manager, and what the screens need from subsystems they cannot include.
//
// Every window record of this folder is listed once in menugui_init (menugui.cpp). A screen
// reaches another screen by its name ("win_call", "win_input_pub_pwd"), so a window that is
// not in the station yet is a logged miss, never a dangling reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FORM_T;
struct TEXTBOX_T;
struct WINDOW_T;
struct qv_msg;

// Adds a window to the directory (a window of the same name is replaced). Start-up and tests.
void menugui_register(const WINDOW_T* window);
// The window of that name, or NULL (logged "window %s is not in the station") when the
// station has none.
const WINDOW_T* menugui_window(const char* name);
// Removes every window from the directory (tests).
void menugui_clear();

// Registers this folder's windows and installs the ones the window manager names itself
// (first window, idle window, calling and talking windows). Start-up, before win_main runs.
void menugui_init();
// Installs the window manager's named windows from the directory as it is now.
void menugui_install_special();

// goto_window of the named window. A missing window leaves for the idle window, as a NULL
// successor does. Any thread.
void goto_window_by_name(const char* name);

// What the screens need from the card, MCU, lights, voice-processor, ARP and short-code
// parts of the station. Each slot is filled at start-up by its owner; an empty slot is
// skipped as stated.
struct SCREEN_HOOKS_T {
  // A MSG_CARD payload through card_msg_parse and access_control: 0 door opened, 1 patrol
  // card refused, 2 card not stored, -2 access control showed its own box, other: failed.
  // Empty: the card cannot be checked (other).
  int (*card_access)(const uint8_t* payload, uint32_t length);
  // Display backlight level through the MCU: 8 full, 7 dimmed.
  void (*screen_bri_setting_proc)(int level);
  // Keypad light on for the seconds given; its tick; the night mode of the camera light.
  void (*keypad_light_hold)(int seconds);
  void (*keypad_light_update)();
  void (*set_night_mode)(int on);
  void (*night_mode_update)();
  // Voice processor: below 0 when its initialisation failed. Empty: no failure known.
  int (*get_fm1188_stat)();
  // ip_conflict_flag of the ARP thread: 1 while another device uses the own IPv4 address.
  // Empty: no conflict known.
  int (*ip_conflict_flag)();
  // Short-code worker: posts a 28-byte request (message type 1), and the short code of the
  // own unit. Empty: the request is logged and dropped; the unit code is 0.
  int (*shortcode_send_msg)(uint32_t type, const void* request);
  int (*shortcode_get_by_unit)();
  // Production-test code into out (NUL-terminated): 0, or -1 when there is none. Empty: the
  // service screen shows no code.
  int (*test_code_get)(char* out, size_t size);
  // The test-mode hello broadcast. Empty: the key is logged and nothing is sent.
  void (*udp_hello_broadcast)();
};
void screen_set_hooks(const SCREEN_HOOKS_T& hooks);
SCREEN_HOOKS_T screen_hooks();

// The idle screen's and the dialing screens' result boxes of a card (MSG_CARD payload):
// 0, 1, 2 as texts 7, 8, 9 under title 12; -2 no box when no_box_for_own is set; anything
// else text 10 under title 11. Returns the access result.
int screen_card_result(const uint8_t* payload, uint32_t length, bool no_box_for_own);

// ---- building forms and reading keys -----------------------------------------------------

// A textbox added to the form: frame style (0 filled, 1 text only, ...), its label's font,
// alignment (0 left, 1 centred) and text (NULL: none yet); visible. NULL when no block can be
// had (the form goes on without it).
TEXTBOX_T* menugui_add_textbox(FORM_T* form, int top, int left, int bottom, int right,
                               int style, uint16_t font, int align, const char* text);
// The same showing a fixed phrase by its text id.
TEXTBOX_T* menugui_add_text_id(FORM_T* form, int top, int left, int bottom, int right,
                               int style, uint16_t font, int align, int text_id);
// A key pill drawn by the screen itself (a rounded fill under the phrase): "*" back on a red
// pill, "#" confirm on a green one, as the backgrounds draw them elsewhere.
TEXTBOX_T* menugui_add_soft_key(FORM_T* form, int top, int left, int bottom, int right,
                                int text_id, bool confirm);
// The key character of a MSG_KEY message; 0 when it carries none.
char menugui_key(const qv_msg* message);

// A UTF-8 text of the source as the GB2312 the fonts draw (empty when it has no GB2312 form).
std::string menugui_gb(const char* utf8);
// printf into a GB2312 string, the format written in UTF-8.
std::string menugui_gbf(const char* utf8_format, ...) __attribute__((format(printf, 1, 2)));
