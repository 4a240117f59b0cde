// The short-code worker: its queue and thread, the requests it executes, the family-3
// queries that post to it and the answers it sends.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "access/shortcode.h"
#include "board/board.h"
#include "net/file_transfer.h"
#include "net/talk_supervise.h"
#include "net/udp_head.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/startup.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/win_msg.h"

namespace {

// Guards shortcode_msg_q and shortcode_recv_msg. Init, send, stop and shutdown may run on other
// threads than the worker.
std::mutex g_queue_mutex;  // the queue and the receive object
qv_msg_q* shortcode_msg_q = nullptr;
qv_msg* shortcode_recv_msg = nullptr;
// A stop message ends the worker only while this flag is set. shortcode_msg_stop sets it, and
// shortcode_msg_shutdown clears it.
std::atomic<bool> g_stop_asked{false};
constexpr uint32_t kShortcodeMsgStop = 0x7fff0003;

// Reply field meaning that nothing was found.
const uint8_t kNone[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// True when both nibbles are decimal digits.
bool bcd_ok(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
// Keeps the last two decimal digits: 1020305 % 100 = 5 gives 0x05.
uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

void post_bg2ui(const uint8_t* msg, uint32_t len) { win_send_msg(MSG_BG2UI, msg, len); }
// Two-byte answer with subtype and length, so a waiting screen always gets a reply.
void not_found() {
  const uint8_t msg[2] = {SHORTCODE_NOT_FOUND, 2};
  post_bg2ui(msg, sizeof msg);
}

// Without a popup hook, nothing is shown.
void popup(int text) {
  StartupHooks h = startup_hooks();
  if (h.messagebox_popup)
    h.messagebox_popup(kShortcodeBoxTitle, text, kShortcodeBoxTicks, kShortcodeBoxStyle);
}

// A filesystem error counts as no database.
bool db_exists() {
  std::error_code ec;
  return std::filesystem::exists(board_path(kShortAddrDb), ec);
}

// Building, unit and room of an address code's BCD bytes 1-4; false for a byte that is no
// BCD number (no row can match it).
bool addr_fields(const uint8_t* a, SHORTCODE_ROW_T* row) {
  // Only bytes 1 to 4 are checked; bytes 0 and 5 of the address code are ignored.
  for (int i = 1; i <= 4; ++i)
    if (!bcd_ok(a[i])) return false;
  row->building = BCDToInt(a[1]);
  row->unit = BCDToInt(a[2]);
  // The room comes back from the hundreds byte and the remainder byte, the reverse of the split in
  // shortcode_addr_bcd.
  row->room = 100 * BCDToInt(a[3]) + BCDToInt(a[4]);
  return true;
}

// Answers a device's short-code query (0x364 or 0x366). The reply goes to the address, IP and port
// stored in the request, and second selects the 0x367 reply over 0x365.
void answer_addr(const SHORTCODE_MSG_T& req, SHORTCODE_T* me, bool second) {
  me->table.shortcode = req.code;
  uint8_t field[6];
  // A negative code is what shortcode_udp_deal posts for non-BCD bytes. It skips the query and
  // answers FF x6.
  if (me->table.shortcode >= 0 && select_addr_by_shortcode(me) == 0 && me->found) {
    shortcode_addr_bcd(field);
    dump_hex("normal_addr", field, 0, 6);
  } else {
    debug_printf("this shortcode doesn't exist.\r");
    std::memcpy(field, kNone, 6);
  }
  const uint8_t* addr = req.addr;
  const uint8_t* ip = req.ip;
  uint16_t port = req.port;
  if (second)
    Send_ShortCodeToAddr_Reply2(addr, ip, port, field);
  else
    Send_ShortCodeToAddr_Reply(addr, ip, port, field);
}

// Widens a typed room code with the unit's prefix. With unit code 1020001 and req.code 305, the
// result is 1020000 + 305 = 1020305. If the unit code was never loaded it is 0, and req.code is
// used alone.
void room_result(const SHORTCODE_MSG_T& req, SHORTCODE_T* me) {
  int32_t code = (shortcode_get_by_unit() / 10000) * 10000 + req.code;
  me->table.shortcode = code;
  debug_printf("temp_shortcode->table.shortcode = %d\r\n", code);
  // Seven characters carry the code: a longer one would shift the room text.
  if (code < 0 || code > 9999999 || select_addr_by_shortcode(me) != 0 || !me->found) {
    debug_printf("can not find this room_no\r");
    not_found();
    return;
  }
  char room[16];
  shortcode_room_string(room, sizeof room);
  debug_printf("room_no = %s\r\n", room);
  // Layout: [0] subtype, [1] length, [2-8] the code as seven zero-padded digits, then the room
  // text with no terminator. Code 1020305 with room 1205 gives "10203051205" and length 13.
  uint8_t msg[32] = {SHORTCODE_ROOM_RESULT};
  char digits[8];
  // Eight bytes hold the seven digits and the terminator; only the digits are copied.
  std::snprintf(digits, sizeof digits, "%07d", code);
  std::memcpy(msg + 2, digits, 7);
  size_t n = std::strlen(room);
  std::memcpy(msg + 9, room, n);
  msg[1] = static_cast<uint8_t>(9 + n);
  debug_printf("msg.length = %d\r\n", msg[1]);
  post_bg2ui(msg, msg[1]);
}

// Answers with [0] subtype, [1] length, then the address text with no terminator. "0310502" gives
// length 9.
void addr_result(const SHORTCODE_MSG_T& req, SHORTCODE_T* me) {
  me->table.shortcode = req.code;
  debug_printf("temp_shortcode->table.shortcode = %d\r\n", me->table.shortcode);
  if (select_addr_by_shortcode(me) != 0 || !me->found) {
    debug_printf("can not find this gs room_no\r");
    not_found();
    return;
  }
  char text[24];
  shortcode_addr_string(text, sizeof text);
  debug_printf("gs room_no = %s\r\n", text);
  uint8_t msg[32] = {SHORTCODE_ADDR_RESULT};
  size_t n = std::strlen(text);
  std::memcpy(msg + 2, text, n);
  msg[1] = static_cast<uint8_t>(2 + n);
  post_bg2ui(msg, msg[1]);
}

void list_import(const SHORTCODE_MSG_T& req) {
  // Answers the file transfer with the import result byte, 1 for imported and 0 for not.
  int result = shortcode_import(kShortAddrDb, kCornetFile);
  uint8_t file_id[4];
  int32_t id = req.code;
  // req.code carries the file id, sent least significant byte first: 0x01020304 becomes 04 03 02
  // 01.
  for (int i = 0; i < 4; ++i) file_id[i] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i));
  Send_File_Stream_End_Answer(req.addr, req.ip,
                              req.port, SHORT_CODE_LIST, file_id,
                              static_cast<uint8_t>(result));
  if (result == 1) {
    popup(kShortcodeBoxDone);
    // The database exists after a successful import, so this posts a unit-code load. It runs after
    // this request and picks up the new table.
    shortcode_db_check();
  } else {
    popup(kShortcodeBoxFailed);
  }
}

// Answers a screen with [0] subtype, [1] length 6, then the code big-endian. 1020305 (0xF9191)
// gives 00 0F 91 91.
void code_of_addr(const SHORTCODE_MSG_T& req, SHORTCODE_T* me) {
  if (!addr_fields(req.addr, &me->table) || select_shortode_by_addr(me) != 0 ||
      !me->found) {
    debug_printf("GET_SHORTCODE_BY_ADDR this shortcode doesn't exist.\r");
    not_found();
    return;
  }
  int code = shortcode_get_by_addr();
  debug_printf("shortcode_addr-->%d\r\n", code);
  const uint8_t msg[6] = {SEARCH_BY_ADDR_RESULT_RETURN, 6,
                          static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                          static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  post_bg2ui(msg, sizeof msg);
}

// Looks up req.lookup and answers the device with the echo byte. The code is split into BCD pairs:
// 1020305 gives 'a', 01, 02, 03, 05, FF.
void code_for_device(const SHORTCODE_MSG_T& req, SHORTCODE_T* me) {
  uint8_t field[6];
  bool ok = addr_fields(req.lookup, &me->table);
  debug_printf("building=%d,unit=%d,room=%d.\r\n", me->table.building, me->table.unit,
               me->table.room);
  if (ok && select_shortode_by_addr(me) == 0 && me->found) {
    int code = shortcode_get_by_addr();
    debug_printf("shortcode_int-->%d\r\n", code);
    field[0] = 'a';
    field[1] = bcd(code / 1000000);
    field[2] = bcd((code % 1000000) / 10000);
    field[3] = bcd((code % 10000) / 100);
    field[4] = bcd(code % 100);
    field[5] = 0xFF;
    dump_hex("shortcode_str->", field, 0, 6);
  } else {
    debug_printf("IS_GET_SHORTCODE_BY_ADDR this shortcode doesn't exist.\r");
    std::memcpy(field, kNone, 6);
  }
  Send_AddrToShortCode_Reply(req.addr, req.ip, req.port,
                             req.echo, field);
}

// The own address is copied under the configuration lock and the lock is released before the
// query. Building and unit come from bytes 1 and 2, and the first short code of that unit becomes
// g_unit_code, or 0 when there is none.
void unit_load(SHORTCODE_T* me) {
  uint8_t self[6];
  {
    auto cfg = localcfg_lock();
    std::memcpy(self, LocalCfg.Self_Addr.data(), 6);
  }
  me->table.building = BCDToInt(self[1]);
  me->table.unit = BCDToInt(self[2]);
  select_shortcode_by_unit(me);
}

void handle(qv_msg* msg) {
  // Only full type-1 requests are handled. A stop message that was not asked for ends up here and
  // is dropped for its type.
  if (msg->type != 1 || msg->buf == nullptr || msg->length < kShortcodeMsgLen) {
    debug_printf("shortcode message of type %u, %u bytes dropped\r\n", msg->type, msg->length);
    return;
  }
  SHORTCODE_MSG_T req;
  // Copying into a local struct avoids relying on the alignment of the received buffer.
  std::memcpy(&req, msg->buf, sizeof req);
  shortcode_message_deal(&req);
}

}  // namespace

SHORTCODE_MSG_T shortcode_msg_make(uint8_t cmd) {
  SHORTCODE_MSG_T m{};
  m.cmd = cmd;
  m.len = kShortcodeMsgLen;
  return m;
}

int shortcode_message_deal(const SHORTCODE_MSG_T* request) {
  const SHORTCODE_MSG_T& req = *request;
  const uint8_t cmd = req.cmd;
  // The screens wait for an answer even when there is no table.
  if ((cmd == GET_ROOM_BY_SHORTCODE || cmd == GET_ADDR_BY_SHORTCODE) && !db_exists()) {
    debug_printf("database does not exist.\r");
    not_found();
    return 0;
  }
  // The import is handled before the object below is made, because shortcode_import opens its own
  // object on the database.
  if (cmd == SHORTCODE_LIST_IMPORT) {
    list_import(req);
    return 0;
  }
  // Each request opens its own object and connection and deletes it at the end, so no connection
  // is held between requests.
  SHORTCODE_T* me = shortcode_new(0, 0, 0, 0, 0);
  if (me == nullptr) {
    debug_printf("shortcode_new erro.\r");
    return -1;
  }
  if (shortcode_open(me, kShortAddrDb) != 0) {
    debug_printf("open short_addr.db failed.\r");
    shortcode_delete(me);
    return -2;
  }
  switch (cmd) {
    case IS_GET_ADDR_BY_SHORTCODE: answer_addr(req, me, false); break;
    case IS_SEARCH_ADDR_BY_SHORTCODE: answer_addr(req, me, true); break;
    case GET_ROOM_BY_SHORTCODE: room_result(req, me); break;
    case GET_ADDR_BY_SHORTCODE: addr_result(req, me); break;
    case IS_SHORTCODE_CALLTRANSFER: {
      me->table.shortcode = req.code;
      if (select_addr_by_shortcode(me) == 0 && me->found) {
        uint8_t callee[6];
        shortcode_addr_bcd(callee);
        // The requester is transferred to the address found. A miss sends no answer.
        Call_Transfer_Direct(req.addr, callee, req.ip,
                             req.port);
      } else {
        debug_printf("IS_SHORTCODE_CALLTRANSFER this shortcode doesn't exist.\r");
      }
      break;
    }
    case GET_SHORTCODE_BY_ADDR: code_of_addr(req, me); break;
    case IS_GET_SHORTCODE_BY_ADDR: code_for_device(req, me); break;
    case SHORTCODE_UNIT_LOAD: unit_load(me); break;
    case 2: break;
    default: debug_printf("shortcode_message_deal unknown cmd.\r"); break;
  }
  shortcode_delete(me);
  // Flushes whatever the request wrote, including an import, to storage.
  board_sync();
  return 0;
}

// ---- queue and thread ---------------------------------------------------------------------

int shortcode_msg_init() {
  // Repeated calls leave the existing queue in place and return 0.
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (shortcode_msg_q != nullptr) return 0;
  qv_msg_q* q = qv_msg_q_new(kShortcodeMsgKey);
  if (q == nullptr) {
    debug_printf("shortcode_msg_q NULL\r\n");
    return -1;
  }
  debug_printf("shortcode_msg_q new ok!\r\n");
  int rc = q->create(q);
  if (rc != 0) {
    debug_printf("shortcode_msg_q->create FAIL(%d)\r\n", rc);
    qv_msg_q_delete(q);
    return -1;
  }
  debug_printf("\rshortcode_msg_q create ok!\r\n");
  debug_printf("shortcode_msg_q->id = %d\r\n", static_cast<int>(q->id.load()));
  debug_printf("shortcode_msg_q->key = %d\r\n\r\n", static_cast<int>(q->key.load()));
  shortcode_recv_msg = qv_msg_init(1, nullptr, 0);
  if (shortcode_recv_msg == nullptr) {
    debug_printf("shortcode_recv_msg NULL\r\n");
    q->destroy(q);
    qv_msg_q_delete(q);
    return -1;
  }
  // The queue is published only once the receive object also exists, so others never see half a
  // set-up.
  shortcode_msg_q = q;
  return 0;
}

int shortcode_send_msg(uint32_t type, const void* request) {
  if (request == nullptr) return -1;
  qv_msg* msg = qv_msg_init(type, nullptr, 0);
  if (msg == nullptr) {
    syslog_printf("shortcode_msg NULL,msg_type=%d\r\n", type);
    return -1;
  }
  int rc = -1;
  // Exactly 28 bytes are copied from request, so callers must pass a whole SHORTCODE_MSG_T.
  if (msg->alloc_buf(msg, kShortcodeMsgLen) != nullptr) {
    std::memcpy(msg->buf, request, kShortcodeMsgLen);
    msg->type = type;
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    // The lock covers only the send, so a concurrent shortcode_msg_shutdown cannot destroy the
    // queue in the middle of it.
    if (shortcode_msg_q != nullptr) rc = shortcode_msg_q->send(shortcode_msg_q, msg);
  }
  // If the buffer was not sent, it is freed here and the loss is logged with its command byte.
  if (rc != 0) {
    msg->free_buf(msg);
    syslog_printf("shortcode request %d lost\r\n", static_cast<const uint8_t*>(request)[0]);
  }
  qv_msg_delete(msg);
  return rc == 0 ? 0 : -1;
}

void* shortcode_msg_thread_fun(void*) {
  debug_printf("shortcode_msg_thread_fun Runing ...\r\n");
  // Without its queue no short code would ever be looked up again while the station looks
  // alive: the program ends so that the launcher starts it afresh.
  if (shortcode_msg_init() != 0) {
    syslog_printf("shortcode msg: no queue, exit\r\n");
    system_exit(1);
  }
  thread_info_add_self("shortcode msg");
  qv_msg_q* q;
  qv_msg* in;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    // The worker takes its own copies of the queue and the receive object under the lock and
    // serves without holding it.
    q = shortcode_msg_q;
    in = shortcode_recv_msg;
  }
  const int rc = qv_msg_q_serve(q, in, [](qv_msg* msg) {
    // Returning false ends qv_msg_q_serve. Any other message, including a stray stop, goes to
    // handle.
    if (msg->type == kShortcodeMsgStop && g_stop_asked.load()) return false;
    handle(msg);
    return true;
  });
  // A non-zero return means serving stopped on an error rather than on a stop request.
  if (rc != 0) {
    syslog_printf("shortcode msg: shortcode_msg_q is gone, exit\r\n");
    system_exit(1);
  }
  return nullptr;
}

void shortcode_msg_stop() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (shortcode_msg_q == nullptr) return;
  // The flag is set before the stop message is sent, so the worker sees it when that message
  // arrives.
  g_stop_asked = true;
  qv_msg* stop = qv_msg_init(0, nullptr, 0);
  if (stop == nullptr) return;
  stop->type = kShortcodeMsgStop;
  shortcode_msg_q->send(shortcode_msg_q, stop);
  qv_msg_delete(stop);
}

int shortcode_msg_run_pending() {
  qv_msg_q* q;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    q = shortcode_msg_q;
  }
  // Drains with handle directly, so a stop message queued now is dropped rather than ending
  // anything.
  return qv_msg_q_drain(q, handle);
}

void shortcode_msg_shutdown() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  if (shortcode_msg_q != nullptr) {
    qv_msg* m = qv_msg_init(0, nullptr, 0);
    while (m != nullptr && qv_msg_q_recv_nowait(shortcode_msg_q, m) > 0) m->free_buf(m);
    if (m != nullptr) qv_msg_delete(m);
    shortcode_msg_q->destroy(shortcode_msg_q);
    qv_msg_q_delete(shortcode_msg_q);
    shortcode_msg_q = nullptr;
  }
  if (shortcode_recv_msg != nullptr) qv_msg_delete(shortcode_recv_msg);
  shortcode_recv_msg = nullptr;
  // Cleared so that a later init and stop cycle starts from a clean state.
  g_stop_asked = false;
}

// ---- family 3 and start-up --------------------------------------------------------------------

void shortcode_udp_deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                        int) {
  const uint16_t cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  if (cmd != COM_SHORTCODE_TO_ADDR && cmd != COM_SHORTCODE_TO_ADDR2 &&
      cmd != COM_ADDR_TO_SHORTCODE)
    return;
  // The data length is little-endian, low byte first.
  const int data_len = pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8;
  const uint8_t* data = pack + HEAD_LEN;
  // 0x368 needs the echo byte plus a six-byte address code; the other two commands need six bytes.
  const int need = cmd == COM_ADDR_TO_SHORTCODE ? 7 : 6;
  if (data_len < need) {
    char ip[16];
    ip_to_str(src_ip, ip);
    syslog_printf("command %x from %s: %d data bytes, %d needed, dropped\r\n", cmd, ip,
                  data_len, need);
    return;
  }
  // The command fits 0x368 as is and is replaced below for 0x364 and 0x366.
  SHORTCODE_MSG_T req = shortcode_msg_make(IS_GET_SHORTCODE_BY_ADDR);
  std::memcpy(req.addr, pack + HEAD_OFF_SRC, 6);
  std::memcpy(req.ip, src_ip, 4);
  // Replies go to kUdpCmdPort, not to the port passed in, which is unused.
  req.port = kUdpCmdPort;
  if (cmd == COM_ADDR_TO_SHORTCODE) {
    dump_hex("get addr_search", data + 1, 0, 6);
    std::memcpy(req.lookup, data + 1, 6);
    req.echo = data[0];
  } else {
    dump_hex("shortcode-->", data, 0, 6);
    // A byte that is no BCD number names no code: the query then finds nothing.
    int32_t code = -1;
    // Bytes 1 to 4 form the code: 01 02 03 05 give 1 * 1000000 + 2 * 10000 + 3 * 100 + 5 =
    // 1020305. Bytes 0 and 5 are not read.
    if (bcd_ok(data[1]) && bcd_ok(data[2]) && bcd_ok(data[3]) && bcd_ok(data[4]))
      code = BCDToInt(data[1]) * 1000000 + BCDToInt(data[2]) * 10000 +
             BCDToInt(data[3]) * 100 + BCDToInt(data[4]);
    debug_printf("shortcode = %d\r\n", code);
    req.cmd =
        cmd == COM_SHORTCODE_TO_ADDR ? IS_GET_ADDR_BY_SHORTCODE : IS_SEARCH_ADDR_BY_SHORTCODE;
    req.code = code;
  }
  shortcode_send_msg(1, &req);
}

// With a database present the unit code is queued for loading. Otherwise the restore does that
// itself once it succeeds.
void shortcode_db_check() {
  if (!db_exists()) {
    shortcode_db_restore();
    return;
  }
  const SHORTCODE_MSG_T req = shortcode_msg_make(SHORTCODE_UNIT_LOAD);
  shortcode_send_msg(1, &req);
}

int Send_ShortCodeToAddr_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                               const uint8_t field[6]) {
  debug_printf("Send_ShortCodeToAddr_Reply...\r\n");
  return udp_send_cmd(addr, ip, port, COM_SHORTCODE_TO_ADDR_REPLY, field, 6);
}

int Send_ShortCodeToAddr_Reply2(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                const uint8_t field[6]) {
  debug_printf("Send_ShortCodeToAddr_Reply2...\r\n");
  return udp_send_cmd(addr, ip, port, COM_SHORTCODE_TO_ADDR2_REPLY, field, 6);
}

int Send_AddrToShortCode_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                               uint8_t echo, const uint8_t field[6]) {
  debug_printf("Send_AddrToShortCode_Reply...\r\n");
  // Layout: [0] echo, then the six-byte field.
  uint8_t d[7] = {echo};
  std::memcpy(d + 1, field, 6);
  return udp_send_cmd(addr, ip, port, COM_ADDR_TO_SHORTCODE_REPLY, d, sizeof d);
}
