// The card request worker: the management centre's and guard devices' card commands
// (register, delete, delete all, count, check), posted by the door and card family to the
// queue card_msg_q (System V key 3500) and executed one at a time against "card.db" by the
// thread "card_msg". Answers and card notices go to call control's talkback queue.
#pragma once

#include <cstdint>

#include "access/card.h"

enum : uint8_t {
  CARD_MSG_REGISTER = 3,     // data: register data (0x402)
  CARD_MSG_DELETE = 5,       // data: delete data (0x403)
  CARD_MSG_DELETE_ALL = 7,   // type
  CARD_MSG_COUNT = 9,        // type (CARD_TYPE_ALL: all)
  CARD_MSG_CHECK = 13,       // card_number
};

// A request, in-process (it never leaves the station): only the message's address travels
// through the kernel queue.
//
// Register data:                        Delete data:
//   0  2  sequence number                 0  2  sequence number
//   2  1  card type                       2  1  card type
//   3  1  card_lift_flag (1: 13-byte      3  1  count (not read)
//         records, 0: 4-byte numbers)     4  4  card number, most significant first
//   4  1  count of records                      (further numbers are not handled)
//   5  .  records
struct CARD_MSG_T {
  uint8_t cmd;
  uint8_t length;            // sizeof(CARD_MSG_T)
  uint8_t unused[2];
  uint8_t* data;             // commands 3, 5: from card_msg_data_dup, freed by the worker
  uint32_t data_len;         // bytes of data that arrived
  uint8_t type;              // commands 7, 9
  uint8_t card_number[4];    // command 13, most significant byte first
  uint8_t sender_addr[6];    // the device that sent the command (address code)
  uint8_t sender_ip[4];
};
static_assert(sizeof(CARD_MSG_T) < 256);

// Register results (one byte per card; negative ones as their 8-bit two's complement).
enum : int8_t {
  CARD_REGISTER_SUCCESS = 1,
  CARD_EXIST_USER = 2,
  CARD_EXIST_PATROL = 3,
  CARD_REGISTER_ERROR_1 = 10,   // the write or its COMMIT failed
  CARD_REGISTER_ERROR_3 = -14,  // table full
  CARD_REGISTER_SELECT_ERROR = -95,
};
// The result message has room for this many results; a request's further cards are not
// handled.
constexpr int kCardRegisterMax = 48;

// report_card events.
enum : int {
  CARD_UNLOCK_GRANTED = 5,
  CARD_ADD_NOTIFY = 6,
  CARD_DELETE_NOTIFY = 7,
  CARD_UNLOCK_DENIED = 9,  // 8 as well
  CARD_REPORT_REGISTER_SUCCESS = 13,
  CARD_REPORT_EXIST_USER = 14,
  CARD_REPORT_EXIST_PATROL = 15,
  CARD_REGISTER_ERROR_1_REPORT = 16,
  CARD_REGISTER_ERROR_2 = 17,
  CARD_REGISTER_ERROR_3_REPORT = 18,
  CARD_DELETE_SUCCESS = 19,
  CARD_DELETE_REFUSED = 20,
  CARD_DELETE_ERROR_1 = 21,
  CARD_DELETE_ERROR_2 = 22,
  CARD_DELETE_ERROR_3 = 23,
  CARD_DELETE_ALL_SUCCESS = 24,
  CARD_CHECK_SUCCESS_REPORT = 28,
  CARD_CHECK_FAIL_REPORT = 29,
};

// A heap copy of a command's data for CARD_MSG_T.data (NULL for none or no memory).
uint8_t* card_msg_data_dup(const void* data, uint32_t len);
void card_msg_data_free(uint8_t* data);

// Creates the queue (removing a stale one) and the two message objects. 0 or -1.
int card_msg_init();
// Posts a copy of the request without waiting. 0, or -1 ("card_snd_msg allocate erro\r\n"
// or no queue): the caller still owns the request's data then.
int card_snd_msg(uint32_t type, const CARD_MSG_T* request);
// Thread "card_msg": creates the queue and handles requests in arrival order.
void* Card_Msg_Thread_Fun(void*);
// Executes one request and frees its data. 0, or -1 for an unknown command.
int card_msg_deal(const CARD_MSG_T* request);
// Posts the talkback message of a card event (the record's result flag is set for unlock
// reports). The result of talkback_snd_msg, or -1 for an unknown event.
int report_card(int event, CARD_INFO_T* info);
// The older registration of a register request (no path of the station calls it): no
// transaction, a card object and a connection of its own per card, each insert tried up to
// ten times; the same results and result message as the worker. Frees the request's data.
// 0, or -1 for a request that is not a registration.
int card_register_per_card(const CARD_MSG_T* request);
// Register results: {8, 52, type, count, results}; nothing unless magic is 32.
int card_register_result_post(int magic, uint8_t card_type, uint8_t count,
                              const int8_t* results);

// Tests and program end: the thread returns; the queue is removed and waiting requests freed.
void card_msg_stop();
void card_msg_shutdown();
// Tests without the thread: handles every request queued now, on the calling thread.
int card_msg_run_pending();
