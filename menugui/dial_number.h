// Room numbers typed on the dialing screens and the device address of the flat they name.
//
// A unit door station serves one building unit: the visitor types the room (floor and room
// on the floor, up to four digits) and the building and unit come from the station's own
// address. A perimeter-gate station stands in front of several buildings: the visitor types
// the building part and the room part, which are brought into a seven-digit form
//   d0 d1   building
//   d2      unit
//   d3 d4   floor
//   d5 d6   room on the floor
// The callee is an indoor unit, kind 'a', device number 0 (every indoor unit of the flat).
#pragma once

#include <cstdint>

struct TEXTBOX_T;

// Digits of the seven-digit perimeter-gate form.
constexpr int kGateDigits = 7;
// Digits of a room on a unit door station.
constexpr int kUnitDigits = 4;

// Unit rule (four digits, n their value): 1 <= n <= 6399, n mod 100 != 0, and rooms from
// floor 10 up only exist up to room 32 of the floor (n < 1000 or n mod 100 <= 32).
bool dial_unit_rule_ok(uint32_t n);
// Gate rule (seven digits): building and unit both 0 (n < 10000) name a management-side
// room 1..999; otherwise the last four digits follow the unit rule.
bool dial_gate_rule_ok(uint32_t n);

// The two rules as a pair; the station's own, and those of its sibling model's dialing and
// resident-password screens.
struct DIAL_RULES_T {
  bool (*unit)(uint32_t n);
  bool (*gate)(uint32_t n);
};
extern const DIAL_RULES_T dial_rules;
// Dialing: unit 100 <= n <= 6399 with n mod 100 in 1..32; gate: for n >= 10000 the last four
// digits r follow that unit rule, below 10000 1 <= r <= 999.
extern const DIAL_RULES_T dial_rules_dulvin;
bool dial_unit_rule_dulvin_ok(uint32_t n);
bool dial_gate_rule_dulvin_ok(uint32_t n);
// Resident password: the room (unit), or its last four digits (gate), from 1 to 1900.
extern const DIAL_RULES_T private_pwd_rules_dulvin;

// Brings typed (digits only, length L) into the seven-digit form for R room digits and B
// building digits: the last R digits (all of them when L <= R) are the room part,
// right-aligned in d3..d6; the digits before them the building part, right-aligned in
// d0..d2; everything else "0". out receives up to 20 bytes. A length of 0 or more than R + B
// logs "number is error" and leaves out as a plain copy of typed (cut to 19 characters): -1.
// Else 0. Digit counts the settings screens never store are taken as the nearest stored one
// (R 2..4, B 1..3), so the parts always fit their places.
int dial_normalize(const char* typed, int room_digits, int building_digits, char out[20]);

// The entry's text into out (20 bytes), rewritten into the seven-digit form with the
// configured digit counts.
int normalize_room_number(TEXTBOX_T* entry, char* out);

// Pads a unit door station's typed room (one to three digits) on the left with "0" to four
// digits; four digits stay, an empty text stays empty. A room has four digits at most: more
// is no room of this unit, and out is left empty (never the first four of them, which name
// another flat). out receives up to 5 bytes.
void dial_pad_unit(const char* typed, char out[5]);

// Digits a unit door station takes for a room with the room-digit setting R: R, but never
// more than the four a room has (a larger setting, which the settings screens never store,
// is taken as four).
int dial_unit_room_digits(int room_digits);

// Callee address of a four-digit room on a unit door station: {'a', own building, own unit,
// BCD(d0 d1), BCD(d2 d3), 0}.
void dial_unit_address(const uint8_t self_addr[6], const char digits[4], uint8_t out[6]);
// Callee address of the seven-digit form: {'a', BCD(d0 d1), BCD(0 d2), BCD(d3 d4),
// BCD(d5 d6), 0}.
void dial_gate_address(const char digits[7], uint8_t out[6]);

// True for a unit door station ('2'); every other kind dials like a perimeter-gate station.
bool dial_is_unit_station(uint8_t device_kind);

// The whole check of a typed number with the station's kind and digit settings, as "#" does
// it: the unit station pads to four digits, the gate station normalises to seven. shown
// (20 bytes) always receives a text: the padded or normalised digits, which win_call shows,
// or the typed text itself when it is not a number; out the callee address. 0 when the
// number is valid, -1 when it is not (out untouched).
int dial_room_to_address(uint8_t device_kind, const uint8_t self_addr[6], int room_digits,
                         int building_digits, const char* typed, char shown[20],
                         uint8_t out[6], const DIAL_RULES_T* rules = &dial_rules);
