// Small conversions shared by the address codes, the protocols and the screens: packed BCD,
// digit texts, dotted addresses, byte strings and UTF-8. All are reentrant and allocate
// nothing; output buffers are sized by the caller as noted.
#pragma once

#include <cstddef>
#include <cstdint>

// Packed BCD byte (two decimal digits, high digit in the high nibble) to 0..99.
int BCDToInt(uint8_t b);
// 0..99 to one packed BCD byte (other values: the last two decimal digits).
uint8_t IntToBCD(int v);
// Four packed BCD digits to 0..9999.
int BCD16ToInt(uint16_t w);
// 0..9999 to four packed BCD digits (other values: the last four decimal digits).
uint16_t IntToBCD16(int v);

// The two digits of a BCD byte as two characters (out: 2 bytes, not terminated).
void bcd_to_ascii(uint8_t b, char* out);
// The low four bits as one digit character (0-9, then A-F).
void nibble_to_ascii(uint8_t v, char* out);

// v as digit text in base 2..36, NUL-terminated (out: 33 bytes cover any base); returns the
// number of digits. Other bases write "" and return 0.
int int_to_base_str(uint32_t v, char* out, int base);

// Dotted decimal text of four bytes (out: 16 bytes).
void ip_to_str(const uint8_t ip[4], char* out);
// "xx:xx:xx:xx:xx:xx" of six bytes, lower-case hex (out: 18 bytes).
void mac_to_str(const uint8_t mac[6], char* out);
// A MAC text to six bytes: exactly six fields of hexadecimal digits separated by ":", each
// field's low byte kept. 0, or -1 (mac unchanged) for any other text.
int str_to_mac(const char* text, uint8_t mac[6]);
// 1 when mac can be an interface's own address: unicast (the group bit of its first byte
// clear) and not all zero; else 0. Every MAC a rig or a tool sets passes this one check
// before it reaches the MCU, which keeps whatever it is given.
int mac_is_device_addr(const uint8_t mac[6]);

// 1 when the first n bytes of a and b are equal (also for n = 0), else 0.
int mem_equal(const void* a, const void* b, uint8_t n);

// Unsigned decimal text to a number; no sign and no check of the characters (callers pass
// digits they already checked). Wraps modulo 2^32.
uint32_t str_to_int(const char* text);

// 0 when the decimal text is a number that fits in 32 bits, -1 otherwise (typed card
// numbers are checked with it).
int str2ulonglong(const char* text);

// "%d" of v into out (12 bytes), returns out.
char* int_to_str(int v, char* out);

// Dotted decimal text to four bytes; each part is read as decimal and stored as one byte.
// 0, or -1 (ip unchanged) when the text does not have four parts of one to three digits.
int str_to_ip(const char* text, uint8_t ip[4]);

// out = in with its n bytes in reverse order (in and out may be the same buffer).
void bytes_reverse(const uint8_t* in, uint8_t* out, size_t n);

// n bytes from 2n digit characters (0-9, A-Z and a-z as 10-35): first × base + second.
void str_to_bytes(const char* text, uint8_t* out, int base, size_t n);
// The same for decimal digit characters only.
void decstr_to_bytes(const char* text, uint8_t* out, int base, size_t n);
// Each of n bytes as two digit characters in the base (high digit first), then a NUL
// (out: 2n + 1 bytes).
void bytes_to_digits(const uint8_t* in, char* out, int base, size_t n);

// One code point to 1-6 UTF-8 bytes (out: 6 bytes); the count, 0 above 0x7FFFFFFF.
int unicode_to_utf8(uint32_t code, uint8_t* out);
// 16-bit little-endian units to UTF-8, NUL-terminated. The number of bytes written (without
// the NUL), or -1 when the output runs short (fewer than 6 bytes of room left for a unit).
int ucs2le_to_utf8(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_size);
