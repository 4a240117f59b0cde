// The installer's card screens: the card menu, registering a user card, the list of user
// cards, deleting a user card and copying the card database to another station.
#pragma once

#include <cstdint>

struct WINDOW_T;
struct TEXTBOX_T;
struct FORM_T;
struct qv_msg;

extern const WINDOW_T win_card_manage;
extern const WINDOW_T win_register_user_card;
extern const WINDOW_T win_user_card_info;
extern const WINDOW_T win_delete_user_card;
extern const WINDOW_T win_copy_card;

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

// ---- the copy window's sender -------------------------------------------------------------
// Tests: replaces tcp_client_start for win_copy_card (nullptr restores it).
void win_copy_card_set_sender(int (*start)(const char* address));
