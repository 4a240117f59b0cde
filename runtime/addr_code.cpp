// Device address codes to IPv4 addresses and back.
//
// Unicast layout of 10.o1.o2.o3:
//   flat devices   o1 = BU div 4, o2 = (BU mod 4) × 64 + floor code, o3 = (D − 1) × 32 + (index − 1)
//   unit devices   o1 = BU div 4, o2 = (BU mod 4) × 64,              o3 = (N − 1) × 8 + sub-type
//   villa (BU 0)   o1 = 255,      o2 = 0xC0 + (R div 32) mod 64,      o3 = (D − 1) × 32 + R mod 32
//   management     o1 = 0,        o2 = class,                         o3 = N
// so the 10 bits of o1:o2 above the floor code hold the building-unit number BU (1023 marks
// a villa), and a floor code of 0 marks the unit devices.
#include "runtime/addr_code.h"

#include <cstring>

#include "runtime/convert.h"

namespace {

constexpr int kVillaBU = 1023;

// A byte of two decimal digits. A nibble above 9 would still convert (0x1A as 20) and give
// the address of another device: every sender check would then take one device for another.
bool is_bcd(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// Building-unit number BU of the building and unit bytes, or -1 when they are not decimal or
// the unit is above 9 (unit 10 of building 1 would be BU 20, building 2's unit 0).
int bu_of(uint8_t building, uint8_t unit) {
  if (!is_bcd(building) || !is_bcd(unit) || unit > 9) return -1;
  return 10 * BCDToInt(building) + BCDToInt(unit);
}

int building_unit(const uint8_t code[6]) { return bu_of(code[1], code[2]); }

// Floor and room bytes (or a unit device's station number) are decimal.
bool room_bytes_ok(const uint8_t code[6]) { return is_bcd(code[3]) && is_bcd(code[4]); }

// The flat rule's 6-bit floor code and 5-bit room index of room R (floor F, room on the
// floor RF). Rooms without a floor and the whole hundreds use the codes above any real floor;
// rooms 33-99 of floors 1-9 borrow the codes of floors 32-58 (the two then share an address).
bool floor_code(int R, int F, int RF, int* code, int* index) {
  if (R == 0 || F >= 64 || (F > 9 && (RF < 1 || RF > 32))) return false;
  if (R <= 99) {
    *code = 60 + (R - 1) / 32;
    *index = (R - 1) % 32 + 1;
  } else if (R % 100 == 0 && R <= 900) {
    *code = 63;
    *index = R / 100 + 3;
  } else if (F >= 1 && F <= 9 && RF >= 33) {
    *code = 29 + 3 * F + (RF - 1) / 32;
    *index = RF - 32 * ((RF - 1) / 32);
  } else {
    *code = F;
    *index = RF;
  }
  return true;
}

// Device number inside the flat: byte 5, and 7-8 for kind 'b'.
int device_number(const uint8_t code[6]) {
  int d = code[5];
  return code[0] == DEV_INDOOR_B ? d + 6 : d;
}

// Villa: the device number goes into the top three bits of octet 3 modulo 256. Indoor units
// keep their device numbers 1-8 (0 or 9 would land on device 8 or 1). Unit devices carry 00
// in byte 5: device number 0 puts them on the address of device 8 of the same room number,
// which IPToAddr therefore reads back as that indoor unit.
int villa_rule(const uint8_t code[6], uint8_t ipv4[4]) {
  const bool indoor = code[0] == DEV_INDOOR_A || code[0] == DEV_INDOOR_B;
  int D = device_number(code);
  if (D > 8 || (indoor && D < 1)) return 0;
  int R = 100 * BCDToInt(code[3]) + BCDToInt(code[4]);
  ipv4[1] = 255;
  ipv4[2] = static_cast<uint8_t>(0xC0 + (R / 32) % 64);
  ipv4[3] = static_cast<uint8_t>(((D - 1) * 32 + R % 32) & 0xFF);
  return 1;
}

int unit_rule(const uint8_t code[6], int BU, int subtype, uint8_t ipv4[4]) {
  // The station number is compared whole: 257 must not pass as 1.
  int N = 100 * BCDToInt(code[3]) + BCDToInt(code[4]);
  if (N < 1 || N > 32) return 0;
  ipv4[1] = static_cast<uint8_t>(BU / 4);
  ipv4[2] = static_cast<uint8_t>((BU % 4) * 64);
  ipv4[3] = static_cast<uint8_t>((N - 1) * 8 + subtype);
  return 1;
}

int manage_rule(const uint8_t code[6], uint8_t ipv4[4]) {
  int cls;
  switch (code[0]) {
    case DEV_MANAGE: cls = 0; break;
    case DEV_GUARD:
    case DEV_GUARDUNIT: cls = 1; break;
    case DEV_PERIMETERGATE: cls = 2; break;
    case DEV_MANAGE_SIDE_15: cls = 3; break;
    case DEV_MANAGE_SIDE_14: cls = 4; break;
    default: return 0;
  }
  if (!is_bcd(code[1]) || !is_bcd(code[2])) return 0;
  int N = 100 * BCDToInt(code[1]) + BCDToInt(code[2]);
  if (N < 1 || N > 32) return 0;
  ipv4[1] = 0;
  ipv4[2] = static_cast<uint8_t>(cls);
  ipv4[3] = static_cast<uint8_t>(N);
  return 1;
}

// Kind and byte 5 of a flat device number 1-8.
void set_flat_device(int D, uint8_t code[6]) {
  if (D <= 6) {
    code[0] = DEV_INDOOR_A;
    code[5] = static_cast<uint8_t>(D);
  } else {
    code[0] = DEV_INDOOR_B;
    code[5] = static_cast<uint8_t>(D - 6);
  }
}

}  // namespace

int AddrToIP_Room(const uint8_t code[6], uint8_t ipv4[4]) {
  if (code == nullptr || ipv4 == nullptr) return 0;
  if (code[0] != DEV_INDOOR_A && code[0] != DEV_INDOOR_B) return 0;
  int BU = building_unit(code);
  if (BU <= 0 || BU >= 1000 || !room_bytes_ok(code)) return 0;
  int D = device_number(code);
  if (code[0] == DEV_INDOOR_A ? (D < 1 || D > 6) : (D < 7 || D > 8)) return 0;
  int F = BCDToInt(code[3]);
  int RF = BCDToInt(code[4]);
  int fc, index;
  if (!floor_code(100 * F + RF, F, RF, &fc, &index)) return 0;
  ipv4[1] = static_cast<uint8_t>(BU / 4);
  ipv4[2] = static_cast<uint8_t>((BU % 4) * 64 + fc);
  ipv4[3] = static_cast<uint8_t>((D - 1) * 32 + (index - 1));
  return 1;
}

int AddrToIP(const uint8_t code[6], uint8_t ipv4[4]) {
  ipv4[0] = 10;
  uint8_t kind = code[0];
  int BU = building_unit(code);
  switch (kind) {
    case DEV_INDOOR_A:
    case DEV_INDOOR_B:
      if (BU < 0 || BU >= 1000 || !room_bytes_ok(code)) return 0;
      return BU != 0 ? AddrToIP_Room(code, ipv4) : villa_rule(code, ipv4);
    case DEV_DOORSTATION:
    case DEV_LIFT:
    case DEV_UNIT_OTHER: {
      if (BU < 0 || BU >= 1000 || !room_bytes_ok(code)) return 0;
      if (BU == 0) return villa_rule(code, ipv4);
      int subtype = kind == DEV_DOORSTATION ? 0 : kind == DEV_LIFT ? 1 : 2;
      return unit_rule(code, BU, subtype, ipv4);
    }
    default:
      if (kind >= 0x11 && kind <= 0x31) return manage_rule(code, ipv4);
      return 0;
  }
}

int IPToAddr(const uint8_t ipv4[4], uint8_t code[6]) {
  int BU = ipv4[1] * 4 + ipv4[2] / 64;
  int FC = ipv4[2] % 64;
  uint8_t out[6] = {0, 0, 0, 0, 0, 0};
  if (BU == 0) {
    static const uint8_t kClassKind[5] = {DEV_MANAGE, DEV_GUARD, DEV_PERIMETERGATE,
                                          DEV_MANAGE_SIDE_15, DEV_MANAGE_SIDE_14};
    if (FC > 4) return -1;
    out[0] = kClassKind[FC];
    out[1] = IntToBCD(ipv4[3] / 100);
    out[2] = IntToBCD(ipv4[3] % 100);
  } else if (BU == kVillaBU) {
    int R = FC * 32 + ipv4[3] % 32;
    out[3] = IntToBCD(R / 100);
    out[4] = IntToBCD(R % 100);
    set_flat_device(ipv4[3] / 32 + 1, out);
  } else if (BU >= 1000) {
    return -1;  // above the highest building and unit, and not the villa block
  } else if (FC != 0) {
    out[1] = IntToBCD(BU / 10);
    out[2] = IntToBCD(BU % 10);
    out[3] = IntToBCD(FC);
    out[4] = IntToBCD(ipv4[3] % 32 + 1);
    set_flat_device(ipv4[3] / 32 + 1, out);
  } else {
    static const uint8_t kSubKind[3] = {DEV_DOORSTATION, DEV_LIFT, DEV_UNIT_OTHER};
    int S = ipv4[3] % 8;
    if (S > 2) return -1;
    out[0] = kSubKind[S];
    out[1] = IntToBCD(BU / 10);
    out[2] = IntToBCD(BU % 10);
    out[4] = IntToBCD(ipv4[3] / 8 + 1);
  }
  std::memcpy(code, out, 6);
  return 0;
}

int AddrToGroupIP(int mode, const uint8_t* code, uint32_t number, uint8_t ipv4[4]) {
  int64_t G;
  switch (mode) {
    case 1:
      G = number;
      break;
    case 2: {
      if (code == nullptr) return -1;
      int BU = bu_of(code[0], code[1]);
      if (BU < 0) return -1;
      G = static_cast<int64_t>(number) - 2016 + static_cast<int64_t>(BU) * 2528;
      break;
    }
    case 3: {
      if (code == nullptr) return -1;
      int BU = building_unit(code);
      if (BU < 0 || !room_bytes_ok(code)) return -1;
      int F = BCDToInt(code[3]);
      int RF = BCDToInt(code[4]);
      int R = 100 * F + RF;
      if (BU == 0) {
        G = 2584640 + R;
      } else {
        int fc, index;
        if (!floor_code(R, F, RF, &fc, &index)) return -1;
        G = static_cast<int64_t>(BU) * 2528 - 1536 + fc * 32 + index;
      }
      break;
    }
    default:
      return -1;
  }
  if (G < 0 || G > 0xFFFFFF) return -1;  // three octets hold the group number
  ipv4[0] = 238;
  ipv4[1] = static_cast<uint8_t>(G >> 16);
  ipv4[2] = static_cast<uint8_t>(G >> 8);
  ipv4[3] = static_cast<uint8_t>(G);
  return 0;
}
