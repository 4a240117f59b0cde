// The 42-byte command head that begins every intercom datagram, the system prefix
// `PublicHead`, and the sender pattern that builds a command in `UDP_SendBuff`.
//
// Wire layout of `_ComonDataHead` (multi-byte numbers little-endian, except the command,
// which is sent as family byte then code byte):
//
//   offset size field
//   0      10   public head   `PublicHead`, the system prefix
//   10     6    destination   device address code of the addressee; FF x6 = every device
//   16     6    source        the station's own address code
//   22     8    challenge     `Boot_Challenge`
//   30     8    response      `Boot_Response`
//   38     1    family        command family (high byte of the 16-bit command)
//   39     1    code          command in the family; answers have bit 7 set
//   40     2    data length   number of data bytes behind the head, little-endian
//   42     n    data          command payload
//
// A datagram carries at most 2048 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

constexpr size_t kUdpDatagramMax = 2048;  // whole datagram, head included
constexpr size_t kPublicHeadLen = 10;
constexpr size_t kAddrLen = 6;  // device address code
constexpr size_t kBootCodeLen = 8;

enum : size_t {
  HEAD_OFF_PUBLIC = 0,
  HEAD_OFF_DEST = 10,
  HEAD_OFF_SRC = 16,
  HEAD_OFF_CHALLENGE = 22,
  HEAD_OFF_RESPONSE = 30,
  HEAD_OFF_FAMILY = 38,
  HEAD_OFF_CODE = 39,
  HEAD_OFF_LEN = 40,
  HEAD_LEN = 42,  // first data byte
};
constexpr size_t kUdpDataMax = kUdpDatagramMax - HEAD_LEN;

// The head as the program holds it after decoding (never copied raw onto the wire; the
// encoder writes each field at its offset).
struct _ComonDataHead {
  uint8_t public_head[kPublicHeadLen];
  uint8_t dest_addr[kAddrLen];
  uint8_t src_addr[kAddrLen];
  uint8_t challenge[kBootCodeLen];
  uint8_t response[kBootCodeLen];
  uint8_t family;
  uint8_t code;
  uint16_t data_len;
};
static_assert(sizeof(_ComonDataHead) == HEAD_LEN, "the head record is 42 bytes");

// The broadcast destination: every device.
extern const uint8_t kAddrEveryDevice[kAddrLen];

// Built-in system prefix, used when the customisation file names none (or a bad one):
// "KAVKAV" and four bytes 0xA5.
extern const uint8_t kPublicHeadDefault[kPublicHeadLen];

// The system prefix in force; set by UDP_Init (udp_public_head_load) before any thread
// sends or receives, read-only afterwards.
extern uint8_t PublicHead[kPublicHeadLen];

// A 16-bit command: family in the high byte, code in the low byte (0x0301).
constexpr uint16_t udp_cmd(uint8_t family, uint8_t code) {
  return static_cast<uint16_t>(family << 8 | code);
}

// Writes the 42 head bytes into out (at least HEAD_LEN bytes).
void ComonHead_Encode(uint8_t* out, const _ComonDataHead& head);
// Reads the head of a datagram; 0, or -1 when fewer than HEAD_LEN bytes arrived.
int ComonHead_Decode(std::span<const uint8_t> dgram, _ComonDataHead* head);

// 20 hexadecimal digits (two per byte, first digit most significant) to 10 bytes;
// 0, or -1 (out untouched) when the text is anything else.
int udp_public_head_parse(const char* text, uint8_t out[kPublicHeadLen]);

// Sets `PublicHead` from section "UDP_Init", key "PublicHead" of the customisation file,
// else the built-in prefix; a value that is not 20 hexadecimal digits is logged and ignored.
void udp_public_head_load(const char* customisation_file);

// ---- sender pattern -------------------------------------------------------------------
// `UDP_SendBuff` is the one scratch buffer in which every sender assembles head and data;
// its mutex is held from the first byte written until the push returns, so heads of
// different threads never mix.
extern uint8_t UDP_SendBuff[kUdpDatagramMax];
extern std::mutex UDP_SendBuff_mutex;

// The sender pattern in one call: under the `UDP_SendBuff` mutex writes the head (own
// address, boot challenge and response from the configuration, `PublicHead`), the
// destination, the command and `field_len` as the data length, copies `data_len` data bytes
// behind it and pushes 42 + data_len bytes to the command ring. field_len normally equals
// data_len; the call record sends a length field that names more than it carries.
// 0, or -1 when the data does not fit or the ring refused the datagram.
int udp_send_cmd_ex(const uint8_t dest_addr[kAddrLen], const uint8_t ipv4[4], uint16_t port,
                    uint16_t cmd, const void* data, uint16_t data_len, uint16_t field_len);
inline int udp_send_cmd(const uint8_t dest_addr[kAddrLen], const uint8_t ipv4[4],
                        uint16_t port, uint16_t cmd, const void* data, uint16_t data_len) {
  return udp_send_cmd_ex(dest_addr, ipv4, port, cmd, data, data_len, data_len);
}

// The generic sender of a command without data.
void Send_UdpCommon(uint16_t code, const uint8_t dest_addr[kAddrLen], const uint8_t ipv4[4],
                    uint16_t port);

constexpr uint16_t kUdpCmdPort = 8300;
