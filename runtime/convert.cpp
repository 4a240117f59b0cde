// Small conversions: packed BCD, digit texts, dotted addresses, byte strings and UTF-8.
#include "runtime/convert.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/log.h"

namespace {

// Digit character of 0..35 (0-9, then A-Z).
char digit_char(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); }

// Value of a digit character: 0-9, A-Z and a-z as 10-35; other characters give 0.
unsigned digit_value(char c) {
  // Upper and lower case letters map to the same 10..35 range, so 'b' and 'B' both give 11. Any
  // other character gives 0, which a caller cannot tell apart from '0'.
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
  return 0;
}

}  // namespace

// Each nibble is taken as one decimal digit with no check that it is below 10: 0x42 gives 4*10+2 =
// 42, and 0x4F gives 4*10+15 = 55.
int BCDToInt(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

uint8_t IntToBCD(int v) {
  // The value is folded to its magnitude before the modulo. So -7 and 7 both encode as 0x07, and
  // 123 keeps 23, giving 0x23.
  unsigned u = static_cast<unsigned>(v < 0 ? -v : v) % 100;
  return static_cast<uint8_t>(((u / 10) << 4) | (u % 10));
}

// The high byte holds the hundreds pair and the low byte the units pair: 0x1234 gives 12*100+34 =
// 1234.
int BCD16ToInt(uint16_t w) { return BCDToInt(static_cast<uint8_t>(w >> 8)) * 100 + BCDToInt(w & 0xFF); }

uint16_t IntToBCD16(int v) {
  // After the modulo, u/100 and u%100 each fall in IntToBCD's 0..99. For example, 56789 keeps
  // 6789, giving 0x67 in the high byte and 0x89 in the low byte, so 0x6789.
  unsigned u = static_cast<unsigned>(v < 0 ? -v : v) % 10000;
  return static_cast<uint16_t>((IntToBCD(static_cast<int>(u / 100)) << 8) | IntToBCD(static_cast<int>(u % 100)));
}

void bcd_to_ascii(uint8_t b, char* out) {
  out[0] = digit_char(b >> 4);
  out[1] = digit_char(b & 0x0F);
}

void nibble_to_ascii(uint8_t v, char* out) { out[0] = digit_char(v & 0x0F); }

int int_to_base_str(uint32_t v, char* out, int base) {
  // The base is checked only here; out still gets its terminator, so the caller sees an empty
  // text.
  if (base < 2 || base > 36) {
    out[0] = '\0';
    return 0;
  }
  // Base 2 of a 32-bit value gives at most 32 digits, so rev never runs past its end.
  char rev[33];
  int n = 0;
  // A do-while loop, so v = 0 still yields the single digit "0". Digits come out least significant
  // first: 26 in base 16 fills rev with 'A' and then '1'.
  do {
    rev[n++] = digit_char(v % static_cast<unsigned>(base));
    v /= static_cast<unsigned>(base);
  } while (v != 0);
  // Reversing rev puts the most significant digit first, so the 26 example becomes "1A".
  for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  out[n] = '\0';
  return n;
}

void ip_to_str(const uint8_t ip[4], char* out) {
  std::snprintf(out, 16, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}

void mac_to_str(const uint8_t mac[6], char* out) {
  // 18 bytes hold six two-digit fields, five colons and the NUL.
  std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

int str_to_mac(const char* text, uint8_t mac[6]) {
  if (text == nullptr) return -1;
  // The fields collect in got and are copied out only after the whole text has passed. A failure
  // therefore leaves mac untouched.
  uint8_t got[6];
  const char* p = text;
  for (int field = 0; field < 6; ++field) {
    if (field > 0 && *p++ != ':') return -1;
    unsigned v = 0;
    const char* start = p;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
      // The mask keeps only the last two digits read, so any number of hex digits is accepted per
      // field: "1234" stores 0x34.
      v = (v << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10)) & 0xFFu;
    }
    // An empty field, such as the middle of "::", is refused.
    if (p == start) return -1;
    got[field] = static_cast<uint8_t>(v);
  }
  if (*p != '\0') return -1;  // a seventh field, or anything else behind the sixth
  std::memcpy(mac, got, 6);
  return 0;
}

int mac_is_device_addr(const uint8_t mac[6]) {
  static const uint8_t kZero[6] = {};
  // Bit 0 of the first byte is the group bit. 02:00:00:00:00:01 passes, any address whose first
  // byte is odd fails, and all zeros fails.
  return (mac[0] & 0x01) == 0 && std::memcmp(mac, kZero, 6) != 0 ? 1 : 0;
}

int mem_equal(const void* a, const void* b, uint8_t n) {
  // For n = 0 the result is "equal" without memcmp being called on either pointer.
  return n == 0 || std::memcmp(a, b, n) == 0 ? 1 : 0;
}

uint32_t str_to_int(const char* text) {
  uint32_t v = 0;
  // The caller must have checked the digits: each character adds c - '0'. For "4096" the steps are
  // 4, 40, 409, 4096.
  for (const char* p = text; *p != '\0'; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
  return v;
}

int str2ulonglong(const char* text) {
  // Accumulate in 64 bits and stop as soon as the value leaves 32 bits, so that no number
  // of digits can overflow the accumulator.
  uint64_t v = 0;
  bool digits = false;
  for (const char* p = text; *p != '\0'; ++p) {
    // Any non-digit, including a sign or a space, ends the check with -1.
    if (*p < '0' || *p > '9') {
      debug_printf("ret overflow!!!!!!!!!!!!\r\n");
      return -1;
    }
    digits = true;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // This is checked after every digit. 4294967295 passes, while 4294967296 goes past 0xFFFFFFFF
    // on its last digit and returns -1.
    if (v > 0xFFFFFFFFull) {
      debug_printf("ret overflow!!!!!!!!!!!!\r\n");
      return -1;
    }
  }
  // An empty text has no digits and is refused, not read as 0.
  if (!digits) {
    debug_printf("ret overflow!!!!!!!!!!!!\r\n");
    return -1;
  }
  // On success the value is only logged; the return value reports validity, not the number.
  debug_printf("str2ulonglong=========================%lu\r\n", static_cast<unsigned long>(v));
  return 0;
}

char* int_to_str(int v, char* out) {
  // 12 bytes hold the longest int text, "-2147483648" (11 characters), and the NUL.
  std::snprintf(out, 12, "%d", v);
  return out;
}

int str_to_ip(const char* text, uint8_t ip[4]) {
  uint8_t got[4];
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    unsigned v = 0;
    int len = 0;
    while (*p >= '0' && *p <= '9') {
      // Each part may have at most three digits: "1234.0.0.1" is refused on its fourth digit.
      if (++len > 3) return -1;
      v = v * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (len == 0) return -1;
    got[part] = static_cast<uint8_t>(v);
    // A dot must follow each of the first three parts, and only those.
    if (part < 3) {
      if (*p != '.') return -1;
      ++p;
    }
  }
  // Trailing text after the fourth part is refused. The result is copied only after everything has
  // passed, so a failure leaves ip unchanged.
  if (*p != '\0') return -1;
  std::memcpy(ip, got, 4);
  return 0;
}

void bytes_reverse(const uint8_t* in, uint8_t* out, size_t n) {
  // When in and out are the same buffer, pairs are swapped up to the middle. The copy loop below
  // would overwrite bytes it has not yet read.
  if (in == out) {
    for (size_t i = 0; i < n / 2; ++i) {
      uint8_t t = out[i];
      out[i] = out[n - 1 - i];
      out[n - 1 - i] = t;
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
}

void str_to_bytes(const char* text, uint8_t* out, int base, size_t n) {
  // Each byte comes from a digit pair: "1F" in base 16 gives 1*16+15 = 31. The loop reads exactly
  // 2n characters and does not look for a terminator.
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(digit_value(text[2 * i]) * static_cast<unsigned>(base) +
                                  digit_value(text[2 * i + 1]));
}

void decstr_to_bytes(const char* text, uint8_t* out, int base, size_t n) {
  // Characters other than '0'..'9' count as 0.
  auto dec = [](char c) { return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : 0u; };
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(dec(text[2 * i]) * static_cast<unsigned>(base) + dec(text[2 * i + 1]));
}

void bytes_to_digits(const uint8_t* in, char* out, int base, size_t n) {
  // A base outside 2..36 falls back to 16. In base 10, 42 gives (42/10)%10 = 4 and then 42%10 = 2,
  // so "42".
  unsigned b = base >= 2 && base <= 36 ? static_cast<unsigned>(base) : 16u;
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digit_char((in[i] / b) % b);
    out[2 * i + 1] = digit_char(in[i] % b);
  }
  out[2 * n] = '\0';
}

int unicode_to_utf8(uint32_t code, uint8_t* out) {
  // Code points up to 0x7F are a single byte, the same as ASCII.
  if (code <= 0x7F) {
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
  int n;
  uint8_t lead;
  // Each wider range picks the byte count and the lead marker. For example, 0x20AC falls in the
  // three-byte range with lead 0xE0.
  if (code <= 0x7FF) {
    n = 2;
    lead = 0xC0;
  } else if (code <= 0xFFFF) {
    n = 3;
    lead = 0xE0;
  } else if (code <= 0x1FFFFF) {
    n = 4;
    lead = 0xF0;
  } else if (code <= 0x3FFFFFF) {
    n = 5;
    lead = 0xF8;
  } else if (code <= 0x7FFFFFFF) {
    n = 6;
    lead = 0xFC;
  } else {
    return 0;
  }
  // Continuation bytes are filled from the end, six bits each. For 0x20AC, out[2] = 0x80|0x2C =
  // 0xAC, then out[1] = 0x80|0x02 = 0x82, leaving code = 0x02.
  for (int i = n - 1; i > 0; --i) {
    out[i] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    code >>= 6;
  }
  // The bits left over fit the lead's free bits: 0xE0|0x02 = 0xE2, which completes E2 82 AC.
  out[0] = static_cast<uint8_t>(lead | code);
  return n;
}

int ucs2le_to_utf8(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_size) {
  size_t w = 0;
  // A trailing odd byte has no partner and is skipped.
  for (size_t i = 0; i + 1 < in_len; i += 2) {
    // A 16-bit unit writes at most three bytes, so after a passing check w stays below out_size
    // and this unsigned subtraction never wraps.
    if (out_size - w < 6 + 1) return -1;  // room for the longest sequence and the NUL
    uint32_t unit = static_cast<uint32_t>(in[i]) | (static_cast<uint32_t>(in[i + 1]) << 8);
    w += static_cast<size_t>(unicode_to_utf8(unit, out + w));
  }
  // This still catches an empty input when out_size is 0, where there is no room for the NUL.
  if (w >= out_size) return -1;
  out[w] = '\0';
  return static_cast<int>(w);
}
