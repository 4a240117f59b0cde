// Requests to call control: other threads post a `TALKBACK_MSG_T` to the talkback queue
// (System V key 3300) with `talkback_snd_msg`, and `TalkbackMsg_Thread_Fun` carries it out.
//
// A request (TALKBACK_MSG_T), byte-packed:
//   offset size
//   0      1    kind (MSG_ below)
//   1      1    total length, these two bytes included
//   2      n    payload (total length - 2 bytes)
//
// Message types of the queue: 1 carry out at once; 2 a request that waits for a network
// answer: carried out one at a time in arrival order, each with its own repeat timer; 3 the
// running type-2 request has ended (internal, payload {0, 2}).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/talkback.h"

enum : uint8_t {
  MSG_CALLOUT = 1,                 // 8: callee address (6)
  MSG_HANDUP = 2,                  // 2
  MSG_SET_ROOMNUMBER = 3,          // 8: new own address (6)
  MSG_PASSWD_UNLOCK = 4,           // 14: flat address (6), six password digits 0-9
  MSG_CARD_UNLOCK = 5,             // 42: card event record (40)
  MSG_CARD_ADD = 6,                // 42
  MSG_CARD_DELETE = 7,             // 42
  MSG_CARD_REGISTER_RESULT = 8,    // 52: card type, count, one result per card
  MSG_CARD_DELETE_RESULT = 9,      // 52: card type, count, results
  MSG_CARD_DELETE_ALL_RESULT = 11,  // 52: card type, result
  MSG_CARD_CHECK_RESULT = 12,      // 52: the 14-byte answer record
  MSG_CALL_RECORD = 13,            // 31: the call record (29)
  MSG_HANDUP_AND_CALL = 14,        // 8: address to call (6)
  MSG_CARD_COUNT_RESULT = 15,      // 52: card type, count (2, low byte first)
};

// Message types of talkback_snd_msg.
enum : uint32_t {
  TALKBACK_NOW = 1,
  TALKBACK_QUEUED = 2,
  TALKBACK_NEXT = 3,
};

// A queued (type 2) request is kept in a node of at most this many bytes.
constexpr int kTalkbackQueuedMax = 52;

// One request. Every kind fits the 52 bytes a queued request may have; only `len` bytes of
// it travel on the queue.
struct TALKBACK_MSG_T {
  uint8_t kind;
  uint8_t len;  // total length, kind and length included
  uint8_t payload[kTalkbackQueuedMax - 2];
};
static_assert(sizeof(TALKBACK_MSG_T) == kTalkbackQueuedMax);
static_assert(offsetof(TALKBACK_MSG_T, payload) == 2);

// A request of this kind carrying n payload bytes (n at most 50; the rest is zero).
TALKBACK_MSG_T talkback_msg_make(uint8_t kind, const void* payload = nullptr, size_t n = 0);

// Offsets in the 40-byte card event record carried by the card requests (numbers in host
// order unless said).
enum : int {
  CARD_INFO_NUMBER = 0,    // 4, most significant byte first
  CARD_INFO_TYPE = 4,      // u32
  CARD_INFO_LIFT = 16,     // u8 lift flag
  CARD_INFO_FLOORS = 17,   // 9-byte floor bitmap
  CARD_INFO_RESULT = 36,   // i32: 1 granted, 0 refused
  CARD_INFO_SIZE = 40,
};

// Posts the request's `len` bytes (a TALKBACK_MSG_T, or bytes laid out as one). 0, or -1
// when the request cannot be posted ("talkback_snd_msg allocate erro\r\n" when no buffer can
// be had). Any thread; the caller keeps its copy.
int talkback_snd_msg(uint32_t type, const void* request);
// Ends the running type-2 request and lets the next one start. A call while nothing runs
// changes nothing.
void talkback_msg_done();
// Answer of the management centre to a card report of this kind (MSG_CARD_UNLOCK, _ADD or
// _DELETE): ends the running request when it is one; 0, or -1 when none such runs.
int talkback_msg_answer(uint8_t kind);
// COM_CALLRECORD_UPLOAD_REPLY (command receive thread).
void talkback_call_record_answer(const uint8_t src_addr[6], const uint8_t src_ip[4],
                                 uint8_t call_id);

int talkback_msg_queue_init();
void* TalkbackMsg_Thread_Fun(void*);
// Carries out one request of len bytes (at most sizeof(TALKBACK_MSG_T) are read).
int talkback_msg_deal(const TALKBACK_MSG_T* request, int len);

// Repeat timers.
void T_Set_RoomNumber();
void T_Send_PasswdUnlock();
void T_Send_Card_Unlock();
void T_Send_Card_Add();
void T_Send_Card_Delete();
void T_Send_Call_Record();

// 0 idle, 1 a type-2 request runs, 3 a call record is being sent.
extern std::atomic<uint8_t> talkback_msg_stat;
// 1 while a resident-password ask waits for its answer.
extern std::atomic<uint32_t> passwd_unlock_pending;
// The answer to the resident-password ask arrived: 1 when one was pending (its repeat timer
// is then gone and nothing is pending any more), 0 when the answer comes too late.
int passwd_unlock_take();
// The flat whose indoor units were asked (address code): 0, or -1 when no ask is pending.
int passwd_unlock_flat(uint8_t flat[6]);

// Address probe of MSG_SET_ROOMNUMBER: the IPv4 being probed, and the ping answer flag the
// management family sets when a device answers from it.
extern CALL_IPV4_T new_room_ip;
extern std::atomic<uint8_t> ping_answered;
// Station-address screens and call control: 0 screen open, 1 new address posted, 2 the
// address is in use.
extern std::atomic<uint32_t> setting_flag;

// Tests and program end: TalkbackMsg_Thread_Fun returns; then the queue is removed and the
// waiting requests freed.
void talkback_msg_stop();
void talkback_msg_queue_shutdown();
// Carries out, on the calling thread, every message queued right now (tests that run no
// talkback thread). Returns the number of messages handled.
int talkback_msg_run_pending();
// Requests waiting in the list (the running one included).
uint32_t talkback_msg_waiting();
