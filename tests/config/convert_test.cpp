// Conversion helpers.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <string>

#include "runtime/convert.h"

namespace {

// One byte holds two decimal digits and 16 bits hold four: 59 becomes 0x59 and 1234 becomes
// 0x1234.
TEST(Bcd, Conversions) {
  EXPECT_EQ(IntToBCD(59), 0x59);
  EXPECT_EQ(BCDToInt(0x59), 59);
  EXPECT_EQ(BCDToInt(0x00), 0);
  EXPECT_EQ(BCDToInt(0x99), 99);
  EXPECT_EQ(IntToBCD(0), 0x00);
  EXPECT_EQ(BCD16ToInt(0x1234), 1234);
  EXPECT_EQ(BCD16ToInt(0x9999), 9999);
  EXPECT_EQ(IntToBCD16(1234), 0x1234);
  EXPECT_EQ(IntToBCD16(7), 0x0007);
  // Every value 0-99 round trips; the four-digit range is sampled in steps of 7.
  for (int v = 0; v <= 99; ++v) EXPECT_EQ(BCDToInt(IntToBCD(v)), v);
  for (int v = 0; v <= 9999; v += 7) EXPECT_EQ(BCD16ToInt(IntToBCD16(v)), v);
}

TEST(Digits, Texts) {
  // bcd_to_ascii writes exactly two characters and no terminator, so the buffer has no room for
  // one.
  char two[2];
  bcd_to_ascii(0x47, two);
  EXPECT_EQ(std::string(two, 2), "47");
  char one[1];
  // nibble_to_ascii uses only the low nibble and writes it as an uppercase hex digit: 0x39 gives
  // '9' and 0x0B gives 'B'.
  nibble_to_ascii(0x39, one);
  EXPECT_EQ(one[0], '9');
  nibble_to_ascii(0x0B, one);
  EXPECT_EQ(one[0], 'B');

  char out[40];
  // int_to_base_str returns the digit count and writes a terminated string, with uppercase hex
  // digits; base 1 gives 0 and an empty string.
  EXPECT_EQ(int_to_base_str(0, out, 10), 1);
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(int_to_base_str(4294967295u, out, 10), 10);
  EXPECT_STREQ(out, "4294967295");
  EXPECT_EQ(int_to_base_str(255, out, 16), 2);
  EXPECT_STREQ(out, "FF");
  EXPECT_EQ(int_to_base_str(5, out, 2), 3);
  EXPECT_STREQ(out, "101");
  EXPECT_EQ(int_to_base_str(5, out, 1), 0);
  EXPECT_STREQ(out, "");

  // int_to_str returns its output buffer, so the result can be compared directly.
  EXPECT_STREQ(int_to_str(-42, out), "-42");
  EXPECT_EQ(str_to_int("8300"), 8300u);
  EXPECT_EQ(str_to_int(""), 0u);
}

TEST(Digits, Str2ULongLongChecksThirtyTwoBits) {
  // str2ulonglong returns only a status: 0 for a decimal text up to 4294967295, and -1 for a
  // larger value, an empty text or a non-digit.
  EXPECT_EQ(str2ulonglong("4294967295"), 0);
  EXPECT_EQ(str2ulonglong("4294967296"), -1);
  EXPECT_EQ(str2ulonglong("0"), 0);
  EXPECT_EQ(str2ulonglong("99999999999999999999999999999"), -1);
  EXPECT_EQ(str2ulonglong(""), -1);
  EXPECT_EQ(str2ulonglong("12a"), -1);
}

TEST(Addresses, DottedAndColonTexts) {
  char out[20];
  const uint8_t ip[4] = {10, 2, 192, 0};
  ip_to_str(ip, out);
  EXPECT_STREQ(out, "10.2.192.0");
  const uint8_t mac[6] = {0x00, 0x0E, 0xED, 0x02, 0xC0, 0x00};
  mac_to_str(mac, out);
  EXPECT_STREQ(out, "00:0e:ed:02:c0:00");

  uint8_t got[4] = {9, 9, 9, 9};
  EXPECT_EQ(str_to_ip("238.0.113.35", got), 0);
  EXPECT_EQ(got[0], 238);
  EXPECT_EQ(got[3], 35);
  const char* bad[] = {"", "1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.4x", "1000.2.3.4", "a.b.c.d"};
  for (const char* t : bad) {
    // A rejected text must leave the output bytes as they were.
    uint8_t keep[4] = {7, 7, 7, 7};
    EXPECT_EQ(str_to_ip(t, keep), -1) << t;
    EXPECT_EQ(keep[0], 7) << t;
  }
}

TEST(Addresses, MacTextsAndDeviceAddresses) {
  // A field takes any number of hex digits and keeps the low byte, so "100" gives 0x00 and "1ff"
  // gives 0xFF; only six colon-separated fields pass, with no space, sign, 0x prefix or empty
  // field, and a failure leaves the output untouched.
  struct Case {
    const char* text;
    int rc;
    std::array<uint8_t, 6> mac;
  } cases[] = {
      {"00:1a:2b:3c:4d:5e", 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {"00:1A:2B:3C:4D:5E", 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {"0:e:ed:1:2:3", 0, {0x00, 0x0E, 0xED, 0x01, 0x02, 0x03}},
      {"100:0e:ed:01:02:1ff", 0, {0x00, 0x0E, 0xED, 0x01, 0x02, 0xFF}},  // low byte kept
      {"00:1a:2b", -1, {}},
      {"00:1a:2b:3c:4d:5e:6f", -1, {}},  // seven fields
      {"00:1a:2b:3c:4d:5e:", -1, {}},
      {"00:1a:2b:3c:4d:", -1, {}},
      {"00:1a:2b:3c::5e", -1, {}},
      {"00:1a:2b:3c:4d:5g", -1, {}},
      {"0x0:1a:2b:3c:4d:5e", -1, {}},
      {" 00:1a:2b:3c:4d:5e", -1, {}},
      {"+0:1a:2b:3c:4d:5e", -1, {}},
      {"00-1a-2b-3c-4d-5e", -1, {}},
      {"", -1, {}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 6> got{7, 7, 7, 7, 7, 7};
    EXPECT_EQ(str_to_mac(c.text, got.data()), c.rc) << c.text;
    const std::array<uint8_t, 6> untouched{7, 7, 7, 7, 7, 7};
    EXPECT_EQ(got, c.rc == 0 ? c.mac : untouched) << c.text;
  }
  EXPECT_EQ(str_to_mac(nullptr, nullptr), -1);

  // An address counts as one device only when the group bit (low bit of the first byte) is clear
  // and not all bytes are zero; broadcast has the group bit set.
  const struct {
    std::array<uint8_t, 6> mac;
    int device;
  } macs[] = {
      {{0x00, 0x0E, 0xED, 0x12, 0x34, 0x56}, 1},
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 1},  // locally administered, still one device
      {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 0},  // group
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},  // broadcast
      {{0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& m : macs) EXPECT_EQ(mac_is_device_addr(m.mac.data()), m.device);
}

TEST(Bytes, CompareReverseAndDigits) {
  // mem_equal compares only the first n bytes, so n of 0 is always equal.
  EXPECT_EQ(mem_equal("abc", "xyz", 0), 1);
  EXPECT_EQ(mem_equal("abc", "abd", 2), 1);
  EXPECT_EQ(mem_equal("abc", "abd", 3), 0);

  const uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[4];
  bytes_reverse(in, out, 4);
  EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
  uint8_t odd[5] = {1, 2, 3, 4, 5};
  // Reversing works in place; with an odd length the middle byte stays put.
  bytes_reverse(odd, odd, 5);
  EXPECT_EQ(std::memcmp(odd, "\x05\x04\x03\x02\x01", 5), 0);

  uint8_t b[3];
  // str_to_bytes reads two characters per byte in the given base: "1a" gives 0x1A and "FF" gives
  // 0xFF.
  str_to_bytes("1aFF0z", b, 16, 3);
  EXPECT_EQ(b[0], 0x1A);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 35);
  // decstr_to_bytes turns each pair of decimal digits into one byte value.
  decstr_to_bytes("123456", b, 10, 3);
  EXPECT_EQ(b[0], 12);
  EXPECT_EQ(b[1], 34);
  EXPECT_EQ(b[2], 56);
  char text[7];
  const uint8_t raw[3] = {0x1A, 0xFF, 0x00};
  // bytes_to_digits writes uppercase hex digits and a terminator.
  bytes_to_digits(raw, text, 16, 3);
  EXPECT_STREQ(text, "1AFF00");
}

TEST(Utf8, CodePoints) {
  struct Case {
    uint32_t code;
    const char* bytes;
    int n;
  } cases[] = {
      {0x41, "A", 1},
      {0xE9, "\xC3\xA9", 2},
      {0x6B22, "\xE6\xAC\xA2", 3},
      {0x1F600, "\xF0\x9F\x98\x80", 4},
      {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF", 5},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF", 6},
  };
  for (const Case& c : cases) {
    uint8_t out[6];
    // Each code point encodes in 1-6 bytes, up to 0x7FFFFFFF, and the return is the byte count.
    ASSERT_EQ(unicode_to_utf8(c.code, out), c.n) << c.code;
    EXPECT_EQ(std::memcmp(out, c.bytes, static_cast<size_t>(c.n)), 0) << c.code;
  }
  uint8_t out[6];
  // Values past 31 bits give 0.
  EXPECT_EQ(unicode_to_utf8(0x80000000u, out), 0);

  const uint8_t ucs[] = {0x41, 0x00, 0x22, 0x6B};  // "A" and U+6B22
  uint8_t text[16];
  // The input is 16-bit little-endian units; the return is the output byte count, 1 for "A" plus 3
  // for U+6B22, and the text is terminated.
  EXPECT_EQ(ucs2le_to_utf8(ucs, sizeof ucs, text, sizeof text), 4);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "A\xE6\xAC\xA2");
  EXPECT_EQ(ucs2le_to_utf8(ucs, sizeof ucs, text, 7), -1) << "short of room for the second unit";
}

}  // namespace
