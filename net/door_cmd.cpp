// The door and card family (4): remote unlock, the card commands of the management centre,
// the answers to the station's reports and the resident-password answer; its sender policy
// and the registration of families 4 and 8.
#include "net/door_cmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"

#include "net/call_ops.h"
#include "net/talkback_msg.h"
#include "runtime/addr_code.h"
#include "runtime/convert.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/timer.h"

std::atomic<uint32_t> unlock_delay_flag{0};
std::atomic<uint8_t> broadcast_unlock_flag{0};

namespace {

// The family's own timers; the mutex serialises their start, destruction and expiry checks
// (a leaf: nothing else is taken while it is held).
std::mutex g_timer_mutex;
CALL_TIMER_T g_unlock_delay_timer;
CALL_TIMER_T g_broadcast_timer;
CALL_TIMER_T g_fee_timer;         // the pending fee prompt
void (*g_fee_sound)() = nullptr;  // what it plays

uint16_t le16(const uint8_t* d) { return static_cast<uint16_t>(d[0] | d[1] << 8); }

void box(int text, CALL_WINDOW next) {
  const CALL_UI_OPS_T* ui = call_ui_ops();
  if (ui == nullptr || ui->messagebox_popup_info == nullptr) {
    debug_printf("message box %d: no screens\n", text);
    return;
  }
  ui->messagebox_popup_info(kDoorBoxTitle, text, kDoorBoxTicks, next);
}

void door_open() {
  const DOOR_OPS_T* ops = door_ops();
  if (ops && ops->Door_Open)
    ops->Door_Open();
  else
    debug_printf("Door_Open: no lock\r\n");
}

void manage_peer(uint8_t addr[6], uint8_t ip[4]) {
  auto cfg = localcfg_lock();
  std::memcpy(addr, LocalCfg.Manage_Addr.data(), 6);
  std::memcpy(ip, LocalCfg.Manage_IP.data(), 4);
}

void report_unlock(uint8_t reason, const uint8_t extra[4]) {
  uint8_t addr[6], ip[4];
  manage_peer(addr, ip);
  Send_UnlockUpLoad(addr, ip, kUdpCmdPort, reason, extra);
}

// Constant-time compare with the remote-unlock code setting; the code is wiped after use.
bool unlock_code_ok(const uint8_t* given) {
  uint8_t code[kRemoteUnlockCodeLen];
  if (door_secret_bytes("remote_unlock_code", code, sizeof code) != 0) {
    syslog_printf("remote_unlock_code setting is not 16 hexadecimal digits\r\n");
    std::memset(code, 0, sizeof code);
    return false;
  }
  uint8_t diff = 0;
  for (int i = 0; i < kRemoteUnlockCodeLen; ++i) diff |= static_cast<uint8_t>(code[i] ^ given[i]);
  std::memset(code, 0, sizeof code);
  return diff == 0;
}

void refuse_code() {
  // "The lock cannot be opened" in GB2312.
  syslog_printf("\xb2\xbb\xc4\xdc\xbf\xaa\xcb\xf8 open lock passwd erro...\n");
}

bool is_guard(uint8_t kind) { return kind == DEV_GUARDUNIT || kind == DEV_GUARD; }
bool is_indoor(uint8_t kind) { return kind == DEV_INDOOR_A || kind == DEV_INDOOR_B; }

// 0, or -1 when no timer could be had (call_timer_start has logged it).
int timer_restart(CALL_TIMER_T& t, uint32_t ticks, void (*cb)()) {
  std::lock_guard<std::mutex> l(g_timer_mutex);
  return call_timer_start(t, ticks, cb, 1);
}

void T_Unlock_Delay() {
  {
    std::lock_guard<std::mutex> l(g_timer_mutex);
    if (call_timer_fired(g_unlock_delay_timer) < 0) return;
  }
  unlock_delay_flag = 0;
  debug_printf("T_Unlock_Delay ---unlock_delay_flag = %d\r\n", unlock_delay_flag.load());
}

void T_Clear_Broadcast_Unlock() {
  {
    std::lock_guard<std::mutex> l(g_timer_mutex);
    if (call_timer_fired(g_broadcast_timer) < 0) return;
  }
  broadcast_unlock_flag = 0;
}

void broadcast_unlock(const UDP_CMD_VIEW& p) {
  if (!unlock_code_ok(p.data)) {
    refuse_code();
    Send_UnlockReply(p.src, p.src_ip, kUdpCmdPort, 0);
    return;
  }
  Send_UnlockReply(p.src, p.src_ip, kUdpCmdPort, 1);
  uint8_t expected = 0;
  if (!broadcast_unlock_flag.compare_exchange_strong(expected, 1)) return;
  debug_printf("STA_NORMALSTANDBY\r\n");
  door_open();
  const DOOR_OPS_T* ops = door_ops();
  if (ops && ops->locker_set_held_open) ops->locker_set_held_open();
  if (ops && ops->locker_set_unlock_time) ops->locker_set_unlock_time(kBroadcastHoldTicks);
  box(kUnlockBoxText, CALL_WIN_CURRENT);
  if (timer_restart(g_broadcast_timer, kBroadcastUnlockTicks, T_Clear_Broadcast_Unlock) != 0) {
    // Without the timer that clears it, the flag would hold off every later broadcast
    // unlock until a restart: the repeat guard is given up instead.
    syslog_printf("broadcast unlock: no free timer, repeats are not held off\r\n");
    broadcast_unlock_flag = 0;
  }
}

// Caller holds the call-state mutex. True when the door may open in this state (the ring or
// the countdown then ends 5 s after it opens).
bool unlock_state_allows() {
  uint16_t state = Local.Status.load();
  switch (state) {
    case STA_WAITCALLREPLY:
    case STA_WAITPICKASK:
      if (call_timer_left(Talk_RingTimer) > static_cast<int>(kCallCutRuns))
        call_timer_set_runs(Talk_RingTimer, kCallCutRuns);
      return true;
    case STA_MONITORSTAT:
    case STA_MONITORCALL:
    case STA_CALLING:
      if (call_timer_left(Talk_CountDownTimer) > static_cast<int>(kCallCutRuns))
        call_timer_set_runs(Talk_CountDownTimer, kCallCutRuns);
      return true;
    case STA_NORMALSTANDBY:
      return true;
    default:
      syslog_printf("\xb2\xbb\xc4\xdc\xbf\xaa\xcb\xf8 current state = %d\r\n", state);
      return false;
  }
}

void remote_unlock(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, kRemoteUnlockCodeLen)) return;
  auto lock = call_state_lock();
  if (std::memcmp(p.dest, kAddrEveryDevice, kAddrLen) == 0) {
    broadcast_unlock(p);
    return;
  }
  uint8_t own_kind, own[6];
  {
    auto cfg = localcfg_lock();
    own_kind = LocalCfg.device_tpye;
    std::memcpy(own, LocalCfg.Self_Addr.data(), 6);
  }
  // An indoor unit opens only the door of its own building and unit.
  if (own_kind == DEV_DOORSTATION && is_indoor(p.src[0]) && std::memcmp(p.src + 1, own + 1, 2) != 0) {
    syslog_printf("not the unit ...\n");
    Send_UnlockReply(p.src, p.src_ip, kUdpCmdPort, 0);
    return;
  }
  if (!unlock_code_ok(p.data)) {
    refuse_code();
    Send_UnlockReply(p.src, p.src_ip, kUdpCmdPort, 0);
    return;
  }
  if (unlock_delay_flag.load() == 1) {
    debug_printf("unlock_delay_flag == 1,please unlock after 1s\r");
    return;
  }
  unlock_delay_flag = 1;
  if (!unlock_state_allows()) {
    unlock_delay_flag = 0;
    return;
  }
  // Marks the call's record only while a call is on: an unlock at rest has no call to mark.
  if (Local.Status.load() != STA_NORMALSTANDBY) ConnectStat.Door_Opened = 1;
  Send_UnlockReply(p.src, p.src_ip, kUdpCmdPort, 1);
  print_timestamp("open_gate");
  door_open();
  bool guard = is_guard(p.src[0]);
  if (guard) {
    const uint8_t extra[4] = {0, 0, p.src[1], p.src[2]};
    report_unlock(0x10 | UNLOCK_BY_GUARD, extra);
    static const uint8_t kNoDevice[6] = {0, 0, 0, 0, 0, 0};
    qv_elevator_ctrl(0, 1, 0, kNoDevice, nullptr);
  } else {
    report_unlock(0x10 | UNLOCK_BY_INDOOR, p.src + 1);
    if (is_indoor(p.src[0])) floor_ask_start(p.src, p.src_ip);
  }
  box(kUnlockBoxText, CALL_WIN_CURRENT);
  if (timer_restart(g_unlock_delay_timer, kUnlockDelayTicks, T_Unlock_Delay) != 0) {
    // Without the timer that clears it, the flag would leave every later unlock unanswered
    // until a restart: the one-second guard is given up instead.
    syslog_printf("remote unlock: no free timer, the next unlock is not held off\r\n");
    unlock_delay_flag = 0;
  }
}

// ---- card commands ---------------------------------------------------------------------------

void card_cmd_sender(const UDP_CMD_VIEW& p) {
  uint8_t code[6] = {};
  IPToAddr(p.src_ip, code);
  auto cfg = localcfg_lock();
  std::memcpy(LocalCfg.CardCmd_IP.data(), p.src_ip, 4);
  std::memcpy(LocalCfg.CardCmd_Addr.data(), code, 6);
}

void card_post(const UDP_CMD_VIEW& p, DOOR_CARD_REQ_T& req) {
  std::memcpy(req.sender_addr, p.src, 6);
  std::memcpy(req.sender_ip, p.src_ip, 4);
  const DOOR_OPS_T* ops = door_ops();
  if (ops == nullptr || ops->card_snd_msg == nullptr) {
    debug_printf("card command %x: no card worker\r\n", p.cmd);
    return;
  }
  int rc = ops->card_snd_msg(&req);
  if (rc == -2) syslog_printf("card info malloc fail\r\n");
  else if (rc != 0) syslog_printf("card command %x: not posted to the card worker\r\n", p.cmd);
}

void card_register(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, 5)) return;
  uint32_t rec_size = p.data[3] == 1 ? 13u : 4u;
  uint32_t n = 5 + p.data[4] * rec_size;
  if (!udp_cmd_need(p, static_cast<int>(n))) return;
  door_cmd_seq = le16(p.data);
  // The worker's answer goes to the sender of the command: named before it is posted.
  card_cmd_sender(p);
  DOOR_CARD_REQ_T req{};
  req.cmd = 3;
  req.data = p.data;
  req.data_len = n;
  card_post(p, req);
}

void card_delete(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, 4)) return;
  uint8_t count = p.data[3];
  // The worker's data is one byte longer than the card numbers; the byte after the last
  // number is zero when the sender did not send it.
  uint32_t numbers_end = 4 + count * 4u;
  if (!udp_cmd_need(p, static_cast<int>(numbers_end))) return;
  door_cmd_seq = le16(p.data);
  debug_printf("card num = %d\n", count);
  dump_hex("card:", p.data + 4, 0, std::min(10, p.data_len - 4));
  uint8_t copy[5 + 255 * 4] = {};
  uint32_t avail = std::min<uint32_t>(numbers_end + 1, static_cast<uint32_t>(p.data_len));
  std::memcpy(copy, p.data, avail);
  dump_hex("delete card_info_1:", copy, 0, static_cast<int>(numbers_end + 1));
  card_cmd_sender(p);
  DOOR_CARD_REQ_T req{};
  req.cmd = 5;
  req.data = copy;
  req.data_len = numbers_end + 1;
  card_post(p, req);
}

void card_by_type(const UDP_CMD_VIEW& p, uint8_t cmd) {
  if (!udp_cmd_need(p, 3)) return;
  debug_printf("delelte all the cards!!!!!!\r\n");
  door_cmd_seq = le16(p.data);
  card_cmd_sender(p);
  DOOR_CARD_REQ_T req{};
  req.cmd = cmd;
  req.type = p.data[2];
  card_post(p, req);
  debug_printf("DELETE ALL THE CARD THAT TYPE IS %d\r\n", req.type);
}

void card_check(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, 4)) return;
  debug_printf("check the card!!!!!!\r\n");
  dump_hex("buff[sizeof(struct _ComonDataHead)] = ", p.data, 0, 4);
  card_cmd_sender(p);
  DOOR_CARD_REQ_T req{};
  req.cmd = 13;
  std::memcpy(req.card_number, p.data, 4);
  dump_hex("msg.arg = ", req.card_number, 0, 4);
  card_post(p, req);
}

void card_file_ask(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, 1)) return;
  card_cmd_sender(p);
  uint8_t type = p.data[0];
  Send_CardAuthFile_Reply(p.src, p.src_ip, kUdpCmdPort, type);
  const DOOR_OPS_T* ops = door_ops();
  if (ops == nullptr || ops->export_card_id_auth == nullptr) {
    debug_printf("card file: no card store\r\n");
    return;
  }
  if (ops->export_card_id_auth(type) != 0) {
    syslog_printf("card file of type %d: not written, no upload\r\n", type);
    return;
  }
  std::string file = board_path("/mnt/nand1-2/working/Resources/database/card_id_auth.bin");
  long size = read_file_len("./Resources/database/card_id_auth.bin");
  // No card of that type leaves no file: nothing to upload.
  if (size <= 0) {
    debug_printf("card file of type %d: empty, no upload\r\n", type);
    return;
  }
  // The next card-file request writes the same file, perhaps for another type, before this
  // upload has started: the upload takes this type's file with it now.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (read_file("./Resources/database/card_id_auth.bin", bytes.data(), size) != size) {
    syslog_printf("card file of type %d: unreadable, no upload\r\n", type);
    return;
  }
  CALL_FILE_TASK_T task{};
  task.data = bytes.data();
  task.resource_type = kCardFileResType;
  std::memcpy(task.dest_ip, p.src_ip, 4);
  std::memcpy(task.dest_addr, p.src, 6);
  std::snprintf(task.file, sizeof task.file, "%s", file.c_str());
  task.file_id = kCardFileId;
  task.size = static_cast<uint32_t>(size);
  task.packets = static_cast<uint32_t>((size + 1023) / 1024);
  const CALL_EXT_OPS_T* ext = call_ext_ops();
  if (ext && ext->file_transfer_list_add)
    ext->file_transfer_list_add(&task);
  else
    debug_printf("card file: no file transfer\r\n");
}

// ---- answers to the station's reports ---------------------------------------------------------

// The fee prompt of the last answer that ended a card-unlock report: one at most is pending,
// and a later answer's prompt replaces it.
void T_Fee_Prompt() {
  void (*sound)() = nullptr;
  {
    std::lock_guard<std::mutex> l(g_timer_mutex);
    if (call_timer_fired(g_fee_timer) < 0) return;
    sound = g_fee_sound;
    g_fee_sound = nullptr;
  }
  if (sound != nullptr) sound();
}

void unlock_report_answer(const UDP_CMD_VIEW& p) {
  // Only the answer to a report that is waiting for it brings a fee notice for the card just
  // shown; any other (a repeat, a late answer, a stray one) is dropped, so a flood of them
  // cannot take the timers that calls need.
  if (talkback_msg_answer(MSG_CARD_UNLOCK) != 0) {
    debug_printf("unlock report answer: no report waits for it, ignored\n");
    return;
  }
  if (p.data_len < 4) return;
  uint8_t notice = p.data[3];
  if (notice >> 4) {
    debug_printf("have audio info...\n");
    const DOOR_OPS_T* ops = door_ops();
    void (*sound)() = nullptr;
    if (ops && (notice >> 4) == 1) sound = ops->fee_indicate_audio_notify;
    if (ops && (notice >> 4) == 2) sound = ops->fee_overdue_audio_notify;
    if (sound != nullptr) {
      debug_printf("StartTimer  fee_indicate_audio_notify...\n");
      std::lock_guard<std::mutex> l(g_timer_mutex);
      if (call_timer_start(g_fee_timer, kFeeNoticeTicks, T_Fee_Prompt, 1) == 0) {
        g_fee_sound = sound;
        debug_printf("timer ----->id=%d\r\n", g_fee_timer.id);
      } else {
        g_fee_sound = nullptr;
        syslog_printf("fee prompt: no free timer, not played\r\n");
      }
    }
  }
  if (notice & 0x0F) debug_printf("have text info...\n");
}

void passwd_answer(const UDP_CMD_VIEW& p) {
  debug_printf("COM_USERPASSUNLOCKREPLY...\n");
  if (!udp_cmd_need(p, 1)) return;
  if (passwd_unlock_take() != 1) return;
  uint8_t answer = p.data[0];
  if (answer == 1) {
    debug_printf("pass...open door\n");
    door_open();
    floor_ask_start(p.src, p.src_ip);
    box(kUnlockBoxText, CALL_WIN_HOME);
  } else if (answer == 0) {
    debug_printf("password erro...\n");
    static const uint8_t kWrong[3] = {6, 3, 3};
    callui_bg2ui(kWrong, sizeof kWrong);
  } else {
    debug_printf("unsupport...\n");
    box(kUnsupportedBoxText, CALL_WIN_HOME);
  }
  report_unlock(static_cast<uint8_t>((answer & 15) * 16 + UNLOCK_BY_RESIDENT_PASSWD), p.src + 1);
}

}  // namespace

void DoorCommonDeal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                    int) {
  UDP_CMD_VIEW p = udp_cmd_view(pack, src_ip);
  debug_printf("\r\n>DoorCommonDeal : 0x%X\r\n", p.cmd);
  switch (p.cmd) {
    case COM_REMOTE_UNLOCK: remote_unlock(p); break;
    case COM_CARD_REGISTER: card_register(p); break;
    case COM_CARD_DELETE: card_delete(p); break;
    case COM_CARD_DELETE_ALL: card_by_type(p, 7); break;
    case COM_CARD_COUNT: card_by_type(p, 9); break;
    case COM_CARD_CHECK: card_check(p); break;
    case COM_CARD_FILE_ASK: card_file_ask(p); break;
    case COM_UNLOCK_UPLOAD_REPLY: unlock_report_answer(p); break;
    case COM_CARD_REGISTER_REPLY: talkback_msg_answer(MSG_CARD_ADD); break;
    case COM_CARD_DELETE_REPLY:
      talkback_msg_answer(MSG_CARD_DELETE);
      card_cmd_sender(p);
      break;
    case COM_USERPASSUNLOCKREPLY: passwd_answer(p); break;
    default: debug_printf("unknow common\n"); break;
  }
}

// ---- sender policy ---------------------------------------------------------------------------

namespace {

// The management centre, or the device configured as the card-command sender.
bool card_commander(const _ComonDataHead* h, const uint8_t ip[4]) {
  bool genuine = ip_matches_addr(h->src_addr, ip);
  if (h->src_addr[0] == DEV_MANAGE && genuine) return true;
  auto cfg = localcfg_lock();
  static const uint8_t kNone[4] = {0, 0, 0, 0};
  if (std::memcmp(LocalCfg.CardCmd_IP.data(), kNone, 4) == 0) return false;
  if (std::memcmp(LocalCfg.CardCmd_IP.data(), ip, 4) != 0) return false;
  return genuine || std::memcmp(LocalCfg.CardCmd_Addr.data(), h->src_addr, 6) == 0;
}

}  // namespace

int door_policy(const _ComonDataHead* h, const uint8_t ip[4]) {
  uint8_t kind = h->src_addr[0];
  bool genuine = ip_matches_addr(h->src_addr, ip);
  switch (udp_cmd(h->family, h->code)) {
    case COM_REMOTE_UNLOCK:
      return udp_policy_verdict(genuine && (is_indoor(kind) || is_guard(kind) || kind == DEV_MANAGE), h,
                     ip);
    case COM_CARD_REGISTER:
    case COM_CARD_DELETE:
    case COM_CARD_DELETE_ALL:
    case COM_CARD_COUNT:
    case COM_CARD_CHECK:
    case COM_CARD_FILE_ASK:
    case COM_UNLOCK_UPLOAD_REPLY:
    case COM_CARD_REGISTER_REPLY:
    case COM_CARD_DELETE_REPLY:
      return udp_policy_verdict(card_commander(h, ip), h, ip);
    case COM_USERPASSUNLOCKREPLY: {
      // Only an indoor unit of the flat that was asked answers for its password.
      uint8_t flat[6];
      bool asked = passwd_unlock_flat(flat) == 0 && is_indoor(kind) &&
                   std::memcmp(h->src_addr + 1, flat + 1, 4) == 0;
      return udp_policy_verdict(asked && genuine, h, ip);
    }
    default:
      return udp_policy_verdict(genuine, h, ip);
  }
}

int door_family_register() {
  int rc = 0;
  rc |= udp_family_register(4, door_policy, DoorCommonDeal);
  rc |= udp_family_register(8, elevator_policy, Elevator_Common_Deal);
  return rc == 0 ? 0 : -1;
}

void door_family_unregister() {
  udp_family_unregister(4);
  udp_family_unregister(8);
}

void door_reset() {
  {
    std::lock_guard<std::mutex> l(g_timer_mutex);
    call_timer_destroy(g_unlock_delay_timer);
    call_timer_destroy(g_broadcast_timer);
    call_timer_destroy(g_fee_timer);
    g_fee_sound = nullptr;
  }
  unlock_delay_flag = 0;
  broadcast_unlock_flag = 0;
  door_cmd_seq = 0;
  floor_ask_reset();
}
