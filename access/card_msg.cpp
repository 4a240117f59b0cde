/*
 * Runs the card worker. Card_Msg_Thread_Fun creates the queue and serves it with handle, which
 * copies each type-1 message into a CARD_MSG_T and passes it to card_msg_deal. From there each
 * request is a registration, a deletion, a deletion of a whole type, a count or a single check.
 * The handlers work on card.db through card objects and answer as talkback messages via
 * report_card or card_register_result_post. The queue pointer and its send and receive objects are
 * shared by card_snd_msg, card_msg_stop, card_msg_shutdown and card_msg_run_pending under
 * g_queue_mutex, and card_snd_msg fails until card_msg_init has run. Once sent, a request's data
 * buffer is freed by card_msg_deal, card_register_per_card or card_msg_shutdown.
 */
#include "access/card_msg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "access/access_ops.h"
#include "access/card_table.h"
#include "runtime/addr_code.h"
#include "net/talkback_msg.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"

namespace {

// A queue message of this type makes handle return false instead of handling a request.
constexpr uint32_t kCardMsgStop = 99;  // internal: the thread returns
constexpr int kTalkbackLong = 52;     // padded answers
// A record answer is 42 bytes: two header bytes plus the 40-byte event record.
constexpr int kTalkbackRecord = 2 + static_cast<int>(kCardInfoSize);
constexpr int kBoxTitle = 12;
constexpr int kRegisterTries = 10;  // the older registration's inserts, in all

std::mutex g_queue_mutex;  // the queue and the send object
qv_msg_q* card_msg_q = nullptr;
qv_msg* card_send_obj = nullptr;
qv_msg* card_recv_obj = nullptr;

// Only the first byte of the sender address is compared.
bool from_guard(const CARD_MSG_T* req) {
  return req->sender_addr[0] == DEV_GUARDUNIT || req->sender_addr[0] == DEV_GUARD;
}

void popup(int text, int ticks, int style) {
  const ACCESS_OPS_T* ops = access_ops();
  if (ops && ops->messagebox_popup)
    ops->messagebox_popup(kBoxTitle, text, ticks, style);
  else
    debug_printf("card_msg: no message box %d\r\n", text);
}

// Used only for debug lines; a number without a name gives null.
const char* event_name(int event) {
  switch (event) {
    case 13: return "CARD_REGISTER_SUCCESS";
    case 14: return "CARD_EXIST_USER";
    case 15: return "CARD_EXIST_PATROL";
    case 16: return "CARD_REGISTER_ERROR_1";
    case 17: return "CARD_REGISTER_ERROR_2";
    case 18: return "CARD_REGISTER_ERROR_3";
    case 19: return "CARD_DELETE_SUCCESS";
    case 20: return "CARD_EXIST_PATROL";
    case 21: return "CARD_DELETE_ERROR_1";
    case 22: return "CARD_DELETE_ERROR_2";
    case 23: return "CARD_DELETE_ERROR_3";
    case 24: return "CARD_DELETE_ALL_SUCCESS";
    case 28: return "CARD_CHECK_SUCCESS_REPORT";
    case 29: return "CARD_CHECK_FAIL_REPORT";
    default: return nullptr;
  }
}

// ---- register ---------------------------------------------------------------------------

// The authority a register record asks for: AUTH text (19 characters and the NUL) and floor.
void register_auth(const uint8_t* rec, uint8_t lift, char fresh[kAuthLen + 1], int* floor) {
  // Without lift authority the AUTH text is nineteen '0' characters and the floor is kFloorNone.
  std::memset(fresh, '0', kAuthLen);
  fresh[kAuthLen] = 0;
  *floor = kFloorNone;
  if (lift == 1) {
    // The record is a CARD_AUTH_REC_T: the number, then the floors.
    CARD_AUTH_REC_T auth;
    std::memcpy(&auth, rec, sizeof auth);
    const uint8_t* bitmap = auth.floors;
    fresh[0] = '1';
    auth_encode(bitmap, fresh + 1);
    // FloorToNum derives the floor number from the same bitmap that went into the AUTH text.
    FloorToNum(bitmap, floor);
  }
}

// A stored card against the authority asked for: the result when it already holds it, else 0
// (the stored card is to be updated).
int8_t register_same(const CARD_T* card, uint8_t lift, const char fresh[kAuthLen + 1]) {
  // With lift 1, only the 18 floor characters are compared, so a stored card with the same floors
  // already counts as holding them whatever its lift flag. With lift 0, the whole stored text must
  // equal nineteen '0' characters and its terminator.
  bool same = lift == 1 ? std::memcmp(card->table.auth + 1, fresh + 1, 18) == 0
                        : std::strncmp(card->table.auth, fresh, kAuthLen + 1) == 0;
  if (!same) return 0;
  // A stored visitor card that already holds the authority answers CARD_EXIST_USER.
  return card->table.type == CARD_TYPE_PATROL ? CARD_EXIST_PATROL : CARD_EXIST_USER;
}

// Expects an open connection inside the caller's transaction. card_reset wipes the previous record
// first, so each record starts as a fresh row of the request's type.
int8_t register_one(CARD_T* card, const uint8_t* rec, uint8_t type, uint8_t lift,
                    int64_t* stored) {
  uint32_t number = card_number_get(rec);
  debug_printf("card>>>>>%u\r\n", number);
  card_reset(card, number, type, 0, kFloorNone, 0);
  int sel = card_select(card);
  // The count was taken once on this connection; the request's own inserts add to it, so
  // one request cannot take the table past its limit.
  if (*stored > kCardMax - 1) return CARD_REGISTER_ERROR_3;
  if (sel != 0) {
    debug_printf("SELECT ERROR!!!1\r\n");
    return CARD_REGISTER_SELECT_ERROR;
  }
  char fresh[kAuthLen + 1];
  int floor;
  register_auth(rec, lift, fresh, &floor);
  // A card not yet stored is inserted with the asked-for authority and floor and counted in
  // stored. A stored card is updated unless register_same finds it already holds that authority.
  if (!card->has_result) {
    std::memcpy(card->table.auth, fresh, sizeof fresh);
    card->table.floor = floor;
    if (card_insert(card) != 0) return CARD_REGISTER_ERROR_1;
    ++*stored;
    return CARD_REGISTER_SUCCESS;
  }
  if (int8_t r = register_same(card, lift, fresh)) return r;
  std::memcpy(card->table.auth, fresh, sizeof fresh);
  card->table.floor = floor;
  if (card_update(card) != 0) return CARD_REGISTER_ERROR_1;
  return CARD_REGISTER_SUCCESS;
}

// The records of a register request that can be handled: those that arrived, at most as many
// as the result message reports. -1 when the data is too short to be a request.
int register_count(const CARD_MSG_T* req, int* rec_size) {
  // Data layout: byte 2 is the card type, byte 3 the lift flag and byte 4 the announced count.
  // Records start at byte 5 and are 13 bytes each with lift 1 (CARD_AUTH_REC_T), 4 bytes
  // otherwise.
  const uint8_t* d = req->data;
  if (d == nullptr || req->data_len < 5) {
    syslog_printf("card register: %u bytes of data, 5 needed, dropped\r\n", req->data_len);
    return -1;
  }
  *rec_size = d[3] == 1 ? static_cast<int>(kCardAuthRecSize) : 4;
  int count = d[4];
  // For example, 31 bytes with lift 1 hold (31-5)/13 = 2 whole records, so an announced 3 is cut
  // to 2. A trailing partial record is ignored.
  const int arrived = static_cast<int>((req->data_len - 5) / static_cast<uint32_t>(*rec_size));
  if (count > arrived) {
    syslog_printf("card register: %d cards announced, %d arrived\r\n", count, arrived);
    count = arrived;
  }
  // The cap keeps the results array and the answer message within kCardRegisterMax entries.
  if (count > kCardRegisterMax) {
    syslog_printf("card register: %d cards, the first %d handled\r\n", count, kCardRegisterMax);
    count = kCardRegisterMax;
  }
  return count;
}

// Handles every record in one transaction on one connection, then answers once with one result per
// record.
void deal_register(const CARD_MSG_T* req) {
  int rec_size = 0;
  const int count = register_count(req, &rec_size);
  if (count < 0) return;
  const uint8_t* d = req->data;
  const uint8_t type = d[2];
  const uint8_t lift = d[3];
  // The announced count, not the handled one, decides whether the message box appears.
  if (d[4] > 1) popup(186, 50, 6);
  CARD_T* card = card_new(0, type, 0, kFloorNone, 0);
  if (card == nullptr) return;
  // If the file cannot be opened, nothing is answered.
  if (card->db->open(card->db, CARD_DB_PATH) != 0) {
    debug_printf("return...\r\n");
    card_delete(card);
    return;
  }
  int8_t results[kCardRegisterMax] = {};
  debug_printf("db->exec(db,BEGIN,(void*)NULL)\r\n");
  // The write lock is taken first: a transaction that read first could not wait for a card
  // copy's merge (SQLite refuses the upgrade at once), and every card would fail.
  const bool begun = card->db->exec(card->db, "BEGIN IMMEDIATE", nullptr) == 0;
  bool ok = begun;
  debug_printf("card_lift_flag = %d \r\n", lift);
  int64_t stored = 0;
  // The row count is read once, inside the write lock, and register_one adds its own inserts to
  // it. A failing BEGIN or count marks every record CARD_REGISTER_SELECT_ERROR.
  if (ok && db_query_int(card->db, "SELECT count(*) FROM card", {}, &stored) != 0) ok = false;
  bool handled = false;
  // A lift flag other than 0 or 1 handles no record: the results stay 0, yet the answer still
  // reports count entries.
  if (lift == 0 || lift == 1) {
    debug_printf("card_number = %d \r\n", count);
    for (int i = 0; i < count; ++i) {
      if (ok)
        results[i] = register_one(card, d + 5 + i * rec_size, type, lift, &stored);
      else
        results[i] = CARD_REGISTER_SELECT_ERROR;
      handled = true;
    }
  }
  // The answers go out only once the cards are stored: a COMMIT that fails turns every
  // written card into a failure.
  bool committed = ok && card->db->exec(card->db, "COMMIT", nullptr) == 0;
  if (!committed) {
    if (begun) card->db->exec(card->db, "ROLLBACK", nullptr);
    for (int i = 0; i < count; ++i)
      if (results[i] == CARD_REGISTER_SUCCESS) results[i] = CARD_REGISTER_ERROR_1;
  }
  card->db->close(card->db);
  card_register_result_post(32, type, static_cast<uint8_t>(count), results);
  // A guard device's registration is passed on to the management centre, for the last card.
  if (handled && committed && from_guard(req)) {
    CARD_INFO_T info;
    card_to_info(&info, &card->table);
    report_card(CARD_ADD_NOTIFY, &info);
  }
  card_delete(card);
}

// The older registration: no transaction, a fresh card object and its own connection for
// every card, each insert tried up to ten times. A card whose every try failed answers
// CARD_REGISTER_ERROR_1, as the worker does: nothing is reported stored that is not.
void deal_register_per_card(const CARD_MSG_T* req) {
  int rec_size = 0;
  const int count = register_count(req, &rec_size);
  if (count < 0) return;
  const uint8_t* d = req->data;
  const uint8_t type = d[2];
  const uint8_t lift = d[3];
  int8_t results[kCardRegisterMax] = {};
  debug_printf("card_lift_flag = %d \r\n", lift);
  if (lift == 0 || lift == 1) {
    debug_printf("card_number = %d \r\n", count);
    for (int i = 0; i < count; ++i) {
      const uint8_t* rec = d + 5 + i * rec_size;
      const uint32_t number = card_number_get(rec);
      debug_printf("card>>>>>%u\r\n", number);
      CARD_T* card = card_new(number, type, 0, kFloorNone, 0);
      if (card == nullptr) {
        results[i] = CARD_REGISTER_SELECT_ERROR;
        continue;
      }
      const int sel = card->select(card, CARD_DB_PATH);
      // The whole table is counted again for every card, over its own connection. A failed count,
      // which comes back negative, is treated like a failed select.
      const int stored = card_count_by_type(CARD_TYPE_ALL);
      char fresh[kAuthLen + 1];
      int floor;
      register_auth(rec, lift, fresh, &floor);
      if (stored > kCardMax - 1) {
        results[i] = CARD_REGISTER_ERROR_3;
      } else if (sel != 0 || stored < 0) {
        debug_printf("SELECT ERROR!!!1\r\n");
        results[i] = CARD_REGISTER_SELECT_ERROR;
      } else if (!card->has_result) {
        std::memcpy(card->table.auth, fresh, sizeof fresh);
        card->table.floor = floor;
        int tries = 0;
        // Ten failures leave tries at 10 after the tenth insert, and the loop ends. Success on the
        // third try leaves tries at 2, still below ten, so the card is answered as a success.
        while (card->insert(card, CARD_DB_PATH) != 0 && ++tries < kRegisterTries)
          debug_printf("card insert failed, try %d\r\n", tries + 1);
        results[i] = tries < kRegisterTries ? CARD_REGISTER_SUCCESS : CARD_REGISTER_ERROR_1;
      } else if (int8_t same = register_same(card, lift, fresh)) {
        results[i] = same;
      } else {
        std::memcpy(card->table.auth, fresh, sizeof fresh);
        card->table.floor = floor;
        results[i] = card->update(card, CARD_DB_PATH) == 0 ? CARD_REGISTER_SUCCESS
                                                           : CARD_REGISTER_ERROR_1;
      }
      card_delete(card);
    }
  }
  // Unlike deal_register, a guard device's registration is not passed on to the centre here.
  card_register_result_post(32, type, static_cast<uint8_t>(count), results);
}

// ---- delete -------------------------------------------------------------------------------

void deal_delete(const CARD_MSG_T* req) {
  // Byte 2 is the type asked to delete; bytes 4..7 are the card number, most significant first.
  if (req->data == nullptr || req->data_len < 8) {
    syslog_printf("card delete: %u bytes of data, 8 needed, dropped\r\n", req->data_len);
    return;
  }
  const uint8_t want = req->data[2];
  const uint32_t number = card_number_get(req->data + 4);
  debug_printf("int_card_id(u):%u\r\n", number);
  CARD_T* card = card_new(number, 0, 0, kFloorNone, 0);
  if (card == nullptr) return;
  // The select's return value is ignored; only has_result decides, so a failed lookup counts as a
  // card not stored.
  card->select(card, CARD_DB_PATH);
  CARD_INFO_T info;
  card_to_info(&info, &card->table);
  const uint32_t stored = card->table.type;
  // Reports success and, for a user card asked by a guard device, also a delete notice to the
  // centre. A failed remove reports CARD_DELETE_ERROR_1.
  auto do_remove = [&](bool notify_centre) {
    if (stored == CARD_TYPE_USER || stored == CARD_TYPE_PATROL)
      debug_printf("CARD_TYPE_PATROL card  exists, now can remove it...\r\n");
    if (card->remove(card, CARD_DB_PATH) == 0) {
      report_card(CARD_DELETE_SUCCESS, &info);
      if (notify_centre && from_guard(req)) report_card(CARD_DELETE_NOTIFY, &info);
    } else {
      report_card(CARD_DELETE_ERROR_1, &info);
    }
  };
  // A card not stored is refused with type 0. A stored user or patrol card is removed only when
  // its own type was asked. It is refused when the other of those two types was asked, and gets no
  // answer for any other type. A stored card of any other type is removed only when type 0 was
  // asked.
  if (!card->has_result) {
    info.type = 0;
    report_card(CARD_DELETE_REFUSED, &info);
  } else if (stored == CARD_TYPE_USER || stored == CARD_TYPE_PATROL) {
    if (want == stored) {
      do_remove(stored == CARD_TYPE_USER);
    } else if (want == CARD_TYPE_USER || want == CARD_TYPE_PATROL) {
      info.type = want;
      report_card(CARD_DELETE_REFUSED, &info);
    }
  } else if (want == 0) {
    do_remove(false);
  }
  card_delete(card);
}

// ---- the others -----------------------------------------------------------------------------

void deal_delete_all(const CARD_MSG_T* req) {
  // The type comes from req->type, not from the data, and nothing is answered when the deletion
  // fails.
  if (delete_all_type_card(req->type) != 0) {
    debug_printf("delete erorr!\r\n");
    return;
  }
  debug_printf("delete_all_type_card(%d) success!\r\n", req->type);
  CARD_INFO_T info{};
  info.type = req->type;
  report_card(CARD_DELETE_ALL_SUCCESS, &info);
  // Only a guard device's request is passed on to the management centre, through
  // Send_DeleteAllCard, at a fixed address.
  if (from_guard(req)) {
    static const uint8_t kManageAddr[6] = {DEV_MANAGE, 0, 0, 0, 0, 0};
    static const uint8_t kManageIP[4] = {10, 0, 0, 1};
    const ACCESS_OPS_T* ops = access_ops();
    if (ops && ops->Send_DeleteAllCard)
      ops->Send_DeleteAllCard(kManageAddr, kManageIP, 8300, req->type);
    else
      debug_printf("card_msg: no Send_DeleteAllCard\r\n");
  }
}

void deal_count(const CARD_MSG_T* req) {
  int n = card_count_by_type(req->type);
  if (n < 0) {
    syslog_printf("card count: card.db unusable, no answer\r\n");
    return;
  }
  // The count goes low byte first: 300 cards give 0x2C, then 0x01.
  const uint8_t count[3] = {req->type, static_cast<uint8_t>(n & 0xFF),
                            static_cast<uint8_t>((n >> 8) & 0xFF)};
  TALKBACK_MSG_T msg = talkback_msg_make(MSG_CARD_COUNT_RESULT, count, sizeof count);
  // Set after talkback_msg_make, so the answer goes out at the padded long length.
  msg.len = kTalkbackLong;
  talkback_snd_msg(TALKBACK_NOW, &msg);
}

void deal_check(const CARD_MSG_T* req) {
  const uint32_t number = card_number_get(req->card_number);
  CARD_TABLE_T rec;
  CARD_INFO_T info;
  // A card not stored is answered with only its number, and the type byte is 0.
  if (card_validate(number, &rec) == 0) {
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.number, req->card_number, 4);
    report_card(CARD_CHECK_FAIL_REPORT, &info);
    return;
  }
  card_to_info(&info, &rec);
  report_card(CARD_CHECK_SUCCESS_REPORT, &info);
}

bool handle(qv_msg* msg) {
  if (msg->type == kCardMsgStop) return false;
  // Only messages of type 1 carrying a whole CARD_MSG_T are handled. Any other message, the stop
  // message excepted, is dropped and the function still returns true.
  if (msg->type == 1 && msg->buf != nullptr && msg->length >= sizeof(CARD_MSG_T)) {
    CARD_MSG_T req;
    std::memcpy(&req, msg->buf, sizeof req);
    card_msg_deal(&req);
  }
  return true;
}

}  // namespace

// Copies a request's data and gives null for empty input. The copy is released with
// card_msg_data_free, which the worker calls after handling.
uint8_t* card_msg_data_dup(const void* data, uint32_t len) {
  if (data == nullptr || len == 0) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(len));
  if (p != nullptr) std::memcpy(p, data, len);
  return p;
}

void card_msg_data_free(uint8_t* data) { std::free(data); }

// A second call, with the queue already made, returns 0. On any failure everything made here is
// undone and the globals stay null.
int card_msg_init() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (card_msg_q != nullptr) return 0;
  qv_msg_q* q = qv_msg_q_new(kCardMsgKey);
  if (q == nullptr) return -1;
  int rc = q->create(q);
  if (rc != 0) {
    debug_printf("card_msg_q->create FAIL(%d)\r\n", rc);
    qv_msg_q_delete(q);
    return -1;
  }
  card_send_obj = qv_msg_init(1, nullptr, 0);
  card_recv_obj = qv_msg_init(1, nullptr, 0);
  if (card_send_obj == nullptr || card_recv_obj == nullptr) {
    debug_printf("card_msg: no message object\r\n");
    if (card_send_obj) qv_msg_delete(card_send_obj);
    if (card_recv_obj) qv_msg_delete(card_recv_obj);
    card_send_obj = card_recv_obj = nullptr;
    q->destroy(q);
    qv_msg_q_delete(q);
    return -1;
  }
  card_msg_q = q;
  return 0;
}

// The request is copied into the shared send object's buffer, with its length field set to
// sizeof(CARD_MSG_T). Only the data pointer travels, not the bytes it points to, so that buffer
// must stay allocated until the worker frees it.
int card_snd_msg(uint32_t type, const CARD_MSG_T* request) {
  if (request == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (card_msg_q == nullptr || card_send_obj == nullptr) {
    debug_printf("card_snd_msg: no queue\r\n");
    return -1;
  }
  void* buf = card_send_obj->alloc_buf(card_send_obj, sizeof(CARD_MSG_T));
  if (buf == nullptr) {
    debug_printf("card_snd_msg allocate erro\r\n");
    return -1;
  }
  CARD_MSG_T copy = *request;
  copy.length = sizeof(CARD_MSG_T);
  std::memcpy(buf, &copy, sizeof copy);
  card_send_obj->type = type;
  if (card_msg_q->send(card_msg_q, card_send_obj) != 0) {
    card_send_obj->free_buf(card_send_obj);
    syslog_printf("card_snd_msg: send failed, command %d lost\r\n", request->cmd);
    return -1;
  }
  return 0;
}

void* Card_Msg_Thread_Fun(void*) {
  debug_printf("Card_Msg_Thread_Fun Runing ...\r\n");
  // Without its queue the worker could never register, delete or answer a card again while
  // the station looks alive: the program ends so that the launcher starts it afresh.
  if (card_msg_init() != 0) {
    syslog_printf("card_msg: no queue, exit\r\n");
    system_exit(1);
  }
  thread_info_add_self("card_msg");
  qv_msg_q* q;
  qv_msg* in;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    // Both pointers are read once under the lock. The serve loop then runs without the lock, so
    // senders are not held up while a request is being handled.
    q = card_msg_q;
    in = card_recv_obj;
  }
  if (qv_msg_q_serve(q, in, handle) != 0) {
    syslog_printf("card_msg: card_msg_q is gone, exit\r\n");
    system_exit(1);
  }
  return nullptr;
}

// Frees the request's data in every case, an unknown command included, so the caller must not free
// it again.
int card_msg_deal(const CARD_MSG_T* req) {
  debug_printf("card_msg->cmd:%02d\r\n", req->cmd);
  int rc = 0;
  switch (req->cmd) {
    case CARD_MSG_REGISTER: deal_register(req); break;
    case CARD_MSG_DELETE: deal_delete(req); break;
    case CARD_MSG_DELETE_ALL: deal_delete_all(req); break;
    case CARD_MSG_COUNT: deal_count(req); break;
    case CARD_MSG_CHECK: deal_check(req); break;
    default:
      debug_printf("unknow card_message\r\n");
      rc = -1;
      break;
  }
  card_msg_data_free(req->data);
  return rc;
}

// Every answer starts padded to 52 bytes. Record answers shrink to 42 and go through the queued
// talkback path. Result answers keep 52 bytes and are sent at once: the card type, a 1, then the
// event's own result byte.
int report_card(int event, CARD_INFO_T* info) {
  // The answers are padded with zeros to 52 bytes; a card record is 42.
  TALKBACK_MSG_T msg{};
  msg.len = kTalkbackLong;
  auto record = [&](uint8_t kind) {
    // info->result must already be set, since it travels inside the encoded record.
    card_info_encode(*info, msg.payload);
    msg.kind = kind;
    msg.len = kTalkbackRecord;
    return talkback_snd_msg(TALKBACK_QUEUED, &msg);
  };
  auto result = [&](uint8_t kind, int8_t r) {
    debug_printf("%s\r\n", event_name(event));
    msg.kind = kind;
    msg.payload[0] = static_cast<uint8_t>(info->type);
    msg.payload[1] = 1;
    msg.payload[2] = static_cast<uint8_t>(r);
    return talkback_snd_msg(TALKBACK_NOW, &msg);
  };
  switch (event) {
    // Writes the result flag into the caller's record: 1 for granted, 0 for refused.
    case CARD_UNLOCK_GRANTED:
      info->result = 1;
      return record(MSG_CARD_UNLOCK);
    case 8:
    case CARD_UNLOCK_DENIED:
      info->result = 0;
      return record(MSG_CARD_UNLOCK);
    case CARD_ADD_NOTIFY: return record(MSG_CARD_ADD);
    case CARD_DELETE_NOTIFY: return record(MSG_CARD_DELETE);
    case 13: return result(MSG_CARD_REGISTER_RESULT, 1);
    case 14: return result(MSG_CARD_REGISTER_RESULT, 2);
    case 15: return result(MSG_CARD_REGISTER_RESULT, 3);
    case 16: return result(MSG_CARD_REGISTER_RESULT, 10);
    case 17: return result(MSG_CARD_REGISTER_RESULT, -15);
    case 18: return result(MSG_CARD_REGISTER_RESULT, -14);
    case 19: return result(MSG_CARD_DELETE_RESULT, 1);
    case 20: return result(MSG_CARD_DELETE_RESULT, 2);
    case 21: return result(MSG_CARD_DELETE_RESULT, 10);
    case 22: return result(MSG_CARD_DELETE_RESULT, -15);
    case 23: return result(MSG_CARD_DELETE_RESULT, -14);
    case CARD_DELETE_ALL_SUCCESS:
      debug_printf("%s\r\n", event_name(event));
      msg.kind = MSG_CARD_DELETE_ALL_RESULT;
      msg.payload[0] = static_cast<uint8_t>(info->type);
      msg.payload[1] = 1;
      return talkback_snd_msg(TALKBACK_NOW, &msg);
    case CARD_CHECK_SUCCESS_REPORT: {
      debug_printf("%s\r\n", event_name(event));
      msg.kind = MSG_CARD_CHECK_RESULT;
      msg.payload[0] = static_cast<uint8_t>(info->type);
      std::memcpy(msg.payload + 1, info->number, 4);
      debug_printf("card_info->floor --------------------> %d\r\n", info->floor);
      // NumToFloor converts the floor into the bytes after the type and the card number.
      NumToFloor(info->floor, msg.payload + 5);
      debug_printf("floor_int --------------------> %d\r\n", info->floor);
      return talkback_snd_msg(TALKBACK_NOW, &msg);
    }
    case CARD_CHECK_FAIL_REPORT:
      debug_printf("%s\r\n", event_name(event));
      msg.kind = MSG_CARD_CHECK_RESULT;
      msg.payload[0] = 0;
      std::memcpy(msg.payload + 1, info->number, 4);
      return talkback_snd_msg(TALKBACK_NOW, &msg);
    // An unknown event sends nothing and returns -1.
    default:
      debug_printf("error report card...\r\n");
      console_color(1, 0);
      debug_printf("\r\n>Repord card:0x%x\r\n", event);
      console_color(0, 0);
      return -1;
  }
}

// As with card_msg_deal, the request's data is freed here after handling.
int card_register_per_card(const CARD_MSG_T* request) {
  if (request == nullptr || request->cmd != CARD_MSG_REGISTER) return -1;
  deal_register_per_card(request);
  card_msg_data_free(request->data);
  return 0;
}

int card_register_result_post(int magic, uint8_t card_type, uint8_t count,
                              const int8_t* results) {
  // Any magic other than 32 sends nothing.
  if (magic != 32) return -1;
  TALKBACK_MSG_T msg{};
  msg.kind = MSG_CARD_REGISTER_RESULT;
  msg.len = kTalkbackLong;
  msg.payload[0] = card_type;
  msg.payload[1] = count;
  // At most kCardRegisterMax results are copied, although the count byte carries the full count
  // passed in.
  const int n = count < kCardRegisterMax ? count : kCardRegisterMax;
  for (int i = 0; i < n; ++i) msg.payload[2 + i] = static_cast<uint8_t>(results[i]);
  return talkback_snd_msg(TALKBACK_NOW, &msg);
}

// Does nothing before card_msg_init. The stop message makes handle return false once the worker
// takes it from the queue.
void card_msg_stop() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (card_msg_q == nullptr) return;
  qv_msg* stop = qv_msg_init(0, nullptr, 0);
  if (stop == nullptr) return;
  stop->type = kCardMsgStop;
  card_msg_q->send(card_msg_q, stop);
  qv_msg_delete(stop);
}

// Pending requests are drained without waiting and their data is freed, since no worker will
// handle them. Then the queue and both message objects are released and the globals nulled, so a
// later card_msg_init starts afresh.
void card_msg_shutdown() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (card_msg_q != nullptr) {
    qv_msg* m = qv_msg_init(0, nullptr, 0);
    while (m != nullptr && qv_msg_q_recv_nowait(card_msg_q, m) > 0) {
      if (m->type == 1 && m->buf != nullptr && m->length >= sizeof(CARD_MSG_T)) {
        CARD_MSG_T req;
        std::memcpy(&req, m->buf, sizeof req);
        card_msg_data_free(req.data);
      }
      m->free_buf(m);
    }
    if (m != nullptr) qv_msg_delete(m);
    card_msg_q->destroy(card_msg_q);
    qv_msg_q_delete(card_msg_q);
    card_msg_q = nullptr;
  }
  if (card_send_obj != nullptr) qv_msg_delete(card_send_obj);
  if (card_recv_obj != nullptr) qv_msg_delete(card_recv_obj);
  card_send_obj = card_recv_obj = nullptr;
}

int card_msg_run_pending() {
  qv_msg_q* q;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    q = card_msg_q;
  }
  // Handles whatever is queued on the calling thread through handle. The queue pointer is read
  // under the lock, and the handling runs without it.
  return qv_msg_q_drain(q, [](qv_msg* m) { handle(m); });
}
