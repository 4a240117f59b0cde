// Command head encoding, the system prefix and the sender pattern.
#include "net/udp_head.h"

#include <cstring>

#include "net/udp_ring.h"
#include "runtime/ini.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

// FF in all six bytes addresses every device.
const uint8_t kAddrEveryDevice[kAddrLen] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kPublicHeadDefault[kPublicHeadLen] = {'K', 'A', 'V', 'K', 'A', 'V',
                                                    0xA5, 0xA5, 0xA5, 0xA5};
// Starts equal to the built-in prefix, so the bytes are already valid before udp_public_head_load
// runs.
uint8_t PublicHead[kPublicHeadLen] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};

uint8_t UDP_SendBuff[kUdpDatagramMax];
std::mutex UDP_SendBuff_mutex;

// Writes each field at its wire offset, so the host's byte order does not reach the wire. Example:
// data_len 300 (0x012C) gives byte 40 = 0x2C and byte 41 = 0x01.
void ComonHead_Encode(uint8_t* out, const _ComonDataHead& head) {
  std::memcpy(out + HEAD_OFF_PUBLIC, head.public_head, kPublicHeadLen);
  std::memcpy(out + HEAD_OFF_DEST, head.dest_addr, kAddrLen);
  std::memcpy(out + HEAD_OFF_SRC, head.src_addr, kAddrLen);
  std::memcpy(out + HEAD_OFF_CHALLENGE, head.challenge, kBootCodeLen);
  std::memcpy(out + HEAD_OFF_RESPONSE, head.response, kBootCodeLen);
  out[HEAD_OFF_FAMILY] = head.family;
  out[HEAD_OFF_CODE] = head.code;
  out[HEAD_OFF_LEN] = static_cast<uint8_t>(head.data_len & 0xFF);
  out[HEAD_OFF_LEN + 1] = static_cast<uint8_t>(head.data_len >> 8);
}

// Checks only that the 42 head bytes arrived; data_len is copied as sent and not compared with
// dgram.size().
int ComonHead_Decode(std::span<const uint8_t> dgram, _ComonDataHead* head) {
  if (dgram.size() < HEAD_LEN) return -1;
  const uint8_t* in = dgram.data();
  std::memcpy(head->public_head, in + HEAD_OFF_PUBLIC, kPublicHeadLen);
  std::memcpy(head->dest_addr, in + HEAD_OFF_DEST, kAddrLen);
  std::memcpy(head->src_addr, in + HEAD_OFF_SRC, kAddrLen);
  std::memcpy(head->challenge, in + HEAD_OFF_CHALLENGE, kBootCodeLen);
  std::memcpy(head->response, in + HEAD_OFF_RESPONSE, kBootCodeLen);
  head->family = in[HEAD_OFF_FAMILY];
  head->code = in[HEAD_OFF_CODE];
  head->data_len = static_cast<uint16_t>(in[HEAD_OFF_LEN] | in[HEAD_OFF_LEN + 1] << 8);
  return 0;
}

namespace {

// Accepts digits of both cases; -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Bytes go to a local buffer first, so out stays untouched when a later digit is bad. Example:
// "0A" gives hi 0, lo 10, byte 0x0A. Only exactly 20 characters are accepted.
int udp_public_head_parse(const char* text, uint8_t out[kPublicHeadLen]) {
  if (text == nullptr || std::strlen(text) != 2 * kPublicHeadLen) return -1;
  uint8_t bytes[kPublicHeadLen];
  for (size_t i = 0; i < kPublicHeadLen; ++i) {
    int hi = hex_digit(text[2 * i]);
    int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out, bytes, kPublicHeadLen);
  return 0;
}

void udp_public_head_load(const char* customisation_file) {
  char value[kIniValueSize] = {};
  // Reset first, so a file without the key leaves the built-in prefix and not an older value.
  std::memcpy(PublicHead, kPublicHeadDefault, kPublicHeadLen);
  if (ini_get_value(customisation_file, "UDP_Init", "PublicHead", value) == 0 &&
      udp_public_head_parse(value, PublicHead) != 0) {
    // A prefix the whole building network must share: a typo here would cut the station
    // off, so the built-in prefix is kept and the fault is left in the log.
    syslog_printf("PublicHead in %s is not 20 hexadecimal digits, built-in prefix used\r\n",
                  customisation_file);
  }
  dump_hex("PublicHead :", PublicHead, 0, kPublicHeadLen);
}

int udp_send_cmd_ex(const uint8_t dest_addr[kAddrLen], const uint8_t ipv4[4], uint16_t port,
                    uint16_t cmd, const void* data, uint16_t data_len, uint16_t field_len) {
  // Fits at most 2048 - 42 = 2006 data bytes. Null data is allowed only when data_len is 0.
  if (data_len > kUdpDataMax || (data_len > 0 && data == nullptr)) {
    syslog_printf("send cmd 0x%04x: %u data bytes do not fit a datagram\r\n", cmd, data_len);
    return -1;
  }
  _ComonDataHead head;
  std::memcpy(head.public_head, PublicHead, kPublicHeadLen);
  std::memcpy(head.dest_addr, dest_addr, kAddrLen);
  {
    // The address screens may change the own address meanwhile; copy it whole.
    auto cfg = localcfg_lock();
    std::memcpy(head.src_addr, LocalCfg.Self_Addr.data(), kAddrLen);
  }
  // Challenge and response are read without a lock.
  std::memcpy(head.challenge, Local.Boot_Challenge.data(), kBootCodeLen);
  std::memcpy(head.response, Local.Boot_Response.data(), kBootCodeLen);
  head.family = static_cast<uint8_t>(cmd >> 8);
  head.code = static_cast<uint8_t>(cmd & 0xFF);
  // field_len goes into the head unchecked, while only data_len bytes follow it.
  head.data_len = field_len;

  // Held from encoding through ComSend_Push, so no other sender can overwrite the buffer before it
  // is pushed.
  std::lock_guard<std::mutex> lock(UDP_SendBuff_mutex);
  ComonHead_Encode(UDP_SendBuff, head);
  if (data_len > 0) std::memcpy(UDP_SendBuff + HEAD_LEN, data, data_len);
  return ComSend_Push(ipv4, port, UDP_SendBuff, static_cast<uint16_t>(HEAD_LEN + data_len));
}

// The result of udp_send_cmd is dropped: a refused datagram goes unreported.
void Send_UdpCommon(uint16_t code, const uint8_t dest_addr[kAddrLen], const uint8_t ipv4[4],
                    uint16_t port) {
  debug_printf("send UDP common....\n");
  udp_send_cmd(dest_addr, ipv4, port, code, nullptr, 0);
}
