// What the password windows share: the keys on the entry, its frame blink, the unlock
// report, the comparison with a stored password and the message step.
#pragma once

#include <cstddef>
#include <cstdint>

struct FORM_T;
struct TEXTBOX_T;
struct PWD_ENTRY_T;
struct qv_msg;

// The entry's frame blinks: style 1 from the 8th tick, style 4 again at the 11th.
struct PWD_BLINK_T {
  uint32_t count;
};
// One tick: true when the frame changed (the form wants drawing).
bool pwd_blink_tick(PWD_BLINK_T* blink, TEXTBOX_T* box);

// Unlock report to the management centre (command port 8300) with the reason and the extra
// bytes FF FF FF FF, through the door and card family. Without the family it is logged.
void pwd_unlock_report(uint8_t reason);

// A key on the entry: a digit is added while it holds fewer than max, '*' takes the last one
// back (on an empty entry it leaves for the home screen), '#' runs confirm.
void pwd_entry_key(PWD_ENTRY_T* entry, char key, int max, void (*confirm)());

// True when the entry matches the stored password of the configuration (a field of LocalCfg
// of that size, read under its lock). The copy is wiped after the comparison.
bool pwd_entry_matches_cfg(const PWD_ENTRY_T* entry, const char* field, size_t size);

// The destructor's part: the form freed (this_form too when it is that form), *form NULL, the
// entry forgotten and cleared.
void pwd_window_free(const char* name, FORM_T** form, PWD_ENTRY_T* entry);

// The message step of a password window: a tick blinks the entry's frame (drawn only when it
// changed), a card held to the reader gets its access result (no box for access control's
// own), a key goes to pwd_entry_key with max and confirm; the form is drawn again. Returns 0.
int pwd_window_run(qv_msg* message, PWD_ENTRY_T* entry, PWD_BLINK_T* blink, int max,
                   void (*confirm)());
