// The resident directory screens: win_resident_info pages through resident.db five rows at
// a time and calls the selected resident; win_resident_search takes an initial letter typed
// in multi-tap fashion and narrows the list to names starting with it.
#pragma once

#include <cstddef>

struct WINDOW_T;

extern const WINDOW_T win_resident_info;
extern const WINDOW_T win_resident_search;

// Name of the resident last called from the directory, for the call screen.
extern char resident_call_name[100];

// The idle window forgets the letter searched for.
void resident_search_clear();

// A name as a row shows it: 21 bytes or more become the first 17 (never half of a GB2312
// character) and "...". out receives at most size bytes.
void resident_name_shown(const char* name, char* out, size_t size);
// A room number as a row shows it: with four room digits configured, three become four
// with a leading 0.
void resident_room_shown(const char* room, int room_digits, char* out, size_t size);
// The letter the multi-tap keys give: key '2'..'9' pressed for the n-th time (0-based) in
// one cycle; 0 for any other key.
char resident_multitap_letter(char key, int n);

// What the directory window shows (tests, after the window thread has handled its queue).
struct RESIDENT_VIEW_T {
  int page;       // 0-based
  int pages;
  int count;      // residents listed (all, or those with the letter)
  int selected;   // row 0-4
  int filled;     // rows with a resident
  int search;     // 0 all, 1 by initial
  char letter;
  char name[5][24];
  char room[5][8];
};
RESIDENT_VIEW_T resident_info_view();
// The letter the search window's field shows (0 when empty).
char resident_search_letter();
