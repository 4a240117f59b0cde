// Room numbers of the dialing screens: the validity rules, the seven-digit form of a
// perimeter-gate station and the callee address.
#include "menugui/dial_number.h"

#include <algorithm>
#include <cstring>

#include "gui/textbox.h"
#include "gui/label.h"
#include "runtime/addr_code.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// The screens' number buffers hold 20 bytes, so copy_cut keeps at most 19 characters and the
// terminator.
constexpr size_t kOutSize = 20;  // call_number_buf

// Two ASCII digits become one BCD byte: '4' and '2' give 0x42.
uint8_t bcd_pair(char high, char low) {
  return static_cast<uint8_t>(((high - '0') << 4) | (low - '0'));
}

void copy_cut(const char* text, char* out) {
  size_t n = std::min(std::strlen(text), kOutSize - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

// Examples: 1205 passes (floor 12, room 5); 1240 fails (room above 32); 905 passes (below 1000);
// 1200 fails (room 0).
bool dial_unit_rule_ok(uint32_t n) {
  if (n < 1 || n > 6399) return false;
  if (n % 100 == 0) return false;
  return n < 1000 || n % 100 <= 32;
}

bool dial_gate_rule_ok(uint32_t n) {
  const uint32_t r = n % 10000;
  // Below 10000 the building and unit digits are all zero.
  if (n < 10000) return r >= 1 && r <= 999;
  return dial_unit_rule_ok(r);
}

// Unlike dial_unit_rule_ok, this rule rejects 1 to 99 and caps the room at 32 on every floor.
bool dial_unit_rule_dulvin_ok(uint32_t n) {
  return n >= 100 && n <= 6399 && n % 100 >= 1 && n % 100 <= 32;
}

bool dial_gate_rule_dulvin_ok(uint32_t n) {
  const uint32_t r = n % 10000;
  if (n < 10000) return r >= 1 && r <= 999;
  return dial_unit_rule_dulvin_ok(r);
}

const DIAL_RULES_T dial_rules = {dial_unit_rule_ok, dial_gate_rule_ok};
const DIAL_RULES_T dial_rules_dulvin = {dial_unit_rule_dulvin_ok, dial_gate_rule_dulvin_ok};
const DIAL_RULES_T private_pwd_rules_dulvin = {
    [](uint32_t n) { return n >= 1 && n <= 1900; },
    [](uint32_t n) { return n % 10000 >= 1 && n % 10000 <= 1900; }};

// Example: "12305" with R 4 and B 3 has length 5, so room_len is 4 and building_len 1. "2305"
// lands in d3..d6 and "1" in d2, which gives "0012305": building 00, unit 1, floor 23, room 05.
int dial_normalize(const char* typed, int room_digits, int building_digits, char out[20]) {
  const int r = std::clamp(room_digits, 2, 4);
  const int b = std::clamp(building_digits, 1, 3);
  const int len = static_cast<int>(std::strlen(typed));
  if (len == 0 || len > r + b) {
    debug_printf("number is error\r\n");
    copy_cut(typed, out);
    return -1;
  }
  char d[kGateDigits + 1];
  std::memset(d, '0', kGateDigits);
  d[kGateDigits] = '\0';
  const int room_len = std::min(len, r);
  const int building_len = len - room_len;
  // Room part right-aligned in d3..d6, building part right-aligned in d0..d2.
  std::memcpy(d + kGateDigits - room_len, typed + building_len, room_len);
  std::memcpy(d + 3 - building_len, typed, building_len);
  std::memcpy(out, d, kGateDigits + 1);
  return 0;
}

// out first gets the plain text, so it holds something even on failure. typed is a separate copy
// because dial_normalize writes into out.
int normalize_room_number(TEXTBOX_T* entry, char* out) {
  const char* text = (entry && entry->label && entry->label->text) ? entry->label->text : "";
  copy_cut(text, out);
  char typed[kOutSize];
  copy_cut(text, typed);
  return dial_normalize(typed, LocalCfg.Dial_RoomDigits, LocalCfg.Dial_BuildingDigits, out);
}

void dial_pad_unit(const char* typed, char out[5]) {
  const size_t len = std::strlen(typed);
  if (len == 0 || len > kUnitDigits) {
    out[0] = '\0';
    return;
  }
  if (len == kUnitDigits) {
    // The copy takes in the terminator as well.
    std::memcpy(out, typed, kUnitDigits + 1);
    return;
  }
  // One to three digits are padded on the left: "7" becomes "0007".
  const size_t zeros = kUnitDigits - len;
  std::memset(out, '0', zeros);
  std::memcpy(out + zeros, typed, len);
  out[kUnitDigits] = '\0';
}

int dial_unit_room_digits(int room_digits) { return std::min(room_digits, kUnitDigits); }

void dial_unit_address(const uint8_t self_addr[6], const char digits[4], uint8_t out[6]) {
  out[0] = DEV_INDOOR_A;
  out[1] = self_addr[1];
  out[2] = self_addr[2];
  out[3] = bcd_pair(digits[0], digits[1]);
  out[4] = bcd_pair(digits[2], digits[3]);
  out[5] = 0;
}

void dial_gate_address(const char digits[7], uint8_t out[6]) {
  out[0] = DEV_INDOOR_A;
  out[1] = bcd_pair(digits[0], digits[1]);
  out[2] = bcd_pair('0', digits[2]);
  out[3] = bcd_pair(digits[3], digits[4]);
  out[4] = bcd_pair(digits[5], digits[6]);
  out[5] = 0;
}

bool dial_is_unit_station(uint8_t device_kind) { return device_kind == DEV_DOORSTATION; }

int dial_room_to_address(uint8_t device_kind, const uint8_t self_addr[6], int room_digits,
                         int building_digits, const char* typed, char shown[20],
                         uint8_t out[6], const DIAL_RULES_T* rules) {
  // Only digits reach the buffers the screens fill; anything else (such as the marker of a
  // management call that replaced the number meanwhile) is not a room and stays as it is.
  copy_cut(typed, shown);
  // As an unsigned byte, any character below '0' wraps to a large value, so one comparison rejects
  // every non-digit.
  for (const char* p = typed; *p; ++p)
    if (static_cast<uint8_t>(*p - '0') >= 10) return -1;
  if (dial_is_unit_station(device_kind)) {
    char padded[5];
    dial_pad_unit(typed, padded);
    // An empty text or more than four digits leaves padded empty, and that is rejected here.
    if (std::strlen(padded) != kUnitDigits) return -1;
    copy_cut(padded, shown);
    if (!rules->unit(str_to_int(padded))) return -1;
    dial_unit_address(self_addr, padded, out);
    return 0;
  }
  if (dial_normalize(typed, room_digits, building_digits, shown) != 0) return -1;
  // shown now holds seven digits: "0012305" is 12305, which is not below 10000, so the gate rule
  // checks 2305 with the unit rule.
  if (!rules->gate(str_to_int(shown))) return -1;
  dial_gate_address(shown, out);
  return 0;
}
