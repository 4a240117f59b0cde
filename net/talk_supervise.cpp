// Call supervision: interception by the guard devices, the heartbeat, hold, resume, turn,
// transfers and the call record.
#include "net/talk_supervise.h"

#include <atomic>
#include <cstring>

#include "runtime/addr_code.h"
#include "net/call_ops.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/talkback_priv.h"
#include "net/talkback_send.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/timer.h"

namespace {

// Interval, in timer ticks, of each intercept query and each intercept call ask.
constexpr uint32_t kInterceptTicks = 5;
// Runs of the ask timer: every run before the last resends the ask, and the last one decides.
constexpr uint32_t kAskRuns = 3;
// The third heartbeat answer in a row that fails to arrive ends the call.
constexpr int kHandMissLimit = 3;
// Runs the countdown timer gets for talking; hold gives it kHoldRuns instead.
constexpr uint32_t kTalkRuns = 120;
constexpr uint32_t kHoldRuns = 180;

// Missed heartbeat answers; zeroed by the audio receiver without the call-state mutex.
std::atomic<int> g_hand_miss{0};

// The held peer had video when the call was put on hold (so resume gives it back and the
// video count stays exact).
bool g_held_video = false;

// The guard addresses are copied under the config lock, so the two sends run without holding it.
// Both asks name the dialled flat.
void send_intercept_queries() {
  uint8_t gu_addr[6], gu_ip[4], g_addr[6], g_ip[4];
  {
    auto cfg = localcfg_lock();
    std::memcpy(gu_addr, LocalCfg.GuardUnit_Addr.data(), 6);
    std::memcpy(gu_ip, LocalCfg.GuardUnit_IP.data(), 4);
    std::memcpy(g_addr, LocalCfg.Guard_Addr.data(), 6);
    std::memcpy(g_ip, LocalCfg.Guard_IP.data(), 4);
  }
  Send_Intercept_Stat_ASK(gu_addr, gu_ip, kUdpCmdPort, ConnectStat.Dial_Addr.data());
  Send_Intercept_Stat_ASK(g_addr, g_ip, kUdpCmdPort, ConnectStat.Dial_Addr.data());
}

// Peer_IP and Currentalk_Addr are the ones Build_Intercept_Call set for the guard device.
void send_intercept_call_ask() {
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  Send_Intercept_Call_ASK(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort,
                          ConnectStat.Dial_Addr.data());
}

// A configured guard address of a kind that cannot be called ends the call attempt like an
// unanswered one, so the station never stays in the intercept query.
void call_guard(bool guard_unit) {
  uint8_t addr[6];
  {
    auto cfg = localcfg_lock();
    std::memcpy(addr, guard_unit ? LocalCfg.GuardUnit_Addr.data() : LocalCfg.Guard_Addr.data(),
                6);
  }
  if (Build_Intercept_Call(addr) == 0) call_refused_go_idle();
}

// A new call (call_type 0, no origin) to the flat the visitor dialled. A refusal (0) sends the
// station back to idle.
void call_dialled_flat() {
  uint8_t flat[6];
  std::memcpy(flat, ConnectStat.Dial_Addr.data(), 6);
  if (Build_NewCall(flat, 0, nullptr) == 0) call_refused_go_idle();
}

// The transfer procedure up to the new call: the ringing call ends, the requester gets its
// answer and the ringing units are told to stop.
void transfer_end_ringing(const uint8_t req_addr[6], const uint8_t req_ip[4], uint16_t port) {
  // The ringing call's timers stop first, so no ring expiry acts on the call that is being ended.
  call_stop_state_timers(STA_WAITPICKASK);
  HandUp(0);
  Remote_RemoveAll();
  Send_CallTransReply(req_addr, req_ip, port);
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  Send_HandUpAsk(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort, 1);
  // The old callee's units need a moment to let go of the line before the new call rings.
  talkback_transfer_wait();
}

}  // namespace

// ---- interception ---------------------------------------------------------------------------

void Check_Intercept_Start(const uint8_t flat[6]) {
  // Each intercept field holds 0 for no answer, 1 for interception set, and 2 for an answer
  // without it. Clearing them means a previous query's answers never count.
  ConnectStat.Guard_Answered = 0;
  std::memcpy(ConnectStat.Dial_Addr.data(), flat, 6);
  Local.Guard_Intercept = 0;
  Local.GuardUnit_Intercept = 0;
  send_intercept_queries();
  // The query just sent counts as the first try.
  Talk_RetryCount = 1;
  if (call_timer_start(Talk_AskTimer, kInterceptTicks, T_Check_Intercept, kAskRuns) != 0) {
    // Nothing would end the query, and every later call would be refused while it stands:
    // the visitor's call is not placed.
    syslog_printf("call: no free timer for the intercept query, call not placed\r\n");
    callui_msgbox(CALL_BOX_NO_ANSWER, CALL_WIN_HOME);
    return;
  }
  // The state changes only once the timer runs, so a failed start leaves the previous state.
  call_set_state(STA_CHECK_INTERCEPT);
}

void Intercept_Reply_Deal(const uint8_t* pack) {
  // The source device kind in the head picks the guard station. Every other source counts as the
  // guard unit.
  bool guard_station = pack[HEAD_OFF_SRC] == DEV_GUARD;
  // The byte at HEAD_LEN carries the answer: nonzero means interception is set.
  bool set = pack[HEAD_LEN] != 0;
  if (guard_station) {
    ConnectStat.Guard_Answered = 1;
    if (set) {
      Local.Guard_Intercept = 1;
      debug_printf("Guard has setted interception...\n");
    } else {
      // A 1 is never lowered: a "not set" answer that follows a "set" one, such as a repeated
      // query's, keeps the interception.
      if (Local.Guard_Intercept == 0) Local.Guard_Intercept = 2;
      debug_printf("Guard do not set interception...\n");
    }
  } else if (set) {
    Local.GuardUnit_Intercept = 1;
    debug_printf("GuardUnit has setted interception...\n");
  } else {
    if (Local.GuardUnit_Intercept == 0) Local.GuardUnit_Intercept = 2;
    debug_printf("GuardUnit do not set interception...\n");
  }
}

void T_Check_Intercept() {
  auto lock = call_state_lock();
  int left = call_timer_fired(Talk_AskTimer);
  // A stale expiry (from a destroyed or replaced timer) changes nothing.
  if (left < 0) return;
  if (left > 0) {
    send_intercept_queries();
    ++Talk_RetryCount;
    return;
  }
  // Decision at the last run. The guard unit is called when it set interception, or when the guard
  // station set it and the unit answered at all. The guard station is called only when it set
  // interception and the unit stayed silent. Otherwise the flat is called. Example: g=1 and gu=2
  // calls the unit; g=0 and gu=2 calls the flat.
  uint8_t g = Local.Guard_Intercept;
  uint8_t gu = Local.GuardUnit_Intercept;
  if (g == 0) {
    debug_printf("Guard not exits\n");
    if (gu == 1) {
      debug_printf("GuardUnit has set intercept,call GuardUnit...\r\n");
      call_guard(true);
    } else {
      debug_printf("guardunit not exits or not set,just call\r\n");
      call_dialled_flat();
    }
  } else if (g == 1) {
    debug_printf("Guard has set intercept\r\n");
    if (gu != 0) {
      debug_printf("GuardUnit is exits,call GuardUnit\r\n");
      call_guard(true);
    } else {
      debug_printf("GuardUnit not exits,call Guard...\r\n");
      call_guard(false);
    }
  } else {
    debug_printf("Guard has not set intercept\r\n");
    if (gu == 1) {
      debug_printf("GuardUnit has set intercept,call Guardunit...\r\n");
      call_guard(true);
    } else {
      debug_printf("GuardUnit do not set or not exits,just call...\r\n");
      call_dialled_flat();
    }
  }
}

int Build_Intercept_Call(const uint8_t guard[6]) {
  // The kind is the first byte of the address code. Other kinds return 0 without touching the call
  // fields.
  uint8_t kind = guard[0];
  if (kind != DEV_GUARD && kind != DEV_GUARDUNIT) {
    dump_hex("Build_Intercept_Call: no guard device:", guard, 0, 6);
    return 0;
  }
  call_handover_reset();
  uint8_t peer[4];
  {
    auto cfg = localcfg_lock();
    // The peer IPv4 comes from the configured address of that kind, not from the code passed in.
    std::memcpy(peer, kind == DEV_GUARD ? LocalCfg.Guard_IP.data() : LocalCfg.GuardUnit_IP.data(),
                4);
  }
  ConnectStat.Peer_IP.set(peer);
  ConnectStat.Callee_Kind = CALLEE_GUARD;
  dump_hex("Build_Intercept_Call---->CallOut IP:", peer, 1, 4);
  ConnectStat.Call_Out = 1;
  ConnectStat.Busy_Flag = 0;
  ConnectStat.Intercept_Flag = 1;
  ConnectStat.Call_Id = New_CallId();
  std::memcpy(ConnectStat.Currentalk_Addr.data(), guard, 6);
  dump_hex("ConnectStat.Currentalk_Addr--->", guard, 0, 6);
  // The screens get a 9-byte event whose last six bytes are the guard's address code.
  uint8_t ev[9] = {2, 9, 2, guard[0], guard[1], guard[2], guard[3], guard[4], guard[5]};
  callui_bg2ui(ev, sizeof ev);
  send_intercept_call_ask();
  Talk_RetryCount = 1;
  call_set_state(STA_WAITCALLREPLY);
  // The state is already STA_WAITCALLREPLY. When no timer is free, call_end_no_timer handles the
  // call, and the function still returns 1.
  if (call_timer_start(Talk_AskTimer, kInterceptTicks, T_Send_Intercept_Call, kAskRuns) != 0)
    call_end_no_timer("the intercept call asks");
  return 1;
}

void T_Send_Intercept_Call() {
  auto lock = call_state_lock();
  if (call_timer_fired(Talk_AskTimer) < 0) return;
  // With the count starting at 1, runs one and two resend (the count reaches 3), and run three
  // decides. That makes three asks in all.
  if (Talk_RetryCount != 3) {
    send_intercept_call_ask();
    ++Talk_RetryCount;
    call_set_state(STA_WAITCALLREPLY);
    return;
  }
  call_ask_decide(true);
}

// ---- heartbeat ------------------------------------------------------------------------------

void Hand_Timers_Start() {
  // Misses are cleared before the interval restarts, so an earlier call's misses never count
  // against this one.
  g_hand_miss = 0;
  Reset_Timer(Hand_SendTimer);
  StartTimer(Hand_SendTimer);
}

void Hand_Timers_Stop() {
  // Both timers stop, so no ask goes out and no answer wait is left running.
  StopTimer(Hand_SendTimer);
  StopTimer(Hand_RecTimer);
}

void Hand_Reset() {
  g_hand_miss = 0;
  // The id is read atomically because the audio receive thread calls this. It is negative until
  // TimerTab_Init has made the timers.
  int id = Hand_SendTimer.load();
  if (id >= 0) Reset_Timer(id);  // audio can arrive before start-up made the timers
}

void Hand_Ask_Deal(const uint8_t* pack, const uint8_t src_ip[4]) {
  // An ask from the peer proves it is alive, so the station's own ask interval starts over. The
  // answer goes to the source address code in the head.
  Reset_Timer(Hand_SendTimer);
  Send_HandReply(pack + HEAD_OFF_SRC, src_ip, kUdpCmdPort);
}

void Hand_Reply_Deal() {
  // The answer ends the wait before its timeout can count a miss, then restarts the ask interval.
  StopTimer(Hand_RecTimer);
  Reset_Timer(Hand_SendTimer);
  g_hand_miss = 0;
}

int hand_miss_count() { return g_hand_miss.load(); }

void T_Send_HandAsk() {
  // The peer fields change under the call-state mutex, so the ask reads them under it too.
  auto lock = call_state_lock();
  // An expiry queued just before the heartbeat was stopped asks nobody.
  if (Get_TimerRunning(Hand_SendTimer) != 1) return;
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  Send_HandAsk(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort);
  // The answer wait starts only after the ask has been sent. Hand_Reply_Deal stops it.
  Reset_Timer(Hand_RecTimer);
  StartTimer(Hand_RecTimer);
}

void T_HandTimeOut() {
  auto lock = call_state_lock();
  // An answer that stopped the wait after this expiry was queued counts: no miss.
  if (Get_TimerRunning(Hand_RecTimer) != 1) return;
  StopTimer(Hand_RecTimer);
  // The counter is atomic because the audio receiver zeroes it without the call-state mutex.
  int miss = ++g_hand_miss;
  debug_printf("Hand timeout  %d...\n", miss);
  // With a limit of 3, the first and second timeouts return here, and the third ends the call.
  if (miss < kHandMissLimit) return;
  Hand_Timers_Stop();
  callui_msgbox(CALL_BOX_LINK_LOST, CALL_WIN_HOME);
  HandUp(0);
  // Stops the timers of whatever state the call was in when the link failed.
  call_stop_state_timers(call_state());
  debug_printf("Hand timeout quite...\n");
  Remote_RemoveAll();
  call_set_state(STA_NORMALSTANDBY);
}

// ---- hold, resume, turn, transfers ----------------------------------------------------------

void Call_Suspend_Deal() {
  debug_printf("Call_Suspend_Deal...\n");
  // While on hold the peer is not asked for heartbeats.
  Hand_Timers_Stop();
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  REMOTE_T r{};
  int i = Remote_Find(ip);
  // Cleared first, so a peer missing from the list resumes without video.
  g_held_video = false;
  if (i >= 0 && Remote_Get(i, &r)) {
    g_held_video = r.videoflag != 0;
    Remote_SetVideoFlag(ip, 0);
    Remote_SetAudioFlag(ip, 0);
    if (g_held_video) {
      // The count never drops below 0, and video stops only when its last receiver is gone. For
      // example, 2 receivers become 1 and the video keeps running.
      uint8_t n = Local.Videonum > 0 ? static_cast<uint8_t>(Local.Videonum - 1) : 0;
      Local.Videonum = n;
      if (n == 0) callmedia_stop_video();
    }
  }
  callmedia_stop_rec_audio();
  callmedia_stop_play_stream();
  // The countdown timer's runs become the hold allowance of 180.
  call_timer_set_runs(Talk_CountDownTimer, kHoldRuns);
  call_set_state(STA_SUSPEND);
}

void Call_Remove_Deal() {
  debug_printf("Call_Remove_Deal...\n");
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  if (Remote_Find(ip) >= 0) {
    Remote_SetAudioFlag(ip, 1);
    // Video comes back only if the peer had it at hold. For example, a count of 0 becomes 1 and
    // video starts again.
    if (g_held_video) {
      Remote_SetVideoFlag(ip, 1);
      uint8_t n = static_cast<uint8_t>(Local.Videonum + 1);
      Local.Videonum = n;
      if (n == 1) callmedia_start_video();
    }
  }
  g_held_video = false;
  callmedia_start_rec_audio();
  callmedia_start_play_stream();
  Hand_Timers_Start();
  // The talk allowance starts again from the full 120 runs after a resume.
  call_timer_set_runs(Talk_CountDownTimer, kTalkRuns);
  call_set_state(STA_CALLING);
}

void Call_Turn_Ask_Deal(const uint8_t* pack, const uint8_t src_ip[4]) {
  debug_printf("Call_Turn_Ask_Deal...\n");
  Send_UdpCommon(COM_CALLTURNREPLY, pack + HEAD_OFF_SRC, src_ip, kUdpCmdPort);
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  // The state is read before its timers stop, because it decides whether the ringing units need a
  // hang-up ask.
  const uint16_t state = call_state();
  // Units that ring are told to stop, no answer wanted.
  const bool ringing =
      state == STA_WAITPICKASK || (state == STA_WAITCALLREPLY && Local.Remotenum > 0);
  call_stop_state_timers(state);
  if (ringing) Send_HandUpAsk(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort, 1);
  Remote_RemoveAll();
  HandUp(0);
  // The visitor's flat is now called directly, and the call is no longer marked as an intercept
  // call.
  call_dialled_flat();
  ConnectStat.Intercept_Flag = 0;
}

void Call_Transfer_Deal(const uint8_t* pack, const uint8_t src_ip[4], bool shortcode) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  // The short-code form needs 12 data bytes (the callee, then the shown address), the plain form
  // 6. A shorter datagram is dropped without an answer.
  if (!call_need(p, shortcode ? 12 : 6)) return;
  uint8_t callee[6], requester[6];
  std::memcpy(callee, p.data, 6);
  // The unit that sent the transfer becomes the new call's origin, and it gets the transfer
  // answer.
  std::memcpy(requester, p.src_addr, 6);
  transfer_end_ringing(requester, src_ip, kUdpCmdPort);
  int ok;
  if (shortcode) {
    uint8_t shown[6];
    std::memcpy(shown, p.data + 6, 6);
    dump_hex("call_transfer_deal_shortcode", shown, 0, 6);
    // call_type 1 marks the new call as transferred from the requester.
    ok = Build_NewCall_ShortCode(callee, 1, requester, shown);
  } else {
    ok = Build_NewCall_Transfer(callee, 1, requester);
  }
  if (ok == 0) call_refused_go_idle();
}

void Call_Transfer_Direct(const uint8_t origin[6], const uint8_t callee[6],
                          const uint8_t origin_ip[4], int port) {
  auto lock = call_state_lock();
  // Only a unit of the ringing call may hand it on, as with the transfer command itself.
  if (call_state() != STA_WAITPICKASK || Remote_Find(origin_ip) < 0) {
    char ip[16];
    ip_to_str(origin_ip, ip);
    syslog_printf("Call_Transfer_Direct from %s refused: not a ringing peer (state %d)\r\n", ip,
                  call_state());
    return;
  }
  // The caller's int port is narrowed to the 16-bit port the answer uses.
  transfer_end_ringing(origin, origin_ip, static_cast<uint16_t>(port));
  if (Build_NewCall(callee, 1, origin) == 0) call_refused_go_idle();
}

// ---- call record ----------------------------------------------------------------------------

void call_record_build(uint8_t record[29]) {
  // The record is zeroed first, so bytes 16-28 stay 0 when there is no snapshot.
  std::memset(record, 0, 29);
  record[0] = ConnectStat.Call_Id;
  {
    auto cfg = localcfg_lock();
    std::memcpy(record + 1, LocalCfg.Self_Addr.data(), 6);
  }
  std::memcpy(record + 7, ConnectStat.Currentalk_Addr.data(), 6);
  // For example, picked up (1) with the door opened (1) gives 1 × 16 + 1 = 17.
  record[13] = static_cast<uint8_t>(ConnectStat.Talk_Started * 16 + ConnectStat.Door_Opened);
  record[14] = ConnectStat.Talk_Time;
  record[15] = ConnectStat.Snap_Flag;
  if (record[15] == 0) return;
  const CALL_EXT_OPS_T* ext = call_ext_ops();
  // The file id is 0 when there are no extension ops or they have no file_id_next.
  uint32_t file_id = (ext && ext->file_id_next) ? ext->file_id_next() : 0;
  uint32_t size = ConnectStat.Snap_Size;
  auto put32 = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) record[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(16, file_id);
  put32(20, size);
  // These are 480 and 640 written low byte first: 0xE0,0x01 and 0x80,0x02.
  record[24] = 480 & 0xFF;
  record[25] = 480 >> 8;
  record[26] = 640 & 0xFF;
  record[27] = 640 >> 8;
  // Packets are rounded up. For example, 2049 bytes gives (2049+1023)/1024 = 3, and 0 bytes gives
  // 0.
  record[28] = static_cast<uint8_t>((size + 1023) / 1024);
}

void upload_call_record(const uint8_t record[29]) {
  debug_printf("upload_call_record...\n");
  const TALKBACK_MSG_T req = talkback_msg_make(MSG_CALL_RECORD, record, 29);
  // Posted to the talkback thread's queue, which does the send.
  talkback_snd_msg(TALKBACK_QUEUED, &req);
}

void TalkBack_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                          int) {
  CALL_PKT_T p = call_pkt(pack, src_ip);
  debug_printf("TalkBack_Common_Deal...%x\n", p.cmd);
  // The upload answer is the only command handled here. Every other command is only logged.
  if (p.cmd != COM_CALLRECORD_UPLOAD_REPLY) return;
  debug_printf("COM_CALLRECORD_UPLOAD_REPLY...\n");
  // The result byte is the answer's first data byte, and an answer without one is ignored.
  if (!call_need(p, 1)) return;
  talkback_call_record_answer(p.src_addr, src_ip, p.data[0]);
}

void talk_supervise_reset() {
  g_hand_miss = 0;
  g_held_video = false;
}
