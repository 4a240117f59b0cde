// Senders of the family-3 call commands.
#include "net/talkback_send.h"

#include "net/talkback.h"
#include "net/udp_head.h"
#include "net/udp_resend.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// Bytes 1-2 of the call ask and of the pick-up answer: fixed marks every indoor unit expects.
constexpr uint8_t kMarkHi = 0x20;
constexpr uint8_t kMarkLo = 0x6F;
// Byte 6 of the call ask and of the pick-up answer and byte 0 of the monitor answer: a fixed
// 30 (0x1E) the indoor units expect there; the station never varies it, whatever the talk
// or monitoring time.
constexpr uint8_t kFixedByte30 = 30;

// Writes the 15-byte call-ask layout into d. The sendtime argument goes into byte 3, so a call
// with sendtime 2 yields d[3] = 2. The address passed in goes into bytes 9-14. Byte 0 and byte 5
// are always 0, and byte 8 is always 1.
void fill_call_ask(uint8_t d[kCallAskLen], uint8_t sendtime, uint8_t call_type,
                   uint8_t callee_kind, const uint8_t addr[6]) {
  d[0] = 0;
  d[1] = kMarkHi;
  d[2] = kMarkLo;
  d[3] = sendtime;
  d[4] = call_type;
  d[5] = 0;
  d[6] = kFixedByte30;
  d[7] = callee_kind;
  d[8] = 1;
  for (int i = 0; i < 6; ++i) d[9 + i] = addr[i];
}

}  // namespace

int Send_CallAsk(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint8_t sendtime,
                 uint8_t call_type, uint8_t callee_kind, const uint8_t origin[6]) {
  debug_printf("Send_CallAsk....\n");
  uint8_t d[kCallAskLen];
  // The head is addressed to addr. The data carries origin in bytes 9-14, which is the address the
  // ask speaks for rather than the destination.
  fill_call_ask(d, sendtime, call_type, callee_kind, origin);
  return udp_send_cmd(addr, ip, port, COM_CALLASK, d, sizeof d);
}

int Send_Intercept_Call_ASK(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                            const uint8_t dial_addr[6]) {
  debug_printf("Send_Intercept_Call_ASK....\n");
  uint8_t d[kCallAskLen];
  // Reuses the call-ask layout with send count 0, call type 0 and callee kind CALLEE_GUARD. The
  // dialled flat takes bytes 9-14, so the guard learns which flat was dialled.
  fill_call_ask(d, 0, 0, CALLEE_GUARD, dial_addr);
  return udp_send_cmd(addr, ip, port, COM_INTERCEPT_CALL_ASK, d, sizeof d);
}

int Send_Intercept_Stat_ASK(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                            const uint8_t dial_addr[6]) {
  debug_printf("Send_Intercept_Stat_ASK....\n");
  // Carries only the 6-byte dialled flat, with none of the fixed marks of the call ask.
  return udp_send_cmd(addr, ip, port, COM_INTERCEPT_STAT_ASK, dial_addr, 6);
}

int Send_HandUpAsk(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint8_t flag) {
  debug_printf("Send_HandUpAsk....\n");
  // Both sends are made even when the first fails. The result is 0 only when both return 0; for
  // example, a = 0 and b = -1 gives -1.
  int a = udp_send_cmd(addr, ip, port, COM_HANDUPASK, &flag, 1);
  int b = udp_send_cmd(addr, Cloud_IP, port, COM_HANDUPASK, &flag, 1);
  return a == 0 && b == 0 ? 0 : -1;
}

int Send_HandUpReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_HandUpReply....\n");
  return udp_send_cmd(addr, ip, port, COM_HANDUPREPLY, nullptr, 0);
}

int Send_HandAsk(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_HandAsk....\n");
  return udp_send_cmd(addr, ip, port, COM_HANDASK, nullptr, 0);
}

int Send_HandReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_HandReply....\n");
  return udp_send_cmd(addr, ip, port, COM_HANDREPLY, nullptr, 0);
}

int Send_Busy(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_Busy....\n");
  return udp_send_cmd(addr, ip, port, COM_BUSY, nullptr, 0);
}

int Send_PickReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_PickReply....\n");
  // Same 7 bytes as Send_Pick sends. Unlike the call ask, the marks sit at bytes 1-2 and again at
  // byte 4.
  const uint8_t d[7] = {0, kMarkHi, kMarkLo, 0, kMarkHi, 0x6E, kFixedByte30};
  return udp_send_cmd(addr, ip, port, COM_PICKREPLY, d, sizeof d);
}

int Send_CallReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint8_t flag) {
  debug_printf("Send_CallReply....\n");
  // VideoType is read at the moment of sending. In this layout the flag takes byte 0, the marks
  // take bytes 3-4 and the fixed 30 takes byte 5, which differs from the call ask's order.
  const uint8_t d[7] = {flag, 0, Local.VideoType.load(), kMarkHi, kMarkLo, kFixedByte30, 1};
  return udp_send_cmd(addr, ip, port, COM_CALLREPLY, d, sizeof d);
}

int Send_Pick(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_Pick....\n");
  const uint8_t d[7] = {0, kMarkHi, kMarkLo, 0, kMarkHi, 0x6E, kFixedByte30};
  return udp_send_cmd(addr, ip, port, COM_PICK, d, sizeof d);
}

int Send_CallTransfer(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                      const uint8_t target[6]) {
  debug_printf("Send_CallTransfer....\n");
  return udp_send_cmd(addr, ip, port, COM_CALLTRANSFER, target, 6);
}

int Send_MonitorReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_MonitorReply....\n");
  // The fixed 30 leads here, followed by two fixed 1s.
  const uint8_t d[3] = {kFixedByte30, 1, 1};
  return udp_send_cmd(addr, ip, port, COM_MONITORREPLY, d, sizeof d);
}

int Send_TimeCountReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                        uint8_t runs_left) {
  debug_printf("Send_TimeCountReply....\n");
  // One byte only. The caller hands in the runs left already cut to 8 bits.
  return udp_send_cmd(addr, ip, port, COM_TIMECOUNTREPLY, &runs_left, 1);
}

int Send_CallTransReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_CallTransReply....\n");
  return udp_send_cmd(addr, ip, port, COM_CALLTRANSREPLY, nullptr, 0);
}

int Send_Call_Record_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                         const uint8_t record[kCallRecordLen]) {
  syslog_printf("Send_Call_Record_Ask......\r\n");
  // The management centre reads the length field as the record size; without a snapshot
  // the file part is simply not carried.
  uint16_t carried = record[15] != 0 ? kCallRecordLen : kCallRecordShortLen;
  // carried bytes of the record are sent, while the head's length field still says kCallRecordLen.
  // With record[15] == 0, 16 bytes travel under a length field of 29.
  return udp_send_cmd_ex(addr, ip, port, COM_CALLRECORD_UPLOAD, record, carried,
                         kCallRecordLen);
}

int Send_HandUpAsk_Resend(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                          uint8_t flag) {
  // Any non-negative result of Creat_Resend_Udp_Pack counts as success, and a negative one gives
  // -1. Unlike Send_HandUpAsk, nothing is sent to Cloud_IP.
  return Creat_Resend_Udp_Pack(addr, ip, port, COM_HANDUPASK, 3, 5, &flag, 1) >= 0 ? 0 : -1;
}
