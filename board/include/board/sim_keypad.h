// The simulated keypad: how tools and tests press keys on a simulated station.
//
// The station's keypad is a Linux event device ("/dev/input/event0" on the simulated board)
// whose name contains "Keypad". Its simulated driver reads the event stream from the FIFO
// <root>/sim/keypad: whoever writes native struct input_event records into it is the
// keypad's driver. Each record written is delivered whole, in order, as the event device
// delivers it; the FIFO exists and has a reader only while the station has the keypad open.
//
// The 4x4 matrix is wired transposed: the driver reports, for a key, the ASCII-like code of
// the key at the mirrored position ("4" for the key "2", "*" for "w"). The station maps it
// back. The helpers below speak as the driver does.
#pragma once

#include <linux/input.h>

#include <cstddef>

// FIFO under <root>/sim/ that feeds the simulated keypad.
constexpr const char* kSimKeypadFifo = "keypad";
// Name the simulated keypad answers to EVIOCGNAME.
constexpr const char* kSimKeypadName = "Matrix Keypad";

// The code the driver reports for a key character of the station ("0"-"9", "*", "#", "w",
// "s", "@", "$"), or -1 for any other character.
int board_sim_keypad_code(char key);

// Writes events to the keypad in one piece (at most 128 records, so that events of
// concurrent writers never mix). 0, or -1 with errno: ENOENT (no keypad FIFO: the station
// never opened its keypad), ENXIO (the station is not reading the keypad now), EAGAIN (the
// station has not read what was written before and the FIFO is full), EINVAL (n is 0 or
// too large).
int board_sim_keypad_write(const struct input_event* events, size_t n);

// One press and release of a key as the driver reports it: key down, sync, key up, sync.
// 0, or -1 with errno as board_sim_keypad_write (EINVAL for a character the keypad lacks).
int board_sim_keypad_press(char key);
