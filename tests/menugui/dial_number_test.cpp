// Room numbers: the seven-digit form of a perimeter-gate station and the validity rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "menugui/dial_number.h"

namespace {

// One normalisation case: the room and building digit settings R and B, the typed digits, and the
// expected seven-digit form.
struct NormCase {
  int room_digits;
  int building_digits;
  const char* typed;
  const char* seven;  // nullptr: refused (length 0 or more than R + B)
};

// The last R typed digits are the room, padded to four; the digits before them are the building,
// padded to three. For example, R3 B1 "5101" splits into building "5" and room "101", giving "005"
// + "0101".
TEST(DialNumber, NormalisesTypedDigitsToTheSevenDigitForm) {
  const NormCase cases[] = {
      {4, 3, "1201", "0001201"},    {3, 1, "5101", "0050101"},  {2, 2, "3105", "0310005"},
      {4, 3, "1120101", "1120101"}, {4, 3, "7", "0000007"},     {3, 3, "12345", "0120345"},
      {4, 1, "12345", "0012345"},   {4, 3, "", nullptr},        {3, 1, "12345", nullptr},
  };
  for (const NormCase& c : cases) {
    char out[20];
    // On success out holds the seven-digit form; on -1 the test expects out to hold the typed text
    // unchanged.
    const int rc = dial_normalize(c.typed, c.room_digits, c.building_digits, out);
    if (c.seven) {
      EXPECT_EQ(rc, 0) << c.typed;
      EXPECT_STREQ(out, c.seven) << c.typed << " R" << c.room_digits << " B" << c.building_digits;
    } else {
      EXPECT_EQ(rc, -1) << c.typed;
      EXPECT_STREQ(out, c.typed) << "a refused number stays as typed";
    }
  }
}

// The table separates the two rules: 0 passes neither, four-digit numbers pass at most the unit
// rule, and numbers of five or more digits pass at most the gate rule.
TEST(DialNumber, UnitAndGateRules) {
  struct {
    uint32_t n;
    bool unit;
    bool gate;
  } cases[] = {
      {0, false, false},      {1, true, true},         {5, true, true},
      {99, true, true},       {100, false, true},      {999, true, true},
      {1000, false, false},   {1001, true, false},     {1032, true, false},
      {1033, false, false},   {1233, false, false},    {6399, false, false},
      {6332, true, false},    {6400, false, false},    {10000, false, false},
      {10001, false, true},   {1120101, false, true},  {1121233, false, false},
      {9996332, false, true}, {50101, false, true},    {310005, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dial_unit_rule_ok(c.n), c.unit) << c.n;
    EXPECT_EQ(dial_gate_rule_ok(c.n), c.gate) << c.n;
  }
}

TEST(DialNumber, AddressesCarryTheDigitsAsPackedBcd) {
  const uint8_t self[6] = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};
  uint8_t a[6];
  dial_unit_address(self, "1201", a);
  EXPECT_EQ(std::memcmp(a, "\x61\x12\x03\x12\x01\x00", 6), 0);
  dial_gate_address("1120101", a);
  EXPECT_EQ(std::memcmp(a, "\x61\x11\x02\x01\x01\x00", 6), 0);
  char shown[20];
  // Filling with '?' means the STREQ below passes only if the call wrote a terminated string.
  std::memset(shown, '?', sizeof shown);
  // A non-digit entry is refused with -1, yet it is still copied to shown.
  EXPECT_EQ(dial_room_to_address('2', self, 4, 3, "CALLMG", shown, a), -1) << "only digits";
  EXPECT_STREQ(shown, "CALLMG") << "what is no number is shown as it stands";
  dial_pad_unit("5", shown);
  EXPECT_STREQ(shown, "0005");
  dial_pad_unit("1234", shown);
  EXPECT_STREQ(shown, "1234");
}

// A room of a unit door station has four digits: five are no room, and never the first four.
TEST(DialNumber, UnitRoomsHaveFourDigitsAtMost) {
  const uint8_t self[6] = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};
  char shown[20];
  // Five digits give an empty string rather than a cut-down four-digit room.
  dial_pad_unit("12015", shown);
  EXPECT_STREQ(shown, "");
  uint8_t a[6] = {};
  // Even with a room setting of 5, five typed digits are refused, while four are accepted and
  // shown unpadded.
  EXPECT_EQ(dial_room_to_address('2', self, 5, 3, "12015", shown, a), -1);
  EXPECT_EQ(dial_room_to_address('2', self, 5, 3, "1201", shown, a), 0);
  EXPECT_STREQ(shown, "1201");
  // The unit room digit count is capped at 4, so 3 stays 3 and 6 becomes 4.
  EXPECT_EQ(dial_unit_room_digits(3), 3);
  EXPECT_EQ(dial_unit_room_digits(4), 4);
  EXPECT_EQ(dial_unit_room_digits(6), 4);
}

}  // namespace
