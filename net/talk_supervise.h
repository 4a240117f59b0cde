// Supervision of a call: the intercept query to the guard devices and the intercept call,
// the heartbeat, hold, resume, turn, transfers and the call record.
//
// Unless said otherwise the caller holds the call-state mutex.
//
// Call record (29 data bytes of COM_CALLRECORD_UPLOAD; multi-byte numbers little-endian):
//   offset size contents
//   0      1    call id
//   1      6    own address code
//   7      6    callee address code
//   13     1    picked up × 16 + door opened
//   14     1    seconds talked
//   15     1    snapshot flag
//   16     4    file id of the snapshot upload      } only when the snapshot flag is set
//   20     4    snapshot size                        }
//   24     2    picture height, 480                  }
//   26     2    picture width, 640                   }
//   28     1    1024-byte packets of the snapshot    }
#pragma once

#include <cstdint>

// Asks the guard unit and the guard station whether they intercept calls to the flat.
void Check_Intercept_Start(const uint8_t flat[6]);
// Calls a guard device (kind 0x12 or '1') instead of the flat: 1; other kinds place no
// call: 0 (the caller decides what follows).
int Build_Intercept_Call(const uint8_t guard[6]);
// Transfer found by short code (short-code worker's thread; takes the call-state mutex
// itself). Accepted only while a call rings and only from one of its listed peers.
void Call_Transfer_Direct(const uint8_t origin[6], const uint8_t callee[6],
                          const uint8_t origin_ip[4], int port);
// Posts the record to the talkback thread (message type 2).
void upload_call_record(const uint8_t record[29]);
// Builds the record of the current call (bytes 16-28 only with a snapshot).
void call_record_build(uint8_t record[29]);

// Heartbeat.
void Hand_Timers_Start();
void Hand_Timers_Stop();
// Audio from the peer proves it alive (audio receive thread, no call-state mutex).
void Hand_Reset();
void Hand_Ask_Deal(const uint8_t* pack, const uint8_t src_ip[4]);
void Hand_Reply_Deal();
// Missed heartbeat answers so far.
int hand_miss_count();

// Procedures of the state handlers.
void Intercept_Reply_Deal(const uint8_t* pack);
void Call_Suspend_Deal();
void Call_Remove_Deal();
void Call_Turn_Ask_Deal(const uint8_t* pack, const uint8_t src_ip[4]);
void Call_Transfer_Deal(const uint8_t* pack, const uint8_t src_ip[4], bool shortcode);

// Timer callbacks.
void T_Send_HandAsk();
void T_HandTimeOut();
void T_Check_Intercept();
void T_Send_Intercept_Call();

// Back to start (tests).
void talk_supervise_reset();
