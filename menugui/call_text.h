// What the calling and talking windows write in their building-and-unit field and their room
// field: chosen from the callee the visitor dialled (call_number_buf), the kind of the last
// call event, the station's kind and dialing mode, and the peer's address.
#pragma once

#include <cstdint>

// A field's text and the font it is drawn in (a text id as decimal text in a phrase font, or
// digits in FONT_24).
struct CALL_FIELD_T {
  char text[20];
  uint16_t font;
};

// Everything the choice depends on.
struct CALL_TEXT_IN_T {
  const char* number;         // call_number_buf ("CALLMG" or digits)
  uint8_t addr_kind;          // call_addr_kind: 0 new, 1 transferred, 2 short-code transfer
  uint8_t device_tpye;        // '2' unit door station, 0x13 perimeter-gate station, ...
  uint8_t dial_mode;          // 10 by short code
  const uint8_t* self_addr;   // own address code
  const char* shortcode;      // shortcode_call_speak
  const uint8_t* peer_addr;   // Currentalk_Addr (talk window)
  bool monitor_call;          // call state STA_MONITORCALL (talk window)
};

// n: the callee as a number, 0 for "CALLMG".
int call_number_value(const char* number);

// Calling window: unit and room fields.
void call_unit_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out);
void call_room_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out);
// Talking window: unit and room fields (peer not a guard device).
void speaking_unit_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out);
void speaking_room_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out);

// Text id of a flat without building and unit (a villa).
constexpr int kTextVilla = 294;
