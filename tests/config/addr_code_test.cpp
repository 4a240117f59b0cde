// Device address codes: the documented examples as a table, then round trips over every
// unicast address and over the valid codes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "runtime/addr_code.h"

namespace {

using Code = std::array<uint8_t, 6>;
using IP = std::array<uint8_t, 4>;

// Formats an address as dotted text so that failures print readable octets and expectations
// compare as strings; 20 bytes hold the longest form, 15 characters plus the terminator.
std::string ip_text(const IP& ip) {
  char b[20];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  return b;
}

// Prints the six code bytes as spaced two-digit hex, 17 characters plus the terminator, so a
// failing code shows its kind byte and its BCD digits.
std::string code_text(const Code& c) {
  char b[40];
  std::snprintf(b, sizeof b, "%02X %02X %02X %02X %02X %02X", c[0], c[1], c[2], c[3], c[4], c[5]);
  return b;
}

// Packs 0-99 into one byte of two decimal nibbles, e.g. 63 gives 0x63; every caller here passes
// values in that range.
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// One row of the unicast table: byte 0 of a code is the kind, bytes 1 and 2 carry building and
// unit digits (for kinds 0x11-0x15, the station number), bytes 3 and 4 floor and room digits, and
// byte 5 the device number.
struct UnicastCase {
  const char* what;
  Code code;
  // Expected return of AddrToIP: 1 for a device code, 0 for a rejected one; ip and decoded are
  // only read when it is 1.
  int valid;
  IP ip;        // when valid
  // Differs from code where two codes share one address, e.g. room 33 on floor 1 comes back as
  // floor 33 room 1, and guard unit '1' comes back as guard station 0x12.
  Code decoded; // IPToAddr of ip, when valid
};

const UnicastCase kUnicast[] = {
    {"flat 1-2 room 503 device 1", {'a', 0x01, 0x02, 0x05, 0x03, 1}, 1, {10, 3, 5, 2},
     {'a', 0x01, 0x02, 0x05, 0x03, 1}},
    {"flat 1-2 room 503 device 8", {'b', 0x01, 0x02, 0x05, 0x03, 2}, 1, {10, 3, 5, 226},
     {'b', 0x01, 0x02, 0x05, 0x03, 2}},
    {"room 33 on floor 1 shares floor 33 room 1", {'a', 0x01, 0x02, 0x01, 0x33, 1}, 1,
     {10, 3, 33, 0}, {'a', 0x01, 0x02, 0x33, 0x01, 1}},
    {"room 1 on floor 33", {'a', 0x01, 0x02, 0x33, 0x01, 1}, 1, {10, 3, 33, 0},
     {'a', 0x01, 0x02, 0x33, 0x01, 1}},
    {"room 100: floor code 63, index 4", {'a', 0x01, 0x02, 0x01, 0x00, 1}, 1, {10, 3, 63, 3},
     {'a', 0x01, 0x02, 0x63, 0x04, 1}},
    {"room 97 without floor: floor code 63, index 1", {'a', 0x01, 0x02, 0x00, 0x97, 1}, 1,
     {10, 3, 63, 0}, {'a', 0x01, 0x02, 0x63, 0x01, 1}},
    {"guard station 1", {0x12, 0x00, 0x01, 0, 0, 0}, 1, {10, 0, 1, 1}, {0x12, 0x00, 0x01, 0, 0, 0}},
    {"guard unit 1 decodes as guard station", {'1', 0x00, 0x01, 0, 0, 0}, 1, {10, 0, 1, 1},
     {0x12, 0x00, 0x01, 0, 0, 0}},
    {"management centre 1", {0x11, 0x00, 0x01, 0, 0, 0}, 1, {10, 0, 0, 1}, {0x11, 0x00, 0x01, 0, 0, 0}},
    {"perimeter gate 32", {0x13, 0x00, 0x32, 0, 0, 0}, 1, {10, 0, 2, 32}, {0x13, 0x00, 0x32, 0, 0, 0}},
    {"management-side 0x15", {0x15, 0x00, 0x05, 0, 0, 0}, 1, {10, 0, 3, 5}, {0x15, 0x00, 0x05, 0, 0, 0}},
    {"management-side 0x14", {0x14, 0x00, 0x05, 0, 0, 0}, 1, {10, 0, 4, 5}, {0x14, 0x00, 0x05, 0, 0, 0}},
    {"door station 1-2 number 1", {'2', 0x01, 0x02, 0x00, 0x01, 0}, 1, {10, 3, 0, 0},
     {'2', 0x01, 0x02, 0x00, 0x01, 0}},
    {"lift controller 1-2 number 1", {'5', 0x01, 0x02, 0x00, 0x01, 0}, 1, {10, 3, 0, 1},
     {'5', 0x01, 0x02, 0x00, 0x01, 0}},
    {"unit device '4' number 32", {'4', 0x01, 0x02, 0x00, 0x32, 0}, 1, {10, 3, 0, 250},
     {'4', 0x01, 0x02, 0x00, 0x32, 0}},
    {"station default code", {'2', 0x01, 0x01, 0x00, 0x01, 0}, 1, {10, 2, 192, 0},
     {'2', 0x01, 0x01, 0x00, 0x01, 0}},
    {"villa room 105 device 1", {'a', 0, 0, 0x01, 0x05, 1}, 1, {10, 255, 195, 9},
     {'a', 0, 0, 0x01, 0x05, 1}},
    {"villa room 105 device 8", {'b', 0, 0, 0x01, 0x05, 2}, 1, {10, 255, 195, 233},
     {'b', 0, 0, 0x01, 0x05, 2}},
    {"villa door station decodes as indoor unit", {'2', 0, 0, 0x01, 0x05, 1}, 1, {10, 255, 195, 9},
     {'a', 0, 0, 0x01, 0x05, 1}},
    // A villa's unit devices carry device number 00: octet 3 wraps to device 8's place.
    {"villa door station number 00", {'2', 0, 0, 0x00, 0x01, 0}, 1, {10, 255, 192, 225},
     {'b', 0, 0, 0x00, 0x01, 2}},
    {"villa lift controller room 105", {'5', 0, 0, 0x01, 0x05, 0}, 1, {10, 255, 195, 233},
     {'b', 0, 0, 0x01, 0x05, 2}},
    // Invalid codes.
    {"management centre 0", {0x11, 0x00, 0x00, 0, 0, 0}, 0, {}, {}},
    {"management station 257 (not 1 modulo 256)", {0x11, 0x02, 0x57, 0, 0, 0}, 0, {}, {}},
    {"management station 33", {0x12, 0x00, 0x33, 0, 0, 0}, 0, {}, {}},
    {"unknown kind in the management range", {0x20, 0x00, 0x01, 0, 0, 0}, 0, {}, {}},
    {"unknown kind", {'z', 0x01, 0x02, 0x00, 0x01, 0}, 0, {}, {}},
    {"door station 0", {'2', 0x01, 0x02, 0x00, 0x00, 0}, 0, {}, {}},
    {"door station 257 (not 1 modulo 256)", {'2', 0x01, 0x02, 0x02, 0x57, 0}, 0, {}, {}},
    {"door station 33", {'2', 0x01, 0x02, 0x00, 0x33, 0}, 0, {}, {}},
    {"building-unit 1089", {'a', 0x99, 0x99, 0x05, 0x03, 1}, 0, {}, {}},
    {"building-unit 1000 door station", {'2', 0x99, 0x10, 0x00, 0x01, 0}, 0, {}, {}},
    {"floor 64", {'a', 0x01, 0x02, 0x64, 0x01, 1}, 0, {}, {}},
    {"room on the floor 0 above floor 9", {'a', 0x01, 0x02, 0x10, 0x00, 1}, 0, {}, {}},
    {"room on the floor 33 above floor 9", {'a', 0x01, 0x02, 0x10, 0x33, 1}, 0, {}, {}},
    {"room 0", {'a', 0x01, 0x02, 0x00, 0x00, 1}, 0, {}, {}},
    {"kind a device 7", {'a', 0x01, 0x02, 0x05, 0x03, 7}, 0, {}, {}},
    {"kind a device 0", {'a', 0x01, 0x02, 0x05, 0x03, 0}, 0, {}, {}},
    {"kind b device 3 (number 9)", {'b', 0x01, 0x02, 0x05, 0x03, 3}, 0, {}, {}},
    {"villa device 0", {'a', 0, 0, 0x01, 0x05, 0}, 0, {}, {}},
    {"villa device 9", {'b', 0, 0, 0x01, 0x05, 3}, 0, {}, {}},
    {"villa door station device 9", {'2', 0, 0, 0x00, 0x01, 9}, 0, {}, {}},
    // Digits that are not decimal, and units above 9, would alias other devices.
    {"building nibble A (not building 10)", {'a', 0x0A, 0x02, 0x05, 0x03, 1}, 0, {}, {}},
    {"unit 10 (not building 2 unit 0)", {'a', 0x01, 0x10, 0x05, 0x03, 1}, 0, {}, {}},
    {"unit nibble A", {'a', 0x01, 0x0A, 0x05, 0x03, 1}, 0, {}, {}},
    {"floor nibble A (not floor 10)", {'a', 0x01, 0x02, 0x0A, 0x03, 1}, 0, {}, {}},
    {"room nibble A", {'a', 0x01, 0x02, 0x05, 0xA3, 1}, 0, {}, {}},
    {"villa room nibble F", {'a', 0, 0, 0x01, 0x0F, 1}, 0, {}, {}},
    {"door station unit 12", {'2', 0x01, 0x12, 0x00, 0x01, 0}, 0, {}, {}},
    {"door station number nibble A (not 10)", {'2', 0x01, 0x02, 0x00, 0x0A, 0}, 0, {}, {}},
    {"management station nibble A (not 10)", {0x11, 0x00, 0x0A, 0, 0, 0}, 0, {}, {}},
    {"guard station high nibble A", {0x12, 0xA0, 0x01, 0, 0, 0}, 0, {}, {}},
};

class UnicastTable : public testing::TestWithParam<UnicastCase> {};

TEST_P(UnicastTable, EncodesAndDecodes) {
  const UnicastCase& c = GetParam();
  // The address starts zeroed, so the check of octet 0 shows that AddrToIP writes the 10 even for
  // codes it rejects.
  IP ip{0, 0, 0, 0};
  ASSERT_EQ(AddrToIP(c.code.data(), ip.data()), c.valid) << c.what;
  EXPECT_EQ(ip[0], 10) << "first octet is 10 in any case";
  if (!c.valid) return;
  EXPECT_EQ(ip_text(ip), ip_text(c.ip)) << c.what;
  Code back{};
  // Decoding an address that AddrToIP produced must succeed; the result is compared with decoded,
  // not with the input, because some addresses are shared.
  ASSERT_EQ(IPToAddr(ip.data(), back.data()), 0) << c.what;
  EXPECT_EQ(code_text(back), code_text(c.decoded)) << c.what;
}

// Rows are named by index because the what texts contain spaces and punctuation, which test names
// cannot hold.
INSTANTIATE_TEST_SUITE_P(Codes, UnicastTable, testing::ValuesIn(kUnicast),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// AddrToIP_Room accepts only flat codes outside the villa block, and it gives 0 for a null
// pointer; it leaves octet 0 alone, so the zeroed buffer reads 0.3.5.2.
TEST(AddrToIPRoom, FlatRuleOnlyAndNullSafe) {
  IP ip{};
  Code flat{'a', 0x01, 0x02, 0x05, 0x03, 1};
  EXPECT_EQ(AddrToIP_Room(flat.data(), ip.data()), 1);
  EXPECT_EQ(ip_text(ip), "0.3.5.2");  // the first octet is AddrToIP's
  EXPECT_EQ(AddrToIP_Room(nullptr, ip.data()), 0);
  EXPECT_EQ(AddrToIP_Room(flat.data(), nullptr), 0);
  Code villa{'a', 0, 0, 0x01, 0x05, 1};
  EXPECT_EQ(AddrToIP_Room(villa.data(), ip.data()), 0);
  Code door{'2', 0x01, 0x02, 0x00, 0x01, 0};
  EXPECT_EQ(AddrToIP_Room(door.data(), ip.data()), 0);
}

TEST(IPToAddr, RejectsWhatNoDeviceHas) {
  // Each row falls in a gap of the address plan; the last two lie between building-unit 999 and
  // the villa block, which starts at 10.255.192.
  const IP bad[] = {
      {10, 0, 5, 1},     // management class 5
      {10, 0, 63, 1},    // management class 63
      {10, 3, 0, 3},     // unit device sub-type 3
      {10, 3, 0, 7},     // unit device sub-type 7
      {10, 250, 0, 1},   // building-unit 1000 (not the villa block)
      {10, 255, 128, 1}, // building-unit 1022
  };
  for (const IP& ip : bad) {
    // The code is preset to 1-6 so the check after the call shows that a failed decode writes
    // nothing.
    Code code{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(IPToAddr(ip.data(), code.data()), -1) << ip_text(ip);
    EXPECT_EQ(code_text(code), code_text({1, 2, 3, 4, 5, 6})) << "left untouched";
  }
}

// One group row: mode 1 takes number as a fixed group, mode 2 takes building and unit from code
// bytes 0 and 1 together with number, and mode 3 takes a whole flat code; result 0 means ip must
// hold the expected 238.x.x.x address.
struct GroupCase {
  const char* what;
  int mode;
  std::array<uint8_t, 6> code;
  uint32_t number;
  int result;
  IP ip;
};

const GroupCase kGroups[] = {
    {"guard group", 1, {}, 1, 0, {238, 0, 0, 1}},
    {"guard-unit group", 1, {}, 2, 0, {238, 0, 0, 2}},
    {"largest fixed group", 1, {}, 0xFFFFFF, 0, {238, 255, 255, 255}},
    {"fixed group beyond 24 bits", 1, {}, 0x1000000, -1, {}},
    {"flat 1-2 room 503", 3, {'a', 0x01, 0x02, 0x05, 0x03, 1}, 0, 0, {238, 0, 113, 35}},
    {"flat group ignores the device number", 3, {'b', 0x01, 0x02, 0x05, 0x03, 2}, 0, 0,
     {238, 0, 113, 35}},
    {"villa room 105", 3, {'a', 0, 0, 0x01, 0x05, 1}, 0, 0, {238, 39, 112, 169}},
    {"flat with floor 64", 3, {'a', 0x01, 0x02, 0x64, 0x01, 1}, 0, -1, {}},
    {"unit group of 1-2", 2, {0x01, 0x02}, 2016, 0, {238, 0, 118, 128}},
    {"unit group below zero", 2, {0x00, 0x00}, 5, -1, {}},
    {"unit group of unit 10", 2, {0x01, 0x10}, 2016, -1, {}},
    {"unit group of building nibble A", 2, {0x0A, 0x02}, 2016, -1, {}},
    {"flat group of unit 10", 3, {'a', 0x01, 0x10, 0x05, 0x03, 1}, 0, -1, {}},
    {"flat group of floor nibble A", 3, {'a', 0x01, 0x02, 0x0A, 0x03, 1}, 0, -1, {}},
    {"villa flat group of room nibble A", 3, {'a', 0, 0, 0x01, 0xA5, 1}, 0, -1, {}},
    {"unknown mode", 4, {}, 1, -1, {}},
    {"mode 0", 0, {}, 1, -1, {}},
};

class GroupTable : public testing::TestWithParam<GroupCase> {};

TEST_P(GroupTable, Group) {
  const GroupCase& c = GetParam();
  IP ip{};
  ASSERT_EQ(AddrToGroupIP(c.mode, c.code.data(), c.number, ip.data()), c.result) << c.what;
  // On -1 the output is not compared, so these rows say nothing about what a refusal leaves in ip.
  if (c.result == 0) {
    EXPECT_EQ(ip_text(ip), ip_text(c.ip)) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupTable, testing::ValuesIn(kGroups),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Every unicast address that decodes to a device encodes back to itself.
TEST(AddressProperty, EveryDecodableAddressRoundTrips) {
  long decoded = 0;
  // Walks all 16777216 addresses 10.x.y.z; the 24-bit counter splits into octets 1-3.
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    IP ip{10, static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Code code{};
    // Addresses that IPToAddr refuses are gaps in the plan and are skipped.
    if (IPToAddr(ip.data(), code.data()) != 0) continue;
    // Octet 1 of 0 with octet 2 below 5 is a management class, 10.0.0 to 10.0.4, where octet 3 is
    // the station number.
    bool management = ip[1] == 0 && ip[2] < 5;
    IP again{};
    int ok = AddrToIP(code.data(), again.data());
    if (management && (ip[3] < 1 || ip[3] > 32)) {
      // Station numbers outside 1-32 decode but are no device.
      EXPECT_EQ(ok, 0) << ip_text(ip);
      continue;
    }
    // Every other decodable address must encode back to exactly itself, so no two of these
    // addresses decode to the same code.
    ASSERT_EQ(ok, 1) << ip_text(ip) << " -> " << code_text(code);
    ASSERT_TRUE(again == ip) << ip_text(ip) << " -> " << code_text(code);
    ++decoded;
  }
  // 999 building-units x (63 floor codes x 256 + 32 x 3 unit devices), the villa block
  // (64 x 256) and 5 management classes x 32 stations.
  EXPECT_EQ(decoded, 999L * (63 * 256 + 96) + 64 * 256 + 5 * 32);
}

// The code a valid code decodes back to: itself, except for the documented sharing of
// addresses.
Code canonical(Code c) {
  // Reads a BCD byte as its two digits without checking the nibbles, e.g. 0x63 gives 63; canonical
  // is only reached for codes that AddrToIP accepted.
  auto num = [](uint8_t b) { return (b >> 4) * 10 + (b & 15); };
  // Building 1 unit 2 gives 12; 0 is the villa block.
  int BU = 10 * num(c[1]) + num(c[2]);
  if (c[0] == '1') c[0] = 0x12;  // guard units decode as guard stations
  bool flat = c[0] == 'a' || c[0] == 'b';
  bool unit = c[0] == '2' || c[0] == '4' || c[0] == '5';
  if ((flat || unit) && BU == 0) {
    // Villa: R is kept modulo 2048; the device number 1-8 decides the kind (a unit
    // device's 0 wraps to 8).
    int D = c[0] == 'b' ? c[5] + 6 : c[5];
    if (D == 0) D = 8;
    int R = (100 * num(c[3]) + num(c[4])) % 2048;
    // Devices 1-6 come back as 'a' and devices 7-8 as 'b' with 6 taken off; e.g. a villa lift
    // controller with device 0 becomes D 8 and so 'b' device 2, which is the table's result.
    c = {static_cast<uint8_t>(D <= 6 ? 'a' : 'b'), 0, 0, bcd(R / 100), bcd(R % 100),
         static_cast<uint8_t>(D <= 6 ? D : D - 6)};
  } else if (flat) {
    int F = num(c[3]), RF = num(c[4]), R = 100 * F + RF;
    // Rooms written with floor 0 go to floor codes 60-63 at 32 rooms per code: room 97 gives 60 +
    // 96 / 32 = 63 and index 96 % 32 + 1 = 1.
    if (R <= 99) {
      c[3] = bcd(60 + (R - 1) / 32);
      c[4] = bcd((R - 1) % 32 + 1);
    } else if (R % 100 == 0) {
      c[3] = bcd(63);
      c[4] = bcd(R / 100 + 3);
    } else if (F <= 9 && RF >= 33) {
      c[3] = bcd(29 + 3 * F + (RF - 1) / 32);
      c[4] = bcd(RF - 32 * ((RF - 1) / 32));
    }
  }
  return c;
}

// Codes that AddrToIP rejects are skipped; an accepted one must decode, and it must decode to the
// code that canonical predicts.
void check_code(const Code& code) {
  IP ip{};
  if (AddrToIP(code.data(), ip.data()) != 1) return;
  Code back{};
  ASSERT_EQ(IPToAddr(ip.data(), back.data()), 0) << code_text(code);
  ASSERT_TRUE(back == canonical(code))
      << code_text(code) << " via " << ip_text(ip) << " gave " << code_text(back);
}

// Counts accepted codes over every building, unit, floor and room digit pair, 6.4 million codes.
TEST(AddressProperty, ValidFlatCodesRoundTripExceptSharedAddresses) {
  long valid = 0;
  for (int b = 0; b <= 99; ++b)
    for (int u = 0; u <= 9; ++u)
      for (int F = 0; F <= 63; ++F)
        for (int RF = 0; RF <= 99; ++RF) {
          // Every building, unit and room with device 1; every device on a stride of rooms.
          Code code{'a', bcd(b), bcd(u), bcd(F), bcd(RF), 1};
          IP ip{};
          if (AddrToIP(code.data(), ip.data()) == 1) ++valid;
          check_code(code);
          // The device sweep runs only where the digit sum is a multiple of 97, which bounds the
          // run time while still reaching rooms across the range; check_code passes over the
          // invalid device numbers.
          if ((b + u + F + RF) % 97 == 0)
            for (int d = 0; d <= 9; ++d) {
              check_code({'a', bcd(b), bcd(u), bcd(F), bcd(RF), static_cast<uint8_t>(d)});
              check_code({'b', bcd(b), bcd(u), bcd(F), bcd(RF), static_cast<uint8_t>(d)});
            }
          // An ASSERT failure inside check_code only returns from check_code, so the loop checks
          // for one here and stops at the first.
          if (HasFatalFailure()) return;
        }
  // 999 × 63 × 32 is the room slots of the non-villa building-units, 63 floor codes of 32 indexes
  // each; the accepted codes must outnumber it.
  EXPECT_GT(valid, 999L * 63 * 32);
}

TEST(AddressProperty, ValidUnitAndManagementCodesRoundTrip) {
  const uint8_t unit_kinds[] = {'2', '4', '5'};
  for (uint8_t kind : unit_kinds)
    for (int b = 0; b <= 99; ++b)
      for (int u = 0; u <= 9; ++u)
        for (int hi = 0; hi <= 2; ++hi)
          for (int lo = 0; lo <= 99; ++lo) {
            // Villa unit devices with the usual device number 00, and with 1.
            Code code{kind, bcd(b), bcd(u), bcd(hi), bcd(lo),
                      static_cast<uint8_t>(b == 0 && u == 0 ? lo % 2 : 0)};
            // Villa codes (building 0, unit 0) alternate device numbers 0 and 1 with lo; all other
            // codes use 0.
            check_code(code);
            if (HasFatalFailure()) return;
            IP ip{};
            int N = 100 * hi + lo;
            // Outside the villa, the number 100 × hi + lo must be 1-32; inside the villa every
            // number from 0 to 299 must be accepted.
            bool expect_valid = (b || u) ? (N >= 1 && N <= 32) : true;
            EXPECT_EQ(AddrToIP(code.data(), ip.data()), expect_valid ? 1 : 0) << code_text(code);
          }
  // Kinds 0x11 to 0x31 cover the management range, including '1' at 0x31, and the unknown kinds
  // between them.
  for (int kind = 0x11; kind <= 0x31; ++kind)
    for (int hi = 0; hi <= 99; ++hi)
      for (int lo = 0; lo <= 99; ++lo) {
        Code code{static_cast<uint8_t>(kind), bcd(hi), bcd(lo), 0, 0, 0};
        check_code(code);
        if (HasFatalFailure()) return;
        bool known = kind == 0x11 || kind == 0x12 || kind == 0x13 || kind == 0x14 || kind == 0x15 || kind == '1';
        // The station number is bytes 1 and 2 read as four decimal digits, so 0x02 0x57 reads 257
        // and is refused.
        int N = 100 * hi + lo;
        IP ip{};
        EXPECT_EQ(AddrToIP(code.data(), ip.data()), known && N >= 1 && N <= 32 ? 1 : 0) << code_text(code);
      }
}

// A byte that is not two decimal digits, or a unit above 9, never gives an address: each of
// them would stand for the digits of another device.
TEST(AddressProperty, OnlyDecimalDigitsAndUnits0To9HaveAnAddress) {
  const Code bases[] = {
      {'a', 0x01, 0x02, 0x05, 0x03, 1},  // flat
      {'a', 0x00, 0x00, 0x01, 0x05, 1},  // villa
      {'2', 0x01, 0x02, 0x00, 0x01, 0},  // unit device
      {0x11, 0x00, 0x01, 0, 0, 0},       // management
  };
  for (const Code& base : bases) {
    const int last = base[0] == 0x11 ? 2 : 4;  // management codes use bytes 1-2 only
    for (int pos = 1; pos <= last; ++pos)
      for (int v = 0; v <= 0xFF; ++v) {
        Code code = base;
        code[pos] = static_cast<uint8_t>(v);
        // A byte is decimal when both nibbles are 0-9: 0x59 is, 0x5A and 0xA5 are not.
        const bool decimal = (v >> 4) <= 9 && (v & 15) <= 9;
        // Byte 2 is the unit in flat, villa and unit-device codes and must be a single digit; in
        // management codes it is part of the station number.
        const bool unit_byte = pos == 2 && base[0] != 0x11;
        IP ip{};
        const int ok = AddrToIP(code.data(), ip.data());
        // Only rejection is forced here: a decimal byte can still name no device, such as room 0,
        // so acceptance is never required.
        if (!decimal || (unit_byte && v > 9)) {
          EXPECT_EQ(ok, 0) << code_text(code);
        }
        if (ok == 1) {
          // A valid code decodes back to digits that mean the same device.
          Code back{};
          ASSERT_EQ(IPToAddr(ip.data(), back.data()), 0) << code_text(code);
          ASSERT_TRUE(back == canonical(code)) << code_text(code) << " gave " << code_text(back);
        }
      }
  }
}

TEST(AddressProperty, FlatGroupIsSharedByTheFlatOnly) {
  // All indoor units of one flat share the group; different flats of a building-unit differ
  // (up to the rooms that share their unicast floor code).
  IP first{}, other{};
  ASSERT_EQ(AddrToGroupIP(3, Code{'a', 0x01, 0x02, 0x05, 0x03, 1}.data(), 0, first.data()), 0);
  for (uint8_t d = 1; d <= 6; ++d) {
    // Every indoor device number 1-6 of the same flat must map to the same group.
    ASSERT_EQ(AddrToGroupIP(3, Code{'a', 0x01, 0x02, 0x05, 0x03, d}.data(), 0, other.data()), 0);
    EXPECT_EQ(other, first);
  }
  // Room 504, and then unit 3, must each change the group.
  ASSERT_EQ(AddrToGroupIP(3, Code{'a', 0x01, 0x02, 0x05, 0x04, 1}.data(), 0, other.data()), 0);
  EXPECT_NE(other, first);
  ASSERT_EQ(AddrToGroupIP(3, Code{'a', 0x01, 0x03, 0x05, 0x03, 1}.data(), 0, other.data()), 0);
  EXPECT_NE(other, first);
}

}  // namespace
