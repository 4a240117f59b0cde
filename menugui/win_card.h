// The card screens: the installer's card menu, registering a user card, the list of user
// cards, deleting a user card and copying the card database to another station; and their
// console twins: the user-card and patrol-card menus, the patrol-card registration, list and
// deletion, the two richer card lists and the older card copy window.
#pragma once

#include <cstdint>

#include "runtime/destructor.h"

struct WINDOW_T;
struct TEXTBOX_T;
struct FORM_T;
struct qv_msg;

extern const WINDOW_T win_card_manage;
extern const WINDOW_T win_register_user_card;
extern const WINDOW_T win_user_card_info;
extern const WINDOW_T win_delete_user_card;
extern const WINDOW_T win_copy_card;
extern const WINDOW_T win_user_card_manage;
extern const WINDOW_T win_patrol_card_manage;
extern const WINDOW_T win_register_patrol_card;
extern const WINDOW_T win_patrol_card_info;
extern const WINDOW_T win_delete_patrol_card;
extern const WINDOW_T win_list_user_card;
extern const WINDOW_T win_list_patrol_card;
extern const WINDOW_T win_xfer_card_data;

// Title of every box of the card screens.
constexpr int kCardBoxTitle = 12;

// ---- shared by the card screens (card_screens.cpp) ----------------------------------------
// The key tone of a card held to the reader, unless key tones are switched off.
void card_screen_key_tone();
// The card number of a MSG_CARD message (bytes 1..4, most significant first): true and
// *number, or false for a short payload.
bool card_screen_number(const qv_msg* message, uint32_t* number);
// "%010u": ten digits with leading zeros (out: 11 bytes).
void card_screen_number_text(uint32_t number, char out[11]);
// The entry field of the registration and deletion windows: digits in a frame below the
// prompt.
TEXTBOX_T* card_screen_add_field(FORM_T* form, int top, int left, int bottom, int right);
// The field's text ("" for none) and its length.
const char* card_screen_text(const TEXTBOX_T* field);
int card_screen_len(const TEXTBOX_T* field);
// Cursor blink: every `every` ticks the field's frame alternates between the two styles.
void card_screen_blink(TEXTBOX_T* field, uint32_t* ticks, uint32_t every, int style_a,
                       int style_b);
// An information box of the card screens.
void card_screen_info(int text_id, int ticks);

// ---- the registration and deletion windows ------------------------------------------------
// Their form: the background, the prompt (text id) and the entry field below it, this_form
// set, the window's destructor registered, the form shown. When no form can be had only the
// destructor is registered and *prompt and *field are left as they are (prompt may be NULL).
FORM_T* card_screen_form(const char* name, const char* background, destructor_fn destructor,
                         int prompt_text, TEXTBOX_T** prompt, TEXTBOX_T** field);
// The plain background of the registration and deletion windows.
constexpr const char* kCardNumberBackground = "./Resources/img/background.bin";
// Their destructor's part: the form freed (this_form too when it is that form), *form NULL.
void card_screen_free(const char* name, FORM_T** form);
// A key on an entry field of the card screens: a digit is added while it holds fewer than max,
// '*' takes the last one back (on an empty field it goes back to the parent window). False for
// any other key, which the caller handles.
bool card_screen_edit_key(TEXTBOX_T* field, char key, int max,
                          const char* parent = "win_card_manage");
// A key on the card-number field: a digit is added while it holds fewer than ten, '*' takes
// the last one back (on an empty field it goes back to the parent window), '#' runs confirm.
void card_screen_number_key(TEXTBOX_T* field, char key, void (*confirm)(),
                            const char* parent = "win_card_manage");
// Their message step: a key goes to on_key, a card held to the reader (with the key tone)
// writes its number into the field and then runs after_card (may be NULL), a tick blinks the
// field's frame; the form is drawn again after each. Returns 0.
int card_screen_run(qv_msg* message, TEXTBOX_T* field, uint32_t* ticks, void (*on_key)(char key),
                    void (*after_card)());

// ---- the copy windows ------------------------------------------------------------------------
// Boxes of a target number out of range.
constexpr int kCardCopyDoorRange = 60;
constexpr int kCardCopyGateRange = 108;
// Box of a target that is this station itself.
constexpr int kCardCopyOwnNumber = 397;
// The target of a card copy: a door station of the own unit (DEV_DOORSTATION, 1 to 10) or a
// perimeter-gate station (DEV_PERIMETERGATE, 1 to 32) of that number. 0 and the dotted IPv4
// address in out; the range box when the number is out of range; kCardCopyOwnNumber when
// the target is this station (its address code or IPv4 address); -1 when the address code
// has no IPv4 address ("addr error!!!...").
int card_copy_target(uint8_t kind, int number, char out[16]);
// Starts the transfer of the card database to the dotted address (tcp_client_start, or the
// tests' sender): 0, or -1 refused.
int card_copy_start(const char* address);
// Tests: replaces tcp_client_start for both copy windows (nullptr restores it).
void card_copy_set_sender(int (*start)(const char* address));
// A copy window's "#" on a target number: the idle return switched off, the target checked
// (card_copy_target) and, when it is another station, the transfer started with no result
// yet. 0 started; the box to show (range, own number); -1 refused (no address, or a
// transfer already runs).
int card_copy_begin(uint8_t kind, int number, char target[16]);
