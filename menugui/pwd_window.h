// What the password windows share: the frame blink of the entry and the unlock report.
#pragma once

#include <cstdint>

struct TEXTBOX_T;

// The entry's frame blinks: style 1 from the 8th tick, style 4 again at the 11th.
struct PWD_BLINK_T {
  uint32_t count;
};
// One tick: true when the frame changed (the form wants drawing).
bool pwd_blink_tick(PWD_BLINK_T* blink, TEXTBOX_T* box);

// Unlock report to the management centre (command port 8300) with the reason and the extra
// bytes FF FF FF FF, through the door and card family. Without the family it is logged.
void pwd_unlock_report(uint8_t reason);
