// What the password windows share: the keys on the entry, its frame blink and the unlock
// report.
#pragma once

#include <cstdint>

struct TEXTBOX_T;
struct PWD_ENTRY_T;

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
