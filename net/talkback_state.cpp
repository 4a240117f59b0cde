// The family-3 dispatch: the sender policy, the handler of each call state with its source
// check, and the start-up of call control.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/addr_code.h"
#include "net/call_ops.h"
#include "net/talk_supervise.h"
#include "net/talkback.h"
#include "net/talkback_priv.h"
#include "net/talkback_send.h"
#include "net/udp_resend.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/timer.h"

namespace {

// Tick counts given to Create_Timer by TimerTab_Init: 30 for the handshake send timer
// (T_Send_HandAsk) and 10 for the receive timeout timer (T_HandTimeOut).
constexpr uint32_t kHandSendTicks = 30;
constexpr uint32_t kHandRecTicks = 10;

bool is_guard_kind(uint8_t kind) { return kind == DEV_GUARDUNIT || kind == DEV_GUARD; }

bool is_indoor_kind(uint8_t kind) { return kind == DEV_INDOOR_A || kind == DEV_INDOOR_B; }

// A unit of the flat `flat` names: building, unit, floor and room agree. Indoor units 1-6 of a
// flat have kind 'a', units 7 and 8 kind 'b': a flat's address (kind 'a') covers both kinds.
// Other devices match only their own kind.
bool of_flat(const uint8_t* src, const uint8_t* flat) {
  // Only bytes 1-4 are compared, so byte 5 (the device number) never matters. A DEV_INDOOR_B
  // source whose bytes 1-4 equal those of a DEV_INDOOR_A flat matches. A guard source with the
  // same bytes 1-4 does not.
  if (std::memcmp(src + 1, flat + 1, 4) != 0) return false;
  return src[0] == flat[0] || (is_indoor_kind(src[0]) && is_indoor_kind(flat[0]));
}

// Callee check (states 2, 3, 6): a guard call accepts any guard device; a flat call every
// unit of the called flat (the device number is not compared).
bool callee_ok(const CALL_PKT_T& p, bool log_wrong) {
  // For a guard call only the sender's kind is checked. It returns before the log, so a wrong
  // guard-call sender is never logged.
  if (ConnectStat.Callee_Kind == CALLEE_GUARD) return is_guard_kind(p.src_addr[0]);
  if (of_flat(p.src_addr, ConnectStat.Currentalk_Addr.data())) return true;
  // Only the wait-for-reply state asks for this log. The pick-wait and hang-up-wait states drop
  // wrong senders silently.
  if (log_wrong) debug_printf("addr wrong!\n");
  return false;
}

// Peer check (states 4, 5, 7, 9).
bool peer_ok(const CALL_PKT_T& p) {
  // Any datagram from Cloud_IP passes, whatever call it belongs to.
  return ConnectStat.Peer_IP.equals(p.src_ip) || std::memcmp(p.src_ip, Cloud_IP, 4) == 0;
}

void answer_busy(const CALL_PKT_T& p) { Send_Busy(p.src_addr, p.src_ip, kUdpCmdPort); }

// Runs left of a timer as the time-count answer carries it.
void answer_time_count(const CALL_PKT_T& p, const CALL_TIMER_T& t) {
  // call_timer_left is cut to its low 8 bits; for example, 300 runs left travel as 44.
  Send_TimeCountReply(p.src_addr, p.src_ip, kUdpCmdPort,
                      static_cast<uint8_t>(call_timer_left(t)));
}

void log_state(const char* name, const CALL_PKT_T& p) {
  debug_printf("%s...%x\n", name, p.cmd);
}

// The hang-up, handshake and time-count asks, answered alike in every state that has a
// peer: the time count with the runs left of the state's own timer. Other commands are
// ignored.
void talk_common_deal(const CALL_PKT_T& p, const CALL_TIMER_T& count) {
  // A peer command outside these four is dropped without an answer.
  switch (p.cmd) {
    case COM_HANDUPASK: HandUp_Ask_Deal(p); break;
    case COM_HANDASK: Hand_Ask_Deal(p.pack, p.src_ip); break;
    case COM_HANDREPLY: Hand_Reply_Deal(); break;
    case COM_TIMECOUNTASK: answer_time_count(p, count); break;
    default: break;
  }
}

// Wait hook set by talkback_set_transfer_wait; null means a real one-second sleep. It is atomic
// because the setter and talkback_transfer_wait may run on different threads.
std::atomic<void (*)(unsigned)> g_transfer_wait{nullptr};

}  // namespace

// ---- datagram access ------------------------------------------------------------------------

CALL_PKT_T call_pkt(const uint8_t* pack, const uint8_t src_ip[4]) {
  CALL_PKT_T p{};
  p.pack = pack;
  p.src_ip = src_ip;
  p.src_addr = pack + HEAD_OFF_SRC;
  p.data = pack + HEAD_LEN;
  p.cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  // Length is two head bytes, low byte first: bytes 0x10 0x00 give 16. The shift binds tighter
  // than the OR, so no parentheses are needed.
  p.data_len = pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8;
  return p;
}

bool call_need(const CALL_PKT_T& p, int n) {
  if (p.data_len >= n) return true;
  // 16 chars hold the longest dotted IPv4 string plus its terminating NUL.
  char ip[16];
  ip_to_str(p.src_ip, ip);
  debug_printf("call command %x from %s: %d data bytes, %d needed, dropped\n", p.cmd, ip,
               p.data_len, n);
  return false;
}

// The state lives in Local.Status. The handlers change it only under the call-state mutex, so a
// state read there stays valid for the whole dispatch.
void call_set_state(uint16_t state) { Local.Status = state; }
uint16_t call_state() { return Local.Status.load(); }

// ---- state handlers -------------------------------------------------------------------------

void STA_NORMALSTANDBY_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                            uint16_t, int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  log_state("STA_NORMALSTANDBY_Deal", p);
  // The idle station acts only on monitor asks; every other command is dropped.
  if (p.cmd != COM_MONITORASK) return;
  // A window other than the idle one is open: someone is using the station.
  if (Local.Busy.load() != 0)
    answer_busy(p);
  else
    Monitor_Ask_Deal(p);
}

void STA_WAITCALLREPLY_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                            uint16_t, int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  log_state("STA_WAITCALLREPLY_Deal", p);
  // The busy answer comes before the callee check, so any sender asking to monitor during an
  // outgoing call is told the station is busy.
  if (p.cmd == COM_MONITORASK) return answer_busy(p);
  if (!callee_ok(p, true)) return;
  switch (p.cmd) {
    case COM_CALLREPLY: Call_Reply_Deal(p); break;
    case COM_PICK: Pick_Ask_Deal(p); break;
    // The busy answer is only recorded here. The state does not change on it.
    case COM_BUSY: ConnectStat.Busy_Flag = 1; break;
    case COM_HANDUPASK: HandUp_Ask_Deal(p); break;
    case COM_HANDASK: {
      Hand_Ask_Deal(pack, src_ip);
      uint8_t ip[4];
      ConnectStat.Peer_IP.get(ip);
      // The handshake reply goes to the recorded callee address at Peer_IP, which need not be the
      // unit that sent the ask, since any unit of the flat passes callee_ok.
      Send_HandReply(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort);
      break;
    }
    case COM_HANDREPLY: Hand_Reply_Deal(); break;
    case COM_VIDEOASK: Video_Ask_Deal(p); break;
    case COM_CALLTURNASK: Call_Turn_Ask_Deal(pack, src_ip); break;
    default: break;
  }
}

void STA_WAITPICKASK_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                          uint16_t, int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  log_state("STA_WAITPICKASK_Deal", p);
  if (p.cmd == COM_MONITORASK) return answer_busy(p);
  if (!callee_ok(p, false)) return;
  switch (p.cmd) {
    case COM_CALLREPLY: Call_Reply_Deal(p); break;
    case COM_PICK: Pick_Ask_Deal(p); break;
    case COM_VIDEOASK: Video_Ask_Deal(p); break;
    case COM_CALLTURNASK: Call_Turn_Ask_Deal(pack, src_ip); break;
    case COM_CALLTRANSFER:
      debug_printf("COM_CALLTRANSFER...\n");
      Call_Transfer_Deal(pack, src_ip, false);
      break;
    case COM_CALLTRANSFER_SHORTCODE: Call_Transfer_Deal(pack, src_ip, true); break;
    // The time-count ask in this state reports the ring timer's runs left.
    default: talk_common_deal(p, Talk_RingTimer); break;
  }
}

void STA_MONITORSTAT_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                          uint16_t, int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  log_state("STA_MONITORSTAT_Deal", p);
  // Computed before the branch because the monitor-ask answer also depends on it.
  bool peer = peer_ok(p);
  if (p.cmd == COM_MONITORASK) {
    // The watching unit asking again keeps its picture; anyone else finds the station busy.
    if (peer)
      Send_MonitorReply(p.src_addr, p.src_ip, kUdpCmdPort);
    else
      answer_busy(p);
    return;
  }
  if (!peer) return;
  // A pick from the watching unit goes to Pick_Ask_Deal. Everything else goes to the common asks
  // with the countdown timer.
  if (p.cmd == COM_PICK)
    Pick_Ask_Deal(p);
  else
    talk_common_deal(p, Talk_CountDownTimer);
}

void STA_MONITORCALL_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                          uint16_t, int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  debug_printf("STA_MONITORCALL_Deal...\n");
  if (p.cmd == COM_MONITORASK) return answer_busy(p);
  if (!peer_ok(p)) return;
  // In this state a pick is only answered. Nothing here changes the state.
  if (p.cmd == COM_PICK)
    Send_PickReply(p.src_addr, p.src_ip, kUdpCmdPort);
  else
    talk_common_deal(p, Talk_CountDownTimer);
}

void STA_WAITHANDUPREPLY_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                              uint16_t, int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  debug_printf("STA_WAITHANDUPREPLY_Deal...\n");
  if (p.cmd == COM_MONITORASK) return answer_busy(p);
  if (!callee_ok(p, false)) return;
  if (p.cmd == COM_HANDUPREPLY) {
    debug_printf("COM_HANDUPREPLY %d...\n", Local.Remotenum.load());
    // Each hang-up reply removes its sender from the remote list. The ask timer ends and the
    // station goes idle only after the last one, so with two units rung the first reply leaves
    // Remotenum at 1 and the state unchanged.
    Remote_Remove(p.src_ip);
    if (Local.Remotenum == 0) {
      call_timer_destroy(Talk_AskTimer);
      call_set_state(STA_NORMALSTANDBY);
    }
  } else if (p.cmd == COM_HANDASK) {
    debug_printf("COM_HANDASK...\n");
    // A handshake whose first data byte is 0 gets a hang-up reply rather than a handshake reply,
    // which tells the peer the call has ended. A datagram with no data byte is dropped by
    // call_need.
    if (call_need(p, 1) && p.data[0] == 0)
      Send_HandUpReply(p.src_addr, p.src_ip, kUdpCmdPort);
  }
}

void STA_CALLING_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                      int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  log_state("STA_CALLING_Deal", p);
  if (p.cmd == COM_MONITORASK) return answer_busy(p);
  if (!peer_ok(p)) return;
  switch (p.cmd) {
    case COM_PICK: Send_PickReply(p.src_addr, p.src_ip, kUdpCmdPort); break;
    case COM_VIDEOASK: Video_Ask_Deal(p); break;
    case COM_CALLSUSPENDASK:
      // The suspend reply is sent before Call_Suspend_Deal changes anything.
      Send_UdpCommon(COM_CALLSUSPENDREPLY, p.src_addr, p.src_ip, kUdpCmdPort);
      Call_Suspend_Deal();
      break;
    case COM_CALLTURNASK: Call_Turn_Ask_Deal(pack, src_ip); break;
    default: talk_common_deal(p, Talk_CountDownTimer); break;
  }
}

void STA_SUSPEND_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                      int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  log_state("STA_SUSPEND_Deal", p);
  if (p.cmd == COM_MONITORASK) return answer_busy(p);
  if (p.cmd == COM_VIDEOASK) {
    // While the call is held another unit of the dialled flat may look at the visitor.
    bool ok = peer_ok(p) || of_flat(p.src_addr, ConnectStat.Dial_Addr.data());
    if (!ok) return;
    Remote_Add(p.src_addr, p.src_ip, 0, 0);
    Video_Ask_Deal(p);
    return;
  }
  if (!peer_ok(p)) return;
  switch (p.cmd) {
    case COM_CALLSUSPENDASK:
      // A repeated suspend ask in the held state is only answered again; the state stays.
      Send_UdpCommon(COM_CALLSUSPENDREPLY, p.src_addr, p.src_ip, kUdpCmdPort);
      break;
    case COM_CALLREMOVEASK:
      Send_UdpCommon(COM_CALLREMOVEREPLY, p.src_addr, p.src_ip, kUdpCmdPort);
      Call_Remove_Deal();
      break;
    case COM_CALLTURNASK: Call_Turn_Ask_Deal(pack, src_ip); break;
    case COM_HANDUPASK: HandUp_Ask_Deal(p); break;
    default: break;
  }
}

void STA_CHECK_INTERCEPT_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                              uint16_t, int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  log_state("STA_CHECK_INTERCEPT_Deal", p);
  if (p.cmd == COM_MONITORASK) return answer_busy(p);
  // Only an intercept status reply from a guard-kind sender with at least one data byte reaches
  // Intercept_Reply_Deal.
  if (p.cmd != COM_INTERCEPT_STAT_REPLY || !is_guard_kind(p.src_addr[0])) return;
  if (!call_need(p, 1)) return;
  Intercept_Reply_Deal(pack);
}

void talkback_state_deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t* own_ip,
                         uint16_t port, int len) {
  // The call-state mutex is held through the handler call. The state is read once, so the handler
  // chosen matches the state when the datagram arrived, even if the handler changes it.
  auto lock = call_state_lock();
  FAMILY_HANDLER h = nullptr;
  switch (call_state()) {
    case STA_TESTMODEL: {
      const CALL_EXT_OPS_T* ext = call_ext_ops();
      // Test mode uses the extension's handler. Without extension ops, or with a null entry, the
      // datagram is dropped.
      h = ext ? ext->Test_And_Config_Deal : nullptr;
      break;
    }
    case STA_NORMALSTANDBY: h = STA_NORMALSTANDBY_Deal; break;
    case STA_WAITCALLREPLY: h = STA_WAITCALLREPLY_Deal; break;
    case STA_WAITPICKASK: h = STA_WAITPICKASK_Deal; break;
    case STA_MONITORSTAT: h = STA_MONITORSTAT_Deal; break;
    case STA_MONITORCALL: h = STA_MONITORCALL_Deal; break;
    case STA_WAITHANDUPREPLY: h = STA_WAITHANDUPREPLY_Deal; break;
    case STA_CALLING: h = STA_CALLING_Deal; break;
    case STA_SUSPEND: h = STA_SUSPEND_Deal; break;
    case STA_CHECK_INTERCEPT: h = STA_CHECK_INTERCEPT_Deal; break;
    default: break;  // states 8 and 11 have no handler
  }
  if (h != nullptr) h(pack, src_ip, own_ip, port, len);
}

// ---- sender policy --------------------------------------------------------------------------

namespace {

// Commands a call peer sends during a call. talkback_policy accepts these from the cloud relay
// without the address check.
bool is_call_peer_cmd(uint16_t cmd) {
  switch (cmd) {
    case COM_CALLREPLY: case COM_HANDUPASK: case COM_HANDUPREPLY: case COM_PICK:
    case COM_BUSY: case COM_HANDASK: case COM_HANDREPLY: case COM_VIDEOASK:
    case COM_TIMECOUNTASK: case COM_CALLTRANSFER: case COM_CALLSUSPENDASK:
    case COM_CALLREMOVEASK: case COM_CALLTURNASK: case COM_CALLTRANSFER_SHORTCODE:
      return true;
    default:
      return false;
  }
}

}  // namespace

int talkback_policy(const _ComonDataHead* head, const uint8_t src_ip[4]) {
  uint16_t cmd = udp_cmd(head->family, head->code);
  uint8_t kind = head->src_addr[0];
  bool from_cloud = std::memcmp(src_ip, Cloud_IP, 4) == 0;
  // genuine holds only when the head's source address matches the sending IP, as ip_matches_addr
  // judges it.
  bool genuine = ip_matches_addr(head->src_addr, src_ip);
  if (is_call_peer_cmd(cmd)) {
    // Call peers are the indoor units and the guard devices; the cloud relay speaks for
    // the peer of the call.
    if (from_cloud) return 0;
    bool peer_kind = kind == DEV_INDOOR_A || kind == DEV_INDOOR_B || is_guard_kind(kind);
    return peer_kind && genuine ? 0 : -1;
  }
  switch (cmd) {
    case COM_MONITORASK:
      // Monitor asks are accepted only from genuine indoor units.
      return (kind == DEV_INDOOR_A || kind == DEV_INDOOR_B) && genuine ? 0 : -1;
    case COM_INTERCEPT_STAT_REPLY:
      return is_guard_kind(kind) && genuine ? 0 : -1;
    case COM_CALLRECORD_UPLOAD_REPLY:
      // Only a genuine management-centre device may answer a call-record upload.
      return kind == DEV_MANAGE && genuine ? 0 : -1;
    default:
      // Short-code queries and whatever else arrives: the sender must at least be who it
      // says it is; the handlers decide the rest.
      return genuine ? 0 : -1;
  }
}

// ---- start-up and tests ---------------------------------------------------------------------

namespace {

void shortcode_stage(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t* own_ip,
                     uint16_t port, int len) {
  const CALL_EXT_OPS_T* ext = call_ext_ops();
  // The short-code stage does nothing unless extension ops with a short-code handler are
  // installed.
  if (ext != nullptr && ext->shortcode_udp_deal != nullptr)
    ext->shortcode_udp_deal(pack, src_ip, own_ip, port, len);
}

}  // namespace

int talkback_family_register() {
  // Family 3 is registered with its policy, its state dispatcher, TalkBack_Common_Deal and the
  // short-code stage.
  return udp_family_register(3, talkback_policy, talkback_state_deal, TalkBack_Common_Deal,
                             shortcode_stage);
}

void TimerTab_Init() {
  syslog_printf("TimerTab_Init...\r\n");
  {
    // The heartbeat timers are created under the call-state mutex, which the handlers hold when
    // they read these timers. They are only created here, not started.
    auto lock = call_state_lock();
    Hand_RecTimer = Create_Timer(kHandRecTicks, T_HandTimeOut, 0);
    Hand_SendTimer = Create_Timer(kHandSendTicks, T_Send_HandAsk, 0);
  }
  debug_printf("Hand_RecTimer id is ------------------->%d\n", Hand_RecTimer.load());
  debug_printf("Hand_SendTimer id is ------------------->%d\n", Hand_SendTimer.load());
  // A negative id means no timer could be had. Start-up still continues, and calls then run
  // without the heartbeat.
  if (Hand_RecTimer.load() < 0 || Hand_SendTimer.load() < 0)
    syslog_printf("TimerTab_Init: no free timer, calls run without the heartbeat\r\n");
  // The resend timer runs every tick and is started at once, unlike the heartbeat timers.
  int resend = Create_Timer(1, T_Resend_Udp, 0);
  if (resend < 0 || StartTimer(resend) != 0)
    syslog_printf("TimerTab_Init: no free timer, datagrams are not resent\r\n");
  // The family is registered last, so its handlers are not reached through it before the timers
  // exist.
  talkback_family_register();
}

void talkback_set_transfer_wait(void (*wait_ms)(unsigned ms)) { g_transfer_wait = wait_ms; }

void talkback_transfer_wait() {
  // A hook is given 1000 ms; otherwise the thread really sleeps one second. The caller holds the
  // call-state mutex, so call datagrams wait for the whole pause.
  if (auto wait = g_transfer_wait.load()) {
    wait(1000);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

void talkback_reset() {
  // The core reset runs first and supervision second, both under the call-state mutex, so no
  // datagram handler sees a half-cleared call.
  auto lock = call_state_lock();
  talkback_reset_core();
  talk_supervise_reset();
}
