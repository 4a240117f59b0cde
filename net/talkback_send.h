// Senders of the family-3 call commands. Each builds its datagram with the sender pattern of
// the transport (head, then data, under the send-buffer mutex) and logs its name. Port 8300
// unless the caller says otherwise.
//
// Data layouts (bytes numbered from the first data byte):
//   COM_CALLASK 0x301, 15 bytes        [0] 0  [1-2] 20 6F  [3] earlier sends of this ask
//                                      [4] call type  [5] 0  [6] 30  [7] callee kind  [8] 1
//                                      [9-14] origin address
//   COM_INTERCEPT_CALL_ASK 0x35A, 15   as COM_CALLASK with [3] 0, [4] 0, [7] 2, [9-14] the
//                                      dialled flat
//   COM_INTERCEPT_STAT_ASK 0x358, 6    the dialled flat
//   COM_HANDUPASK 0x302, 1             0 answer expected, 1 no answer wanted
//   COM_PICKREPLY 0x383, 7             0 20 6F 0 20 6E 30
//   COM_MONITORREPLY 0x384, 3          30 1 1
//   COM_TIMECOUNTREPLY 0x357, 1        runs left
//   COM_CALLRECORD_UPLOAD 0x310        length field 29; 29 data bytes with a snapshot, else 16
//   COM_CALLREPLY 0x381, 7             [0] flag  [1] 0  [2] VideoType  [3-4] 20 6F  [5] 30  [6] 1
//   COM_PICK 0x303, 7                  as COM_PICKREPLY
//   COM_CALLTRANSFER 0x308, 6          the address code the call goes to
//   others: no data
#pragma once

#include <cstdint>

constexpr int kCallAskLen = 15;
constexpr int kCallRecordLen = 29;
constexpr int kCallRecordShortLen = 16;  // without the snapshot part

int Send_CallAsk(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint8_t sendtime,
                 uint8_t call_type, uint8_t callee_kind, const uint8_t origin[6]);
int Send_Intercept_Call_ASK(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                            const uint8_t dial_addr[6]);
int Send_Intercept_Stat_ASK(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                            const uint8_t dial_addr[6]);
// Sends the ask to ip and a copy to Cloud_IP.
int Send_HandUpAsk(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint8_t flag);
int Send_HandUpReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_HandAsk(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_HandReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_Busy(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_PickReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_MonitorReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_TimeCountReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                        uint8_t runs_left);
int Send_CallTransReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_Call_Record_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                         const uint8_t record[kCallRecordLen]);
// Senders the station keeps for peers that ask for them; no call of the station's own sends
// these.
int Send_CallReply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint8_t flag);
int Send_Pick(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_CallTransfer(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                      const uint8_t target[6]);
// A COM_HANDUPASK {flag} through the resend table: 3 sends, 5 ticks apart, no copy to the
// cloud address.
int Send_HandUpAsk_Resend(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                          uint8_t flag);
