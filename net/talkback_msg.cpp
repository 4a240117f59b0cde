// The talkback queue, its thread and the requests it carries out.
#include "net/talkback_msg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "runtime/addr_code.h"
#include "net/call_ops.h"
#include "net/talk_supervise.h"
#include "net/talkback_priv.h"
#include "net/talkback_send.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_list.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"

std::atomic<uint8_t> talkback_msg_stat{0};
std::atomic<uint32_t> passwd_unlock_pending{0};
CALL_IPV4_T new_room_ip;
std::atomic<uint8_t> ping_answered{0};
std::atomic<uint32_t> setting_flag{0};

namespace {

// Asks the queue's loop to return (tests, program end); never a request.
constexpr uint32_t kTalkbackStop = 0x7fff0002;

constexpr uint8_t kStatIdle = 0;
constexpr uint8_t kStatRunning = 1;
constexpr uint8_t kStatCallRecord = 3;

// The management centre as the card reports address it: the first send to 10.0.0.1, the
// repeats to 10.0.0.8.
const uint8_t kReportAddr[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kReportFirstIp[4] = {10, 0, 0, 1};
const uint8_t kReportRepeatIp[4] = {10, 0, 0, 8};

struct TALKBACK_NODE_T {
  TALKBACK_NODE_T* prev;
  TALKBACK_NODE_T* next;
  TALKBACK_MSG_T req;  // its first req.len bytes are the request
};

qv_msg_q* talkback_msg_q = nullptr;
qv_msg* talkback_send_obj = nullptr;
qv_msg* talkback_recv_obj = nullptr;
qv_list* talkback_msg_list = nullptr;
std::mutex g_queue_mutex;  // the send object, from buffer to send

// The running type-2 request: its repeat timer, its kind and the call record being sent.
// Taken by the talkback thread, the timer thread and the answer handlers on the receive
// thread; held while a report is sent (then the send-buffer mutex), never while the
// call-state mutex is taken.
std::mutex g_run_mutex;
CALL_TIMER_T talkback_msg_timer;
uint8_t g_running_kind = 0;
uint8_t call_record_copy[kCallRecordLen];

// The resident-password ask: the request and its repeat timer.
std::mutex g_passwd_mutex;
uint8_t passwd_unlock_req[14];
CALL_TIMER_T passwd_unlock_timer;

// Copy of the request at the head of the list; its length, or 0 when the list is empty.
int head_request(TALKBACK_MSG_T* out) {
  if (talkback_msg_list == nullptr) return 0;
  std::lock_guard<std::mutex> lock(talkback_msg_list->mutex);
  auto* head = reinterpret_cast<TALKBACK_NODE_T*>(talkback_msg_list->head);
  if (head == nullptr) return 0;
  *out = head->req;
  return head->req.len;
}

// The running request ends (caller holds g_run_mutex): its timer goes, the head node is
// freed and the executor is idle. True when a request was running, so that the caller posts
// the "next" message once the lock is released.
bool end_running_locked() {
  if (talkback_msg_stat.load() == kStatIdle) return false;
  call_timer_destroy(talkback_msg_timer);
  g_running_kind = 0;
  if (talkback_msg_list != nullptr) {
    void* head;
    {
      std::lock_guard<std::mutex> lock(talkback_msg_list->mutex);
      head = talkback_msg_list->head;
    }
    if (head != nullptr) {
      talkback_msg_list->remove(talkback_msg_list, head);
      std::free(head);
    }
  }
  talkback_msg_stat = kStatIdle;
  return true;
}

void post_next() {
  const TALKBACK_MSG_T next = talkback_msg_make(0);
  talkback_snd_msg(TALKBACK_NEXT, &next);
}

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

const CALL_EXT_OPS_T* ext_or_log(const char* what) {
  const CALL_EXT_OPS_T* ext = call_ext_ops();
  if (ext == nullptr) debug_printf("%s: not available\n", what);
  return ext;
}

// ---- card reports --------------------------------------------------------------------------

uint8_t unlock_report_byte(const uint8_t* info) {
  uint32_t type = read_u32(info + CARD_INFO_TYPE);
  uint32_t result = read_u32(info + CARD_INFO_RESULT);
  return static_cast<uint8_t>((type & 15) | (result & 15) * 16);
}

void send_card_unlock(const uint8_t* info, const uint8_t ip[4]) {
  const CALL_EXT_OPS_T* ext = ext_or_log("Send_UnlockUpLoad");
  if (ext && ext->Send_UnlockUpLoad)
    ext->Send_UnlockUpLoad(kReportAddr, ip, kUdpCmdPort, unlock_report_byte(info),
                           info + CARD_INFO_NUMBER);
}

void send_card_add(const uint8_t* info, const uint8_t ip[4]) {
  uint8_t record[4 + 9];
  uint8_t lift = info[CARD_INFO_LIFT];
  std::memcpy(record, info + CARD_INFO_NUMBER, 4);
  int len = 4;
  if (lift) {
    std::memcpy(record + 4, info + CARD_INFO_FLOORS, 9);
    len = 13;
  }
  const CALL_EXT_OPS_T* ext = ext_or_log("Send_RegistraCard");
  if (ext && ext->Send_RegistraCard)
    ext->Send_RegistraCard(kReportAddr, ip, kUdpCmdPort,
                           static_cast<uint8_t>(read_u32(info + CARD_INFO_TYPE)), lift, 1,
                           record, len);
}

void send_card_delete(const uint8_t* info, const uint8_t ip[4]) {
  const CALL_EXT_OPS_T* ext = ext_or_log("Send_DeleteCard");
  if (ext && ext->Send_DeleteCard)
    ext->Send_DeleteCard(kReportAddr, ip, kUdpCmdPort,
                         static_cast<uint8_t>(read_u32(info + CARD_INFO_TYPE)), 1,
                         info + CARD_INFO_NUMBER);
}

void send_call_record(const uint8_t record[kCallRecordLen]) {
  uint8_t addr[6], ip[4];
  {
    auto cfg = localcfg_lock();
    std::memcpy(addr, LocalCfg.Manage_Addr.data(), 6);
    std::memcpy(ip, LocalCfg.Manage_IP.data(), 4);
  }
  Send_Call_Record_Ask(addr, ip, kUdpCmdPort, record);
}

// One run of a card report's repeat timer: intervals for the runs after the first and the
// second (a change takes effect from the next run).
void card_repeat(void (*send)(const uint8_t*, const uint8_t*), uint32_t after_first,
                 uint32_t after_second) {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(g_run_mutex);
    int left = call_timer_fired(talkback_msg_timer);
    if (left < 0) return;
    if (left > 0) {
      TALKBACK_MSG_T req;
      if (head_request(&req) >= 2 + CARD_INFO_SIZE) send(req.payload, kReportRepeatIp);
      Set_TimerInterval(talkback_msg_timer.id, left == 2 ? after_first : after_second);
      return;
    }
    ended = end_running_locked();
  }
  if (ended) post_next();
}

// 0, or -1 when no repeat timer could be had: the report has gone out once and nothing would
// ever end it, so the caller ends the request at once rather than leave every later request
// of the list waiting behind it.
int start_repeat(void (*callback)(), uint32_t first_interval) {
  if (call_timer_start(talkback_msg_timer, first_interval, callback, 3) == 0) return 0;
  syslog_printf("talkback request: no free timer, sent once without repeats\r\n");
  return -1;
}

// ---- the other requests --------------------------------------------------------------------

// States in which a call is on the screens: placed by the station (asking, ringing, talking,
// on hold) or answered by a watching unit that talks back.
bool call_shown(uint16_t state) {
  switch (state) {
    case STA_CHECK_INTERCEPT:
    case STA_WAITCALLREPLY:
    case STA_WAITPICKASK:
    case STA_CALLING:
    case STA_SUSPEND:
    case STA_MONITORCALL:
      return true;
    default:
      return false;
  }
}

void deal_callout(const uint8_t* addr) {
  auto lock = call_state_lock();
  dump_hex("CALLOUT: addr=", addr, 0, 6);
  uint16_t state = call_state();
  if (state == STA_WAITHANDUPREPLY) {
    // The visitor dials again while the last call's hang-up answers are still awaited: that
    // call is over anyway.
    call_timer_destroy(Talk_AskTimer);
    Remote_RemoveAll();
    call_set_state(STA_NORMALSTANDBY);
  } else if (state != STA_NORMALSTANDBY) {
    syslog_printf("CALLOUT refused: call state %d\r\n", state);
    // The screen that asked has switched to the calling window already. While a call of the
    // station is shown that window shows it; otherwise (the test model, an indoor unit
    // watching the camera) nothing was sent, and the visitor is told so and sees the idle
    // screen instead of a call that is not there.
    if (!call_shown(state)) callui_msgbox(CALL_BOX_NO_ANSWER, CALL_WIN_HOME);
    return;
  }
  if (addr[0] == DEV_GUARDUNIT || addr[0] == DEV_GUARD) {
    if (Build_NewCall(addr, 0, nullptr) == 0) call_refused_go_idle();
  } else {
    Check_Intercept_Start(addr);
  }
}

void deal_set_roomnumber(const uint8_t* addr) {
  auto lock = call_state_lock();
  dump_hex("set roomnumber:", addr, 0, 6);
  uint8_t ip[4];
  if (AddrToIP(addr, ip) != 1) {
    syslog_printf("set roomnumber: no address for this code\r\n");
    return;
  }
  new_room_ip.set(ip);
  dump_hex("set room ip:", ip, 1, 4);
  Talk_RetryCount = 1;
  ping_answered = 0;
  uint8_t bcast[4];
  {
    auto cfg = localcfg_lock();
    std::memcpy(bcast, LocalCfg.Broadcast_IP.data(), 4);
  }
  const CALL_EXT_OPS_T* ext = ext_or_log("Send_Ping_Ask");
  if (ext && ext->Send_Ping_Ask) ext->Send_Ping_Ask(addr, bcast, kUdpCmdPort);
  if (call_timer_start(Talk_AskTimer, 5, T_Set_RoomNumber, 3) != 0) {
    // Without the probe's timer the address could be neither checked nor adopted, and the
    // address screen would wait for ever: the station keeps its address and says so.
    syslog_printf("set roomnumber: no free timer, address kept\r\n");
    callui_msgbox(CALL_BOX_NOT_SAVED, CALL_WIN_DEVICE_PROPERTY);
  }
}

void send_passwd_ask() {
  // Caller holds g_passwd_mutex.
  const uint8_t* flat = passwd_unlock_req + 2;
  uint8_t group[4];
  if (AddrToGroupIP(3, flat, 0, group) != 0) return;
  uint8_t block[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(block, passwd_unlock_req + 8, 6);
  const CALL_EXT_OPS_T* ext = ext_or_log("Send__UserPassUnlockAsk");
  if (ext == nullptr) return;
  if (ext->tea_encrypt_block) ext->tea_encrypt_block(block);
  if (ext->Send__UserPassUnlockAsk)
    ext->Send__UserPassUnlockAsk(flat, group, kUdpCmdPort, flat + 1, block);
  std::memset(block, 0, sizeof block);
}

int deal_passwd_unlock(const TALKBACK_MSG_T* req) {
  std::lock_guard<std::mutex> lock(g_passwd_mutex);
  std::memcpy(passwd_unlock_req, req, sizeof passwd_unlock_req);
  const uint8_t* flat = req->payload;
  dump_hex("room:", flat, 0, 6);
  uint8_t group[4];
  if (AddrToGroupIP(3, flat, 0, group) != 0) {
    debug_printf("PASSWD_UNLOCK: room number erro!\r\n");
    return 0;
  }
  send_passwd_ask();
  if (call_timer_start(passwd_unlock_timer, 2, T_Send_PasswdUnlock, 3) != 0) {
    // Nothing would ever end the wait for the flat's answer: the ask is given up at once,
    // as an unanswered one is, and the screen says so.
    syslog_printf("PASSWD_UNLOCK: no free timer, ask given up\r\n");
    passwd_unlock_pending = 0;
    const uint8_t no_answer[3] = {6, 3, 2};
    callui_bg2ui(no_answer, sizeof no_answer);
    return 0;
  }
  passwd_unlock_pending = 1;
  return 0;
}

void deal_handup_and_call(const uint8_t* addr) {
  auto lock = call_state_lock();
  call_stop_state_timers(call_state());
  HandUp(0);
  Remote_RemoveAll();
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  Send_HandUpAsk(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort, 1);
  if (Build_NewCall(addr, 0, nullptr) == 0) call_refused_go_idle();
}

// The card worker's answers to the management centre's card commands go to the sender of
// that command.
void card_cmd_peer(uint8_t addr[6], uint8_t ip[4]) {
  auto cfg = localcfg_lock();
  std::memcpy(addr, LocalCfg.CardCmd_Addr.data(), 6);
  std::memcpy(ip, LocalCfg.CardCmd_IP.data(), 4);
}

// Kinds and the request length each needs (the results' lengths depend on their count).
int min_len(uint8_t kind) {
  switch (kind) {
    case MSG_CALLOUT: case MSG_SET_ROOMNUMBER: case MSG_HANDUP_AND_CALL: return 8;
    case MSG_HANDUP: return 2;
    case MSG_PASSWD_UNLOCK: return 14;
    case MSG_CARD_UNLOCK: case MSG_CARD_ADD: case MSG_CARD_DELETE: return 2 + CARD_INFO_SIZE;
    case MSG_CARD_REGISTER_RESULT: case MSG_CARD_DELETE_RESULT: return 4;
    case MSG_CARD_DELETE_ALL_RESULT: return 4;
    case MSG_CARD_CHECK_RESULT: return 2 + 14;
    case MSG_CALL_RECORD: return 2 + kCallRecordLen;
    case MSG_CARD_COUNT_RESULT: return 5;
    default: return -1;
  }
}

}  // namespace

// ---- interfaces ---------------------------------------------------------------------------

TALKBACK_MSG_T talkback_msg_make(uint8_t kind, const void* payload, size_t n) {
  TALKBACK_MSG_T m{};
  if (n > sizeof m.payload) n = sizeof m.payload;
  m.kind = kind;
  m.len = static_cast<uint8_t>(2 + n);
  if (payload != nullptr && n > 0) std::memcpy(m.payload, payload, n);
  return m;
}

int talkback_snd_msg(uint32_t type, const void* request) {
  const auto* req = static_cast<const uint8_t*>(request);
  if (req == nullptr || req[1] < 2) return -1;
  uint8_t len = req[1];
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (talkback_msg_q == nullptr || talkback_send_obj == nullptr) {
    debug_printf("talkback_snd_msg: no queue\r\n");
    return -1;
  }
  void* buf = talkback_send_obj->alloc_buf(talkback_send_obj, len);
  if (buf == nullptr) {
    debug_printf("talkback_snd_msg allocate erro\r\n");
    return -1;
  }
  std::memcpy(buf, req, len);
  talkback_send_obj->type = type;
  if (talkback_msg_q->send(talkback_msg_q, talkback_send_obj) != 0) {
    talkback_send_obj->free_buf(talkback_send_obj);
    syslog_printf("talkback_snd_msg: send failed, request %d lost\r\n", req[0]);
    return -1;
  }
  return 0;
}

void talkback_msg_done() {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(g_run_mutex);
    ended = end_running_locked();
  }
  if (ended) post_next();
}

int talkback_msg_answer(uint8_t kind) {
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(g_run_mutex);
    if (talkback_msg_stat.load() == kStatRunning && g_running_kind == kind)
      ended = end_running_locked();
  }
  if (!ended) return -1;
  post_next();
  return 0;
}

void talkback_call_record_answer(const uint8_t src_addr[6], const uint8_t src_ip[4],
                                 uint8_t call_id) {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(g_run_mutex);
    if (talkback_msg_stat.load() != kStatCallRecord) return;
    // An answer naming another call belongs to a record given up earlier.
    if (call_id != call_record_copy[0]) {
      debug_printf("call record answer for call %d while %d is sent, ignored\n", call_id,
                   call_record_copy[0]);
      return;
    }
    call_timer_destroy(talkback_msg_timer);
    if (call_record_copy[15] != 0) {
      CALL_FILE_TASK_T task{};
      task.resource_type = 6;
      std::memcpy(task.dest_ip, src_ip, 4);
      std::memcpy(task.dest_addr, src_addr, 6);
      std::string file = board_path("/mnt/nand1-2/working/snapshot/") +
                         std::to_string(call_id) + ".jpg";
      std::snprintf(task.file, sizeof task.file, "%s", file.c_str());
      task.file_id = read_u32(call_record_copy + 16);
      task.size = read_u32(call_record_copy + 20);
      task.packets = call_record_copy[28];
      const CALL_EXT_OPS_T* ext = ext_or_log("file_transfer_list_add");
      if (ext && ext->file_transfer_list_add) ext->file_transfer_list_add(&task);
    }
    ended = end_running_locked();
  }
  if (ended) post_next();
}

int talkback_msg_queue_init() {
  // Requesters look at the queue under the queue mutex (talkback_snd_msg): it is published
  // there, once it exists.
  {
    // Set up once: a second call would orphan the queue objects and the request list that
    // the first one made (and the requests waiting in it).
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    if (talkback_msg_q != nullptr && talkback_msg_list != nullptr) return 0;
  }
  qv_msg_q* q = qv_msg_q_new(kTalkbackMsgKey);
  if (q == nullptr) {
    debug_printf("talkback_msg_q NULL\r\n");
    return -1;
  }
  debug_printf("talkback_msg_q new ok!\r\n");
  int rc = q->create(q);
  if (rc != 0) {
    debug_printf("talkback_msg_q->create FAIL(%d)\r\n", rc);
    qv_msg_q_delete(q);
    return -1;
  }
  debug_printf("\r\talkback_msg_q create ok!\r\n");
  debug_printf("talkback_msg_q->id = %d\r\n", static_cast<int>(q->id.load()));
  debug_printf("talkback_msg_q->key = %d\r\n\r\n", static_cast<int>(q->key.load()));
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    talkback_msg_q = q;
    talkback_send_obj = qv_msg_init(1, nullptr, 0);
  }
  if (talkback_send_obj == nullptr) {
    debug_printf("talkback_snd_msg NULL\r\n");
    return -1;
  }
  talkback_recv_obj = qv_msg_init(1, nullptr, 0);
  if (talkback_recv_obj == nullptr) {
    debug_printf("talkback_recv_msg NULL\r\n");
    return -1;
  }
  talkback_msg_list = qv_list_new();
  if (talkback_msg_list == nullptr) {
    debug_printf("new talkback_msg_list erro...\r\n");
    return -1;
  }
  debug_printf("new talkback_msg_list success...\r\n");
  talkback_msg_stat = kStatIdle;
  return 0;
}

int talkback_msg_deal(const TALKBACK_MSG_T* req, int len) {
  if (req == nullptr || len < 2) return -1;
  // No kind carries more than a queued request holds.
  if (len > static_cast<int>(sizeof *req)) len = sizeof *req;
  uint8_t kind = req->kind;
  int need = min_len(kind);
  if (need < 0) {
    debug_printf("unknow talkback_message\r\n");
    return -1;
  }
  if (len < need) {
    syslog_printf("talkback request %d: %d bytes, %d needed, dropped\r\n", kind, len, need);
    return -1;
  }
  const uint8_t* pl = req->payload;
  uint8_t addr[6], ip[4];
  switch (kind) {
    case MSG_CALLOUT:
      deal_callout(pl);
      return 0;
    case MSG_HANDUP: {
      auto lock = call_state_lock();
      debug_printf("MSG_HANDUP...\r\n");
      Handup_Deal();
      return 0;
    }
    case MSG_SET_ROOMNUMBER:
      deal_set_roomnumber(pl);
      return 0;
    case MSG_PASSWD_UNLOCK:
      return deal_passwd_unlock(req);
    case MSG_CARD_UNLOCK: {
      debug_printf("MSG_CARD_UNLOCK........\n");
      debug_printf("type = %x,card id = %x\n", read_u32(pl + CARD_INFO_TYPE),
                   read_u32(pl + CARD_INFO_NUMBER));
      std::lock_guard<std::mutex> lock(g_run_mutex);
      g_running_kind = kind;
      send_card_unlock(pl, kReportFirstIp);
      return start_repeat(T_Send_Card_Unlock, 2);
    }
    case MSG_CARD_ADD: {
      debug_printf("MSG_CARD_ADD........\n");
      debug_printf("type = %x,auth_flag = %x,card id = %x\n", read_u32(pl + CARD_INFO_TYPE),
                   pl[CARD_INFO_LIFT], read_u32(pl + CARD_INFO_NUMBER));
      std::lock_guard<std::mutex> lock(g_run_mutex);
      g_running_kind = kind;
      send_card_add(pl, kReportFirstIp);
      return start_repeat(T_Send_Card_Add, 2);
    }
    case MSG_CARD_DELETE: {
      debug_printf("MSG_CARD_DELETE........\n");
      debug_printf("type = %x,card id = %x\n", read_u32(pl + CARD_INFO_TYPE),
                   read_u32(pl + CARD_INFO_NUMBER));
      std::lock_guard<std::mutex> lock(g_run_mutex);
      g_running_kind = kind;
      send_card_delete(pl, kReportFirstIp);
      return start_repeat(T_Send_Card_Delete, 5);
    }
    case MSG_CARD_REGISTER_RESULT:
    case MSG_CARD_DELETE_RESULT: {
      if (kind == MSG_CARD_DELETE_RESULT)
        debug_printf("\r\n MSG_CARD_DELETE_RESULT---------------->come\r\n\r\n");
      // One result byte per card, never more than the request carries.
      uint8_t count = pl[1];
      if (count > len - 4) count = static_cast<uint8_t>(len - 4);
      card_cmd_peer(addr, ip);
      const CALL_EXT_OPS_T* ext = ext_or_log("card result");
      auto send = ext ? (kind == MSG_CARD_REGISTER_RESULT ? ext->Send_RegistraCardReply
                                                          : ext->Send_DeleteCardReply)
                      : nullptr;
      if (send) send(addr, ip, kUdpCmdPort, pl[0], count, pl + 2);
      return 0;
    }
    case MSG_CARD_DELETE_ALL_RESULT: {
      debug_printf("\r\nMSG_CARD_DELETE_ALL_RESULT---------------->come\r\n\r\n");
      card_cmd_peer(addr, ip);
      const CALL_EXT_OPS_T* ext = ext_or_log("Send_DeleteAllCardReply");
      if (ext && ext->Send_DeleteAllCardReply)
        ext->Send_DeleteAllCardReply(addr, ip, kUdpCmdPort, pl[0], pl[1]);
      return 0;
    }
    case MSG_CARD_CHECK_RESULT: {
      card_cmd_peer(addr, ip);
      const CALL_EXT_OPS_T* ext = ext_or_log("Send_CheckCard_Info");
      if (ext && ext->Send_CheckCard_Info) ext->Send_CheckCard_Info(addr, ip, kUdpCmdPort, pl);
      return 0;
    }
    case MSG_CALL_RECORD: {
      debug_printf("MSG_CALL_RECORD...\n");
      std::lock_guard<std::mutex> lock(g_run_mutex);
      g_running_kind = kind;
      std::memcpy(call_record_copy, pl, kCallRecordLen);
      send_call_record(call_record_copy);
      if (start_repeat(T_Send_Call_Record, 5) != 0) return -1;
      debug_printf(">>>>>>>>>>>>>>>talkback_msg_timer id is %d\n", talkback_msg_timer.id);
      talkback_msg_stat = kStatCallRecord;
      return 0;
    }
    case MSG_HANDUP_AND_CALL:
      deal_handup_and_call(pl);
      return 0;
    case MSG_CARD_COUNT_RESULT: {
      card_cmd_peer(addr, ip);
      const CALL_EXT_OPS_T* ext = ext_or_log("Send_CheckCard_Count");
      if (ext && ext->Send_CheckCard_Count)
        ext->Send_CheckCard_Count(addr, ip, kUdpCmdPort, pl[0], pl + 1);
      return 0;
    }
    default:
      debug_printf("unknow talkback_message\r\n");
      return -1;
  }
}

namespace {

// Starts the request at the head of the list (the talkback thread, executor idle).
void run_head() {
  TALKBACK_MSG_T req;
  int len = head_request(&req);
  if (len == 0) return;
  talkback_msg_stat = kStatRunning;
  bool waits = req.kind == MSG_CARD_UNLOCK || req.kind == MSG_CARD_ADD ||
               req.kind == MSG_CARD_DELETE || req.kind == MSG_CALL_RECORD;
  // Only the reports wait for an answer; a request that failed, or one of a kind that
  // waits for nothing, ends at once so that the ones behind it are not stuck.
  if (talkback_msg_deal(&req, len) != 0 || !waits) talkback_msg_done();
}

void queue_request(const uint8_t* req, uint32_t len) {
  if (len > static_cast<uint32_t>(kTalkbackQueuedMax)) {
    syslog_printf("talkback request %d of %u bytes is too long to queue, dropped\r\n", req[0],
                  len);
    return;
  }
  auto* node = static_cast<TALKBACK_NODE_T*>(std::calloc(1, sizeof(TALKBACK_NODE_T)));
  if (node == nullptr) {
    syslog_printf("talkback_msg_list: no memory, request %d lost\r\n", req[0]);
    return;
  }
  std::memcpy(&node->req, req, len);
  node->req.len = static_cast<uint8_t>(len);
  talkback_msg_list->append(talkback_msg_list, node);
  debug_printf("talkback_msg_list add...%d\n", talkback_msg_list->count(talkback_msg_list));
  if (talkback_msg_stat.load() == kStatIdle) {
    debug_printf("talkback_msg_stat is idel ,just deal...\n");
    run_head();
  }
}

}  // namespace

namespace {

// One received message; false when it asks the loop to end.
bool handle_message(qv_msg* msg) {
  uint32_t type = msg->type;
  auto* req = static_cast<const uint8_t*>(msg->buf);
  // The length byte is not trusted beyond the bytes that came.
  uint32_t len = msg->length;
  if (req != nullptr && len >= 2 && req[1] < len) len = req[1];
  if (type == kTalkbackStop) return false;
  if (req == nullptr || len < 2) {
    debug_printf("talkback message of %u bytes dropped\n", len);
  } else if (type == TALKBACK_NOW) {
    // A request as it came, in a record of its own: the buffer may be shorter.
    TALKBACK_MSG_T now{};
    if (len > sizeof now) len = sizeof now;
    std::memcpy(&now, req, len);
    talkback_msg_deal(&now, static_cast<int>(len));
  } else if (type == TALKBACK_QUEUED) {
    queue_request(req, len);
  } else if (req[0] == 0) {
    debug_printf("Deal nex talkback msg\n");
    if (talkback_msg_list->count(talkback_msg_list) > 0 && talkback_msg_stat.load() == kStatIdle)
      run_head();
  }
  return true;
}

}  // namespace

void* TalkbackMsg_Thread_Fun(void*) {
  debug_printf("TalkbackMsg Thread run ...\n");
  // Without its queue no call, hang-up or card report would be carried out again while the
  // station looks alive: the program ends so that the launcher starts it afresh.
  if (talkback_msg_queue_init() != 0) {
    syslog_printf("talkback_msg: no queue, exit\r\n");
    system_exit(1);
  }
  thread_info_add_self("talkback_msg");
  if (qv_msg_q_serve(talkback_msg_q, talkback_recv_obj, handle_message) != 0) {
    syslog_printf("talkback_msg: talkback_msg_q is gone, exit\r\n");
    system_exit(1);
  }
  return nullptr;
}

int talkback_msg_run_pending() {
  if (talkback_msg_q == nullptr) return 0;
  qv_msg* msg = qv_msg_init(0, nullptr, 0);
  if (msg == nullptr) return 0;
  int handled = 0;
  while (qv_msg_q_recv_nowait(talkback_msg_q, msg) > 0) {
    handle_message(msg);
    msg->free_buf(msg);
    ++handled;
  }
  qv_msg_delete(msg);
  return handled;
}

// ---- repeat timers ----------------------------------------------------------------------

void T_Send_Card_Unlock() { card_repeat(send_card_unlock, 2, 2); }
void T_Send_Card_Add() { card_repeat(send_card_add, 6, 7); }
void T_Send_Card_Delete() { card_repeat(send_card_delete, 6, 7); }

void T_Send_Call_Record() {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(g_run_mutex);
    int left = call_timer_fired(talkback_msg_timer);
    if (left < 0) return;
    debug_printf("...................T_Send_Call_Record\n");
    if (left > 0) {
      send_call_record(call_record_copy);
      talkback_msg_stat = kStatCallRecord;
      return;
    }
    ended = end_running_locked();
  }
  if (ended) post_next();
}

void T_Send_PasswdUnlock() {
  std::lock_guard<std::mutex> lock(g_passwd_mutex);
  int left = call_timer_fired(passwd_unlock_timer);
  if (left < 0 || passwd_unlock_pending.load() == 0) return;
  if (left > 0) {
    Set_TimerInterval(passwd_unlock_timer.id, left == 2 ? 3 : 4);
    send_passwd_ask();
    return;
  }
  passwd_unlock_pending = 0;
  const uint8_t no_answer[3] = {6, 3, 2};
  callui_bg2ui(no_answer, sizeof no_answer);
}

int passwd_unlock_take() {
  std::lock_guard<std::mutex> lock(g_passwd_mutex);
  if (passwd_unlock_pending.load() != 1) return 0;
  call_timer_destroy(passwd_unlock_timer);
  passwd_unlock_pending = 0;
  return 1;
}

int passwd_unlock_flat(uint8_t flat[6]) {
  std::lock_guard<std::mutex> lock(g_passwd_mutex);
  if (passwd_unlock_pending.load() != 1) return -1;
  std::memcpy(flat, passwd_unlock_req + 2, 6);
  return 0;
}

void T_Set_RoomNumber() {
  uint8_t ip[4], code[6];
  uint8_t old_addr[6] = {}, old_ip[4] = {};
  uint8_t old_kind = 0;
  {
    // The probe's bookkeeping is call control's (the ask timer slot and its retry count);
    // the save and the network set-up below wait on the flash and the interface, which no
    // call should wait for.
    auto lock = call_state_lock();
    if (call_timer_fired(Talk_AskTimer) < 0) return;
    new_room_ip.get(ip);
    const bool decoded = IPToAddr(ip, code) == 0;
    ++Talk_RetryCount;
    uint8_t bcast[4];
    {
      auto cfg = localcfg_lock();
      std::memcpy(bcast, LocalCfg.Broadcast_IP.data(), 4);
    }
    if (Talk_RetryCount < 4) {
      const CALL_EXT_OPS_T* ext = ext_or_log("Send_Ping_Ask");
      if (decoded && ext && ext->Send_Ping_Ask) ext->Send_Ping_Ask(code, bcast, kUdpCmdPort);
      return;
    }
    if (ping_answered.load() != 0) {
      // Another device already answers on that address.
      setting_flag = 2;
      ping_answered = 0;
      callui_msgbox(CALL_BOX_ADDR_IN_USE, CALL_WIN_CURRENT);
      return;
    }
    if (!decoded) {
      syslog_printf("set roomnumber: the probed address decodes to no device\r\n");
      return;
    }
    auto cfg = localcfg_lock();
    old_kind = LocalCfg.device_tpye;
    std::memcpy(old_addr, LocalCfg.Self_Addr.data(), 6);
    std::memcpy(old_ip, LocalCfg.IP_Addr.data(), 4);
    LocalCfg.device_tpye = code[0];
    std::memcpy(LocalCfg.Self_Addr.data(), code, 6);
    std::memcpy(LocalCfg.IP_Addr.data(), ip, 4);
  }
  if (Save_CfgFile() != 0) {
    // An address that is not on the flash would be gone at the next start while the
    // interface already answers on it: the station keeps its old address and says so.
    {
      auto cfg = localcfg_lock();
      if (std::memcmp(LocalCfg.Self_Addr.data(), code, 6) == 0 &&
          std::memcmp(LocalCfg.IP_Addr.data(), ip, 4) == 0) {
        LocalCfg.device_tpye = old_kind;
        std::memcpy(LocalCfg.Self_Addr.data(), old_addr, 6);
        std::memcpy(LocalCfg.IP_Addr.data(), old_ip, 4);
      }
    }
    syslog_printf("set roomnumber: the new address could not be saved, kept the old one\r\n");
    callui_msgbox(CALL_BOX_NOT_SAVED, CALL_WIN_DEVICE_PROPERTY);
    return;
  }
  LocalCfgHooks hooks = local_config_hooks();
  if (hooks.set_local_mac) hooks.set_local_mac();
  char dotted[16];
  ip_to_str(ip, dotted);
  if (hooks.set_local_net) hooks.set_local_net("eth0", dotted, "255.0.0.0", "10.0.0.100");
  callui_msgbox(CALL_BOX_ADDR_ADOPTED, CALL_WIN_DEVICE_PROPERTY);
  const CALL_EXT_OPS_T* ext = ext_or_log("shortcode_db_check");
  if (ext && ext->shortcode_db_check) ext->shortcode_db_check();
}

// ---- tests and program end --------------------------------------------------------------

void talkback_msg_stop() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (talkback_msg_q == nullptr) return;
  qv_msg* stop = qv_msg_init(0, nullptr, 0);
  if (stop == nullptr) return;
  stop->type = kTalkbackStop;
  talkback_msg_q->send(talkback_msg_q, stop);
  qv_msg_delete(stop);
}

uint32_t talkback_msg_waiting() {
  return talkback_msg_list ? talkback_msg_list->count(talkback_msg_list) : 0;
}

void talkback_msg_queue_shutdown() {
  {
    std::lock_guard<std::mutex> lock(g_run_mutex);
    call_timer_destroy(talkback_msg_timer);
    g_running_kind = 0;
    talkback_msg_stat = kStatIdle;
  }
  {
    std::lock_guard<std::mutex> lock(g_passwd_mutex);
    call_timer_destroy(passwd_unlock_timer);
    passwd_unlock_pending = 0;
  }
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (talkback_msg_q != nullptr) {
    if (talkback_recv_obj != nullptr)
      while (qv_msg_q_recv_nowait(talkback_msg_q, talkback_recv_obj) > 0)
        talkback_recv_obj->free_buf(talkback_recv_obj);
    talkback_msg_q->destroy(talkback_msg_q);
    qv_msg_q_delete(talkback_msg_q);
    talkback_msg_q = nullptr;
  }
  if (talkback_send_obj != nullptr) qv_msg_delete(talkback_send_obj);
  talkback_send_obj = nullptr;
  if (talkback_recv_obj != nullptr) qv_msg_delete(talkback_recv_obj);
  talkback_recv_obj = nullptr;
  if (talkback_msg_list != nullptr) {
    talkback_msg_list->clear(talkback_msg_list);
    qv_list_delete(talkback_msg_list);
    talkback_msg_list = nullptr;
  }
}
