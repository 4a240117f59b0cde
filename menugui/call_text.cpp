// Field texts of the calling and talking windows, first matching rule wins.
#include "menugui/call_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/font.h"
#include "runtime/convert.h"
#include "runtime/log.h"

namespace {

// Station kinds compared with device_tpye, and the dial mode of short-code dialing.
constexpr uint8_t kUnitStation = '2';
constexpr uint8_t kGateStation = 0x13;
constexpr uint8_t kDialShortCode = 10;

void set_num(CALL_FIELD_T* out, const char* fmt, int v) {
  // The text is cut to the 20 bytes of CALL_FIELD_T::text.
  std::snprintf(out->text, sizeof out->text, fmt, v);
  out->font = FONT_24;
}

void set_villa(CALL_FIELD_T* out) {
  text_id_string(kTextVilla, out->text);
  out->font = FONT_PHRASE_24;
}

// Building and unit of an address code as the screen shows them: the BCD digits of the
// building ("%02d") followed by the unit ("%d").
void set_building_unit(CALL_FIELD_T* out, const uint8_t* addr) {
  std::snprintf(out->text, sizeof out->text, "%02d%d", BCDToInt(addr[1]), BCDToInt(addr[2]));
  out->font = FONT_24;
}

void set_shortcode_head(CALL_FIELD_T* out, const char* code) {
  // At most the first three characters of the short code; a null code gives an empty text.
  std::snprintf(out->text, sizeof out->text, "%.3s", code ? code : "");
  out->font = FONT_24;
}

// True when the number has no building-and-unit part beyond four digits. For example, 1203 is
// small and 10203 is not.
bool small(int n) { return n >= -9999 && n <= 9999; }

}  // namespace

int call_number_value(const char* number) {
  // Null and "CALLMG" give 0, and so does any text that atoi cannot read as a number.
  if (number == nullptr || std::strcmp(number, "CALLMG") == 0) return 0;
  return std::atoi(number);
}

// The first matching rule wins. For example, n = 123456 with addr_kind 2 gives "%03d" of 12, which
// is "012". The room field then shows 3456.
void call_unit_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out) {
  const int n = call_number_value(in.number);
  const bool unit_station = in.device_tpye == kUnitStation;
  if (in.addr_kind == 2) return set_num(out, "%03d", n / 10000);
  // A transferred call at a gate station whose number has no building part shows the villa text.
  // Other transferred calls show n / 10000.
  if (in.addr_kind == 1 && in.device_tpye == kGateStation && small(n)) return set_villa(out);
  if (in.addr_kind == 1) return set_num(out, "%03d", n / 10000);
  if (unit_station && in.dial_mode == kDialShortCode) return set_shortcode_head(out, in.shortcode);
  if (unit_station) return set_building_unit(out, in.self_addr);
  if (in.dial_mode == kDialShortCode) return set_num(out, "%03d", n / 10000);
  if (small(n)) return set_villa(out);
  set_num(out, "%03d", n / 10000);
}

// For example, with n = 5 a short-code dial or a kind-2 transfer shows "005", and otherwise
// "0005".
void call_room_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out) {
  const int n = call_number_value(in.number);
  if (in.dial_mode == kDialShortCode || in.addr_kind == 2)
    set_num(out, "%03d", n % 10000);
  else
    set_num(out, "%04d", n % 10000);
}

void speaking_unit_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out) {
  const int n = call_number_value(in.number);
  const bool unit_station = in.device_tpye == kUnitStation;
  // The peer has no unit when its building byte and unit byte are both zero.
  const bool peer_no_unit = in.peer_addr[1] == 0 && in.peer_addr[2] == 0;
  if (in.addr_kind == 2) return set_num(out, "%03d", n / 10000);
  if (in.addr_kind == 1 && in.device_tpye == kGateStation && small(n)) return set_villa(out);
  if (in.addr_kind == 1) return set_num(out, "%03d", n / 10000);
  // Monitoring is checked only after the transfer rules. A unit station shows its own building and
  // unit; otherwise the field shows the villa text or the peer's building and unit.
  if (in.monitor_call) {
    if (unit_station) return set_building_unit(out, in.self_addr);
    if (peer_no_unit) {
      debug_printf("-->show bieshu.\r");
      return set_villa(out);
    }
    return set_building_unit(out, in.peer_addr);
  }
  if (unit_station && in.dial_mode == kDialShortCode) return set_shortcode_head(out, in.shortcode);
  if (unit_station) return set_building_unit(out, in.self_addr);
  if (in.dial_mode == kDialShortCode) return set_num(out, "%03d", n / 10000);
  if (peer_no_unit) {
    debug_printf("-->show bieshu.\r");
    return set_villa(out);
  }
  set_building_unit(out, in.peer_addr);
}

void speaking_room_text(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out) {
  const int n = call_number_value(in.number);
  // A monitoring call, or a kind-2 transfer without short code, shows the peer's bytes 3 and 4
  // instead of the dialled number.
  if (in.monitor_call || (in.dial_mode != kDialShortCode && in.addr_kind == 2)) {
    // Floor and room of the peer, as their BCD digits.
    std::snprintf(out->text, sizeof out->text, "%02d%02d", BCDToInt(in.peer_addr[3]),
                  BCDToInt(in.peer_addr[4]));
    out->font = FONT_24;
  } else if (in.dial_mode == kDialShortCode) {
    set_num(out, "%03d", n % 10000);
  } else {
    set_num(out, "%04d", n % 10000);
  }
}
