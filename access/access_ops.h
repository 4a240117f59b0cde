// What the card worker and the access decision need from the subsystems above access/
// (audio, message boxes, the lock, the lift call and the door and card family's sender).
// Filled once at start-up with one table of static storage; readers on any thread see one
// table or the other. An empty slot is skipped with a debug line (the prompt or the box is
// then missing; the decision and the reports are unchanged).
#pragma once

#include <cstdint>

struct ACCESS_OPS_T {
  // Plays a prompt file once at 8000 Hz.
  void (*play_audio_file)(const char* file);
  // Posts a message box to the window manager (title text, text, ticks, style).
  void (*messagebox_popup)(int title_id, int text_id, int ticks, int style);
  // The station's lock: relay on for the configured unlock time; and clearing the lock's
  // held-open flag when it is set.
  void (*locker_unlock)();
  void (*locker_clear_held_open)();
  // Lift call: floor (9999 none), all floors, control type, destination device, floor
  // bitmap (9 bytes) or NULL.
  int (*qv_elevator_ctrl)(int floor, int all_floors, int control, const uint8_t dev[6],
                          const uint8_t* bitmap);
  // Door and card family: tells the management centre that all cards of a type are gone.
  void (*Send_DeleteAllCard)(const uint8_t addr[6], const uint8_t ip[4], int port,
                             uint8_t card_type);
  // The prompt waits before the door opens (milliseconds). Empty: a real sleep.
  void (*sleep_ms)(int ms);
};

void access_ops_set(const ACCESS_OPS_T* ops);
const ACCESS_OPS_T* access_ops();
