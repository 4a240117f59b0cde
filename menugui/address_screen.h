// What the two station-address screens share: their fields, the blink of the field in edit,
// and the hand-over of a new address to call control.
#pragma once

#include <cstdint>

struct FORM_T;
struct TEXTBOX_T;
struct qv_msg;

struct ADDRESS_SCREEN_T {
  const char* name;
  int fields;          // 3 building, unit, number; 1 number
  TEXTBOX_T* box[3];
  int edit;            // index of the field in edit
  uint32_t blink;
  bool framed;
  FORM_T* form;
  int max_len[3];      // digits a field takes before a new digit starts it again; 0: 2
  const char* back;    // where "*" on an empty field goes; NULL: win_device_property
};

// A value field: digits in white, frame colour 0xF800, no frame at the start.
TEXTBOX_T* address_field(FORM_T* form, int top, const char* text);
// Common key handling; check is called on "#". Keys are ignored while a request is pending.
// Returns false when the key was ignored.
bool address_key(ADDRESS_SCREEN_T* s, qv_msg* message, void (*check)(ADDRESS_SCREEN_T* s));
void address_tick(ADDRESS_SCREEN_T* s);
// A window's run step: a tick blinks, a key goes to address_key and the form is drawn again;
// everything else is ignored.
int address_run(ADDRESS_SCREEN_T* s, qv_msg* message, void (*check)(ADDRESS_SCREEN_T* s));
// Empties a field and puts it in edit.
void address_reject(ADDRESS_SCREEN_T* s, int field, int text_id);
// The request for the address: when it is the station's own (kind and the bytes given by
// own_mask), boxes 57 and 86 and no request; otherwise MSG_SET_ROOMNUMBER and box 57 while
// call control probes.
// The box of an adopted address is shown over the window named by over.
void address_request(const uint8_t addr[6], const bool compare[6], int same_box_style,
                     const char* over = "win_device_property");
// The field's value as a number (0 for an empty field).
int address_value(const ADDRESS_SCREEN_T* s, int field);
// "%d" of a BCD address byte: the digits the address carries.
void address_digits(uint8_t bcd, char out[4]);
