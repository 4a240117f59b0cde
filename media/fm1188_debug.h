// The voice processor's tuning port: UDP 1188, where an audio engineer's PC tool identifies
// the station, reads and writes single registers, replaces the whole register set and
// reloads the processor, dumps the register cache, or reboots the station.
//
// FM_DEBUG_PKT_T, requests and replies:
//   offset  size  field
//   0       10    tag "FM_DEBUG*" and its zero byte
//   10      1     code (FMD_*)
//   11      2     total length of the datagram, little-endian
//   13      n     data
//
//   code  request data                                   reply (code, length, data)
//   0     -                                              1, 14 + text: own address code as
//                                                        text and its zero byte
//   2     -                                              3, 13; then the station reboots
//   4     13-14 register (BE), 15 tag byte               5, 18: register LE, value LE, tag
//   6     13-14 register, 15-16 value (BE)               7, 18: register LE, value LE, 1 when
//                                                        the value read back equals it
//   8     13 count, 14.. count x {register, value} LE    9, 14: data byte 1 (before the reload)
//   10    -                                              11, 534: cache count, 130 x {reg, val}
//
// Replies go to the sender's address, port 1188. Requests come only from the building
// network (10.0.0.0/8); the ones that change the station (reboot, write, load) are taken only
// when sent to the station's own address, so one broadcast cannot reprogram or reboot every
// station of the building.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kFmDebugPort = 1188;
constexpr size_t kFmDebugHeadLen = 13;
constexpr size_t kFmDebugTagLen = 10;
constexpr size_t kFmDebugTagCheck = 9;  // "FM_DEBUG*"
constexpr size_t kFmDebugRecvMax = 1500;
constexpr size_t kFmDebugDumpLen = 534;

constexpr size_t FMD_OFF_TAG = 0;
constexpr size_t FMD_OFF_CODE = 10;
constexpr size_t FMD_OFF_LEN = 11;
constexpr size_t FMD_OFF_DATA = 13;

// One request or reply; the largest, the register dump, fills it. Bytes only, so it has the
// wire's layout as it stands.
struct FM_DEBUG_PKT_T {
  char tag[kFmDebugTagLen];
  uint8_t code;
  uint8_t len[2];  // total length of the datagram, little-endian
  uint8_t data[kFmDebugDumpLen - kFmDebugHeadLen];
};
static_assert(sizeof(FM_DEBUG_PKT_T) == kFmDebugDumpLen);
static_assert(offsetof(FM_DEBUG_PKT_T, code) == FMD_OFF_CODE &&
              offsetof(FM_DEBUG_PKT_T, len) == FMD_OFF_LEN &&
              offsetof(FM_DEBUG_PKT_T, data) == FMD_OFF_DATA);

constexpr uint8_t FMD_IDENTIFY = 0;
constexpr uint8_t FMD_IDENTIFY_REPLY = 1;
constexpr uint8_t FMD_REBOOT = 2;
constexpr uint8_t FMD_REBOOT_REPLY = 3;
constexpr uint8_t FMD_READ_REG = 4;
constexpr uint8_t FMD_READ_REG_REPLY = 5;
constexpr uint8_t FMD_WRITE_REG = 6;
constexpr uint8_t FMD_WRITE_REG_REPLY = 7;
constexpr uint8_t FMD_LOAD_REGS = 8;
constexpr uint8_t FMD_LOAD_REGS_REPLY = 9;
constexpr uint8_t FMD_DUMP_REGS = 10;
constexpr uint8_t FMD_DUMP_REGS_REPLY = 11;

// Start-up: empties the register cache, opens the socket and starts FM1188_Debug_Thread.
// 0, or -1 when the thread cannot be started (start-up goes on either way).
int fm1188_debug_init();
// A UDP socket on INADDR_ANY:port with SO_BROADCAST; -1 on failure.
int creat_udp_socket(uint16_t port);
void* FM1188_Debug_Thread(void*);
// One datagram of len bytes from src_ip, sent to dst_ip (the address it was sent to: the
// station's own, or a broadcast).
void FM1188_Debug_Port_Deal(const uint8_t* dgram, size_t len, const uint8_t src_ip[4],
                            const uint8_t dst_ip[4]);

// Reply builders: each fills the reply buffer under the tuning mutex and queues it to ip:1188.
void fm1188_debug_reply_id(const uint8_t ip[4]);
void fm1188_debug_reply_ack(const uint8_t ip[4]);
void fm1188_debug_reply_read(const uint8_t ip[4], uint16_t reg, uint16_t value, uint8_t tag);
void fm1188_debug_reply_write(const uint8_t ip[4], uint16_t reg, uint16_t value, uint8_t same);
void fm1188_debug_reply_status(const uint8_t ip[4]);
void fm1188_debug_send_regs(const uint8_t ip[4]);

// Tests: ends the thread and closes the socket.
void fm1188_debug_shutdown();
// Datagrams refused by the sender rules since start.
unsigned long fm1188_debug_refused();
