// The station's 4x4 keypad: a Linux event device whose name contains "Keypad".
//
// One thread, thread_keypad, finds the device, turns every key press into one of the
// station's sixteen key characters, plays that key's tone and posts the key to the window
// manager as MSG_KEY. The automatic test service injects keys through the same path
// (keypad_simulate_key).
//
// Key characters by position (row, column), as the key tones are named:
//   row 1:  "1" "2" "3" "w" (up)          row 3:  "7" "8" "9" "@" (call key)
//   row 2:  "4" "5" "6" "s" (down)        row 4:  "*" (back) "0" "#" (confirm) "$" (management)
// The input driver reports the matrix transposed, as ASCII-like key codes: the low byte of
// the code is exchanged in pairs ("2"/"4", "3"/"7", "6"/"8", "*"/"w", "0"/"s", "#"/"@";
// "1", "5", "9" and "$" stay) before use.
#pragma once

#include <linux/input.h>

#include <cstdint>

// Thread entry (started with the other event threads at start-up): waits for the user
// interface, finds the keypad among "/dev/input/event0" and the three after it, then posts
// every key press for ever. A read that fails is logged once and read again after a pause.
// Without a keypad it logs and ends; the station runs on without.
void* thread_keypad(void* arg);

// The code of an event as the keypad driver reports it, with its low byte remapped to the
// station's key character. The high byte is kept.
uint16_t keypad_remap_code(uint16_t code);

// Plays the key's own tone once ("./Resources/audio/<row>-<col>.pcm.alaw") unless KeyTone_Off
// is set. A character the keypad lacks logs "wrong keytone!!!!!!" and plays nothing.
void keypad_play_keytone(char key);

// Posts MSG_KEY {key character, the event} to the window manager, but only while the user
// interface is marked ready; a key that cannot get a buffer or be sent is dropped.
void keypad_post_msg(const struct input_event* event);

// The automatic test service's key: an event whose code is the key as given (no remap, all
// other fields 0), then the tone and MSG_KEY, as for a real press.
void keypad_simulate_key(char key);

// Key tones play once through the audio player (APM_ONESHOT): refused while a ring tone of an
// outgoing call plays or call audio streams. Tests put their own player in front; NULL
// (the default) is the station's audio player, and no tone while it has not started.
using keypad_tone_player_fn = void (*)(const char* path);
void keypad_set_tone_player(keypad_tone_player_fn play);

// Tests: the pause after a failed read of the keypad (1 s) goes to sleep_ms instead; NULL
// restores the real pause.
void keypad_set_sleep(void (*sleep_ms)(unsigned ms));

// The descriptor of the keypad in use, -1 while none is open.
int keypad_fd();

// Tests and orderly shutdown: ends thread_keypad (when it runs) and closes the device. The
// caller joins the thread.
void keypad_shutdown();
