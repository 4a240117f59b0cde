// Device address codes and the IPv4 addresses that follow from them.
//
// Every device of the building network has a 6-byte address code; its unicast address
// 10.x.y.z (and the multicast group 238.x.y.z of a flat) follows from the code by a fixed
// rule, so the station needs no address table.
//
//   byte | meaning (bytes 1-5 packed BCD, high digit first)
//   -----+--------------------------------------------------------------------------
//    0   | device kind (below)
//    1   | building 00-99; management-side kinds: high two digits of the station number
//    2   | unit; management-side kinds: low two digits of the station number
//    3   | floor 00-63 (or the high two digits of a four-digit room); 00 for unit devices
//    4   | room on the floor 00-99, or the station number 01-32 of a unit device
//    5   | device number inside the flat (1-6 for 'a', 1-2 for 'b'); 00 otherwise
//
// Bytes 1-4 must be decimal (no nibble above 9) and the unit byte 0-9 for a code to have an
// address: anything else would convert to the digits of another device.
// FF FF FF FF FF FF addresses every device.
#pragma once

#include <cstdint>

// Device kinds (byte 0).
constexpr uint8_t DEV_INDOOR_A = 'a';         // indoor unit, device numbers 1-6
constexpr uint8_t DEV_INDOOR_B = 'b';         // indoor unit, device numbers 7-8
constexpr uint8_t DEV_DOORSTATION = '2';      // unit door station
constexpr uint8_t DEV_LIFT = '5';             // lift controller of a unit
constexpr uint8_t DEV_UNIT_OTHER = '4';       // further unit device
constexpr uint8_t DEV_MANAGE = 0x11;          // management centre
constexpr uint8_t DEV_GUARD = 0x12;           // guard station
constexpr uint8_t DEV_GUARDUNIT = '1';        // guard unit
constexpr uint8_t DEV_PERIMETERGATE = 0x13;   // perimeter-gate station
constexpr uint8_t DEV_MANAGE_SIDE_15 = 0x15;  // management-side device, class 3
constexpr uint8_t DEV_MANAGE_SIDE_14 = 0x14;  // management-side device, class 4

// Unicast address of a device: 1 with ipv4 filled, 0 when the code is not valid (ipv4[0] is
// 10 in any case).
int AddrToIP(const uint8_t code[6], uint8_t ipv4[4]);

// The flat rule for indoor units ('a' and 'b') of a building (building-unit number not 0):
// 1, or 0 when the code does not follow it or a pointer is null.
int AddrToIP_Room(const uint8_t code[6], uint8_t ipv4[4]);

// The code that belongs to a unicast address (octet 0 is not looked at): 0, or -1 when the
// address decodes to no device.
int IPToAddr(const uint8_t ipv4[4], uint8_t code[6]);

// Multicast group 238.x.y.z: 0 with ipv4 filled, or -1.
//   mode 1: the fixed group `number` (1 guard stations, 2 guard units);
//   mode 2: the unit group; code points at the building and unit bytes;
//   mode 3: the flat group of an indoor unit's code (every indoor unit of the flat).
int AddrToGroupIP(int mode, const uint8_t* code, uint32_t number, uint8_t ipv4[4]);
