// Placing, answering and ending calls: the call asks, the callee replies, ringing, pick-up,
// monitoring, video switches, hang-ups from either side, the countdown and the end of a call.
// Every function here runs with the call-state mutex held (the timer callbacks take it).
#include <cstring>

#include "runtime/addr_code.h"
#include "net/call_ops.h"
#include "net/talk_supervise.h"
#include "net/talkback.h"
#include "net/talkback_priv.h"
#include "net/talkback_send.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/timer.h"

namespace {

constexpr uint8_t kKindGuardUnit = DEV_GUARDUNIT;  // '1'
constexpr uint8_t kKindGuard = DEV_GUARD;          // 0x12
constexpr uint8_t kKindIndoor = DEV_INDOOR_A;      // 'a'

constexpr uint32_t kAskFlatTicks = 10;
constexpr uint32_t kAskGuardTicks = 5;
constexpr uint32_t kAskRuns = 3;
constexpr uint32_t kHandUpAskTicks = 5;
constexpr uint32_t kRingTicks = 10;
constexpr uint32_t kRingRuns = 30;
constexpr uint32_t kCountdownTicks = 10;
constexpr uint32_t kTalkRuns = 120;
constexpr uint32_t kMonitorRuns = 30;
// Ringing runs left when the call becomes a valid call for the record (3 s) and when an
// intercept call to the guard unit moves on to the guard station (25 s).
constexpr int kRingValidAt = 27;
constexpr int kRingGuardMoveAt = 5;

// The call being placed is the hand-over of an unanswered guard call to the guard station.
// A hand-over is made once: when the guard station is configured with an address that
// leads back to the guard unit, its call going unanswered must end, not hand over again.
bool g_handed_over = false;

enum BG2UI_CALL_VARIANT { CALL_EVENT_NEW = 0, CALL_EVENT_TRANSFER = 1, CALL_EVENT_SHORTCODE = 2 };

void post_countdown(int runs_left) {
  uint8_t msg[3] = {3, 3, static_cast<uint8_t>(runs_left < 0 ? 0 : runs_left)};
  callui_bg2ui(msg, sizeof msg);
}

void send_handup_to_callee(uint8_t flag) {
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  Send_HandUpAsk(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort, flag);
}

void send_call_ask(uint8_t sendtime, bool to_cloud) {
  uint8_t ip[4];
  ConnectStat.Peer_IP.get(ip);
  const uint8_t* to = ConnectStat.Currentalk_Addr.data();
  Send_CallAsk(to, ip, kUdpCmdPort, sendtime, ConnectStat.Call_Type, ConnectStat.Callee_Kind,
               ConnectStat.Origin_Addr.data());
  if (to_cloud) {
    debug_printf(sendtime == 0 ? "call yun!\n" : "call yun2!\n");
    Send_CallAsk(to, Cloud_IP, kUdpCmdPort, sendtime, ConnectStat.Call_Type,
                 ConnectStat.Callee_Kind, ConnectStat.Origin_Addr.data());
  }
}

// Steps 1-6 of placing a call; the variants differ in the call event and the cloud copy.
int build_call(const uint8_t callee[6], uint8_t call_type, const uint8_t* origin,
               BG2UI_CALL_VARIANT variant, const uint8_t* shown) {
  uint8_t peer[4] = {0, 0, 0, 0};
  uint8_t kind = callee[0];
  uint32_t ask_ticks;
  if (kind == kKindGuardUnit || kind == kKindGuard) {
    uint8_t cfg_addr[6];
    uint8_t cfg_ip[4];
    {
      auto cfg = localcfg_lock();
      bool unit = kind == kKindGuardUnit;
      std::memcpy(cfg_addr, unit ? LocalCfg.GuardUnit_Addr.data() : LocalCfg.Guard_Addr.data(), 6);
      std::memcpy(cfg_ip, unit ? LocalCfg.GuardUnit_IP.data() : LocalCfg.Guard_IP.data(), 4);
    }
    if (std::memcmp(callee, cfg_addr, 6) == 0) {
      std::memcpy(peer, cfg_ip, 4);
    } else if (AddrToIP(callee, peer) != 1) {
      // Not the configured guard device and no address follows from the code: nowhere to
      // send the asks to.
      debug_printf("Call Out Addr erro...\n");
      return 0;
    }
    ask_ticks = kAskGuardTicks;
  } else if (kind == kKindIndoor) {
    if (AddrToGroupIP(3, callee, 0, peer) != 0) {
      debug_printf("Call Out Addr erro...\n");
      return 0;
    }
    ask_ticks = kAskFlatTicks;
  } else {
    return 0;
  }
  ConnectStat.Peer_IP.set(peer);
  ConnectStat.Callee_Kind = (kind == kKindIndoor) ? CALLEE_FLAT : CALLEE_GUARD;
  call_handover_reset();

  dump_hex("Build_NewCall-->CallOut IP:", peer, 1, 4);
  ConnectStat.Call_Type = call_type;
  ConnectStat.Busy_Flag = 0;
  if (origin != nullptr) std::memcpy(ConnectStat.Origin_Addr.data(), origin, 6);
  ConnectStat.Call_Out = 1;
  ConnectStat.Call_Id = New_CallId();
  std::memcpy(ConnectStat.Currentalk_Addr.data(), callee, 6);

  uint8_t ev[10];
  ev[0] = 2;
  ev[1] = 10;
  ev[2] = ConnectStat.Callee_Kind;
  std::memcpy(ev + 3, variant == CALL_EVENT_SHORTCODE ? shown : callee, 6);
  ev[9] = static_cast<uint8_t>(variant);
  callui_bg2ui(ev, sizeof ev);

  call_set_state(STA_WAITCALLREPLY);
  send_call_ask(0, variant == CALL_EVENT_NEW);
  Talk_RetryCount = 1;
  if (call_timer_start(Talk_AskTimer, ask_ticks, T_Send_CallAsk, kAskRuns) != 0)
    call_end_no_timer("the call asks");
  return 1;
}

}  // namespace

void call_handover_reset() { g_handed_over = false; }

bool call_stop_state_timers(uint16_t state) {
  switch (state) {
    case STA_WAITCALLREPLY:
      call_timer_destroy(Talk_AskTimer);
      if (Local.Remotenum > 0) {
        call_timer_destroy(Talk_RingTimer);
        callmedia_stop_ring();
      }
      return true;
    case STA_WAITPICKASK:
      call_timer_destroy(Talk_RingTimer);
      Hand_Timers_Stop();
      callmedia_stop_ring();
      return true;
    case STA_MONITORSTAT:
    case STA_MONITORCALL:
    case STA_CALLING:
    case STA_SUSPEND:
      call_timer_destroy(Talk_CountDownTimer);
      Hand_Timers_Stop();
      return true;
    case STA_CHECK_INTERCEPT:
      call_timer_destroy(Talk_AskTimer);
      return true;
    default:
      return false;
  }
}

int Build_NewCall(const uint8_t callee[6], uint8_t call_type, const uint8_t* origin) {
  return build_call(callee, call_type, origin, CALL_EVENT_NEW, nullptr);
}

int Build_NewCall_Transfer(const uint8_t callee[6], uint8_t call_type, const uint8_t* origin) {
  return build_call(callee, call_type, origin, CALL_EVENT_TRANSFER, nullptr);
}

int Build_NewCall_ShortCode(const uint8_t callee[6], uint8_t call_type, const uint8_t* origin,
                            const uint8_t shown[6]) {
  return build_call(callee, call_type, origin, CALL_EVENT_SHORTCODE, shown);
}

void T_Send_CallAsk() {
  auto lock = call_state_lock();
  int left = call_timer_fired(Talk_AskTimer);
  if (left < 0) return;
  if (Talk_RetryCount != 3) {
    send_call_ask(Talk_RetryCount, true);
    ++Talk_RetryCount;
    call_set_state(STA_WAITCALLREPLY);
    debug_printf("Sendtime=%d\n", Talk_RetryCount);
    return;
  }
  // Third run: three ask intervals after the first send.
  call_ask_decide(false);
}

void call_ask_decide(bool intercept) {
  if (Local.Remotenum > 0) {
    debug_printf("wait pick ask...\n");
    call_set_state(STA_WAITPICKASK);
    Talk_RetryCount = 1;
    Hand_Timers_Start();
    return;
  }
  // The guard unit did not answer: the call goes on to the guard station (an intercept call
  // only when the guard station answered the query), once.
  const bool hand_over = ConnectStat.Currentalk_Addr[0] == kKindGuardUnit && !g_handed_over &&
                         (!intercept || ConnectStat.Guard_Answered == 1);
  if (hand_over) {
    uint8_t guard[6];
    {
      auto cfg = localcfg_lock();
      std::memcpy(guard, LocalCfg.Guard_Addr.data(), 6);
    }
    if (intercept) {
      HandUp(0);
      call_set_state(STA_NORMALSTANDBY);
    }
    call_hand_over(guard, intercept);
    return;
  }
  // The visitor who called the management side is told so, not that a flat was unreachable
  // (a flat's call the management intercepted stays the flat's).
  const bool guard_call = ConnectStat.Callee_Kind == CALLEE_GUARD && !intercept;
  const int box = ConnectStat.Busy_Flag ? CALL_BOX_BUSY
                  : guard_call          ? CALL_BOX_GUARD_NO_ANSWER
                                        : CALL_BOX_NO_ANSWER;
  callui_msgbox(box, CALL_WIN_HOME);
  HandUp(0);
  call_set_state(STA_NORMALSTANDBY);
}

void call_hand_over(const uint8_t guard[6], bool intercept) {
  const int placed = intercept ? Build_Intercept_Call(guard) : Build_NewCall(guard, 0, nullptr);
  if (placed == 0) {
    call_refused_go_idle();
    return;
  }
  g_handed_over = true;
}

void Call_Reply_Deal(const CALL_PKT_T& p) {
  debug_printf("COM_CALLREPLY...\n");
  if (!call_need(p, 1)) return;
  if (Remote_Find(p.src_ip) >= 0) {
    debug_printf("In remote list...\r\n");
    return;
  }
  if (Local.Remotenum > 3) {
    Send_Busy(p.src_addr, p.src_ip, kUdpCmdPort);
    return;
  }
  bool wants_video = p.data[0] == 1;
  if (wants_video && !call_need(p, 3)) return;
  if (Remote_Add(p.src_addr, p.src_ip, 0, 0) < 0) {
    debug_printf("Remote_Add: erro\n");
    return;
  }
  if (wants_video) {
    Remote_SetVideoFlag(p.src_ip, 1);
    Remote_SetVideoType(p.src_ip, p.data[2]);
    Remote_Dump();
    uint8_t n = static_cast<uint8_t>(Local.Videonum + 1);
    Local.Videonum = n;
    if (n == 1) {
      Local.VideoType = p.data[2];
      callmedia_start_video();
    }
  }
  if (Local.Remotenum == 1) {
    callmedia_start_ring();
    if (call_timer_start(Talk_RingTimer, kRingTicks, T_WaitPickAskTimeOut, kRingRuns) != 0) {
      call_end_no_timer("the ring");
      return;
    }
    debug_printf("Talk_RingTimer id is ------------------->%d\n", Talk_RingTimer.id);
  }
  debug_printf("Local.Remotenum=%d...Local.Videonum = %d\n", Local.Remotenum.load(),
               Local.Videonum.load());
}

void T_WaitPickAskTimeOut() {
  auto lock = call_state_lock();
  int left = call_timer_fired(Talk_RingTimer);
  if (left < 0) return;
  if (left == 0) {
    Hand_Timers_Stop();
    callmedia_stop_ring();
    HandUp(0);
    callui_msgbox(CALL_BOX_NO_PICKUP, CALL_WIN_HOME);
    call_set_state(STA_WAITHANDUPREPLY);
    call_start_handup_wait();
    debug_printf("wait pick timeout...\n");
  } else if (left == kRingValidAt) {
    debug_printf("ConnectStat.Call_isvalid = 1   Run!...\n");
    ConnectStat.Call_isvalid = 1;
    callmedia_request_snapshot();
  } else if (left == kRingGuardMoveAt && ConnectStat.Call_Out == 1 &&
             ConnectStat.Intercept_Flag && ConnectStat.Currentalk_Addr[0] == kKindGuardUnit &&
             ConnectStat.Guard_Answered == 1 && !g_handed_over) {
    // An intercept call to the guard unit that nobody takes moves on to the guard station,
    // which said it is there.
    call_stop_state_timers(STA_WAITPICKASK);
    left = 0;
    Remote_RemoveAll();
    uint8_t ip[4];
    ConnectStat.Peer_IP.get(ip);
    Send_HandUpAsk_Resend(ConnectStat.Currentalk_Addr.data(), ip, kUdpCmdPort, 1);
    HandUp(0);
    call_set_state(STA_NORMALSTANDBY);
    uint8_t guard[6];
    {
      auto cfg = localcfg_lock();
      std::memcpy(guard, LocalCfg.Guard_Addr.data(), 6);
    }
    call_hand_over(guard, true);
  }
  post_countdown(left);
  debug_printf("T_WaitPickAskTimeOut Run and End ;Ring time count is %d!...\n", left);
}

void Pick_Ask_Deal(const CALL_PKT_T& p) {
  debug_printf("COM_PICK...\n");
  uint16_t state = call_state();
  if (state == STA_MONITORSTAT) {
    debug_printf("Monitor Pick Ask...\n");
    call_timer_set_runs(Talk_CountDownTimer, kTalkRuns);
    call_set_state(STA_MONITORCALL);
    Send_PickReply(p.src_addr, p.src_ip, kUdpCmdPort);
    callui_goto(CALL_WIN_SPEAKING);
    callmedia_start_play_stream();
    return;
  }
  if (state == STA_WAITCALLREPLY) {
    call_timer_destroy(Talk_AskTimer);
    if (Local.Remotenum > 0) {
      call_timer_destroy(Talk_RingTimer);
      callmedia_stop_ring();
    }
  } else if (state == STA_WAITPICKASK) {
    call_timer_destroy(Talk_RingTimer);
    callmedia_stop_ring();
  } else {
    return;
  }

  call_set_state(STA_CALLING);
  callui_goto(CALL_WIN_SPEAKING);
  Hand_Timers_Start();
  ConnectStat.Talk_Started = 1;
  if (ConnectStat.Call_isvalid == 0) {
    ConnectStat.Call_isvalid = 1;
    callmedia_request_snapshot();
  }
  call_timer_start(Talk_CountDownTimer, kCountdownTicks, T_CountDownTimeout, kTalkRuns);

  // The picker becomes the one talk peer; every other ringing unit is told to stop.
  bool picker_listed = false;
  for (const REMOTE_T& r : Remote_Snapshot()) {
    if (!r.valid) continue;
    if (std::memcmp(r.ip, p.src_ip, 4) == 0) {
      picker_listed = true;
      std::memcpy(ConnectStat.Currentalk_Addr.data(), r.addr, 6);
      ConnectStat.Peer_IP.set(r.ip);
      Remote_SetAudioFlag(r.ip, 1);
      if (r.videoflag) {
        Local.Videonum = 1;
      } else {
        Local.Videonum = 0;
        callmedia_stop_video();
      }
    } else {
      Remote_Remove(r.ip);
      Send_HandUpAsk_Resend(r.addr, r.ip, kUdpCmdPort, 1);
    }
  }
  if (!picker_listed) {
    // A unit of the called flat that never replied picked up: it passed the callee check,
    // so the talk goes to it rather than to the flat's group.
    std::memcpy(ConnectStat.Currentalk_Addr.data(), p.src_addr, 6);
    ConnectStat.Peer_IP.set(p.src_ip);
    Remote_Add(p.src_addr, p.src_ip, 1, 0);
    Local.Videonum = 0;
    callmedia_stop_video();
  }
  Send_PickReply(p.src_addr, p.src_ip, kUdpCmdPort);
  callmedia_start_rec_audio();
  callmedia_start_play_stream();
}

void Monitor_Ask_Deal(const CALL_PKT_T& p) {
  if (!call_need(p, 1)) return;
  // Monitoring without its countdown would keep the camera and the microphone for as long
  // as the unit answers the heartbeat: the countdown is had first, or the unit is told the
  // station is busy and everything stays as it is.
  if (call_timer_start(Talk_CountDownTimer, kCountdownTicks, T_CountDownTimeout, kMonitorRuns) !=
      0) {
    syslog_printf("monitoring refused: no free timer for its countdown\r\n");
    Send_Busy(p.src_addr, p.src_ip, kUdpCmdPort);
    return;
  }
  ConnectStat.Peer_IP.set(p.src_ip);
  std::memcpy(ConnectStat.Currentalk_Addr.data(), p.src_addr, 6);
  ConnectStat.Call_Out = 0;
  call_set_state(STA_MONITORSTAT);
  ConnectStat.Callee_Kind = CALLEE_MONITOR;
  Send_MonitorReply(p.src_addr, p.src_ip, kUdpCmdPort);
  if (Remote_Add(p.src_addr, p.src_ip, 1, 1) < 0) {
    debug_printf("Remote_Add:erro\n");
    return;
  }
  Local.Videonum = 1;
  Local.VideoType = p.data[0];
  Remote_SetVideoType(p.src_ip, p.data[0]);
  debug_printf("VideoType=%X\n", p.data[0]);
  callmedia_start_video();
  callmedia_start_rec_audio();
  Hand_Timers_Start();
}

void Video_Ask_Deal(const CALL_PKT_T& p) {
  debug_printf("COM_VIDEOASK...\n");
  if (!call_need(p, 1)) return;
  REMOTE_T r{};
  int i = Remote_Find(p.src_ip);
  if (i < 0 || !Remote_Get(i, &r)) {
    debug_printf("Video_Ask_Deal: Remote is not in list\r\n");
    return;
  }
  if (p.data[0] != 0) {
    if (r.videoflag) {
      debug_printf("Video_Ask_Deal: Videoflag=%d\r\n", r.videoflag);
      return;
    }
    if (!call_need(p, 3)) return;
    Remote_SetVideoFlag(p.src_ip, 1);
    Remote_SetVideoType(p.src_ip, p.data[2]);
    uint8_t n = static_cast<uint8_t>(Local.Videonum + 1);
    Local.Videonum = n;
    if (n == 1) {
      Local.VideoType = p.data[2];
      callmedia_start_video();
    }
  } else {
    if (!r.videoflag) return;
    Remote_SetVideoFlag(p.src_ip, 0);
    uint8_t n = Local.Videonum > 0 ? static_cast<uint8_t>(Local.Videonum - 1) : 0;
    Local.Videonum = n;
    if (n == 0) callmedia_stop_video();
  }
  debug_printf("Local.Videonum = %d\n", Local.Videonum.load());
}

void HandUp_Ask_Deal(const CALL_PKT_T& p) {
  debug_printf("HandUp_Ask_Deal...\n");
  if (!call_need(p, 1)) return;
  const uint16_t state = call_state();
  call_stop_state_timers(state);
  // While the flat rings, its other units stop ringing too.
  if (state == STA_WAITCALLREPLY || state == STA_WAITPICKASK) send_handup_to_callee(1);
  HandUp(0);
  if (p.data[0] == 0) Send_HandUpReply(p.src_addr, p.src_ip, kUdpCmdPort);
  ConnectStat.Intercept_Flag = 0;
  Remote_RemoveAll();
  if (state != STA_MONITORSTAT) callui_msgbox(CALL_BOX_HUNG_UP, CALL_WIN_HOME);
  call_set_state(STA_NORMALSTANDBY);
}

bool call_start_handup_wait() {
  send_handup_to_callee(0);
  Talk_RetryCount = 1;
  if (call_timer_start(Talk_AskTimer, kHandUpAskTicks, T_Wait_HandUpReply, kAskRuns) == 0)
    return true;
  // Nothing would end the wait for the answers, and every later call would be refused in
  // it: the hang-up is taken as done, as after its last unanswered ask.
  syslog_printf("call: no free timer for the hang-up answers, idle at once\r\n");
  Remote_RemoveAll();
  call_set_state(STA_NORMALSTANDBY);
  return false;
}

void call_end_no_timer(const char* step) {
  syslog_printf("call: no free timer for %s, call ended\r\n", step);
  const uint16_t state = call_state();
  call_stop_state_timers(state);
  // Whoever was asked or rings is told once; nobody waits for their answers.
  send_handup_to_callee(1);
  HandUp(0);
  Remote_RemoveAll();
  ConnectStat.Intercept_Flag = 0;
  callui_msgbox(state == STA_WAITCALLREPLY ? CALL_BOX_NO_ANSWER : CALL_BOX_HUNG_UP,
                CALL_WIN_HOME);
  call_set_state(STA_NORMALSTANDBY);
}

void Handup_Deal() {
  debug_printf("Handup_Deal...\n");
  const uint16_t state = call_state();
  if (!call_stop_state_timers(state)) return;
  ConnectStat.Intercept_Flag = 0;
  if (state == STA_CHECK_INTERCEPT) {
    // Only the guard devices were asked so far: nobody rings and nobody is to be told.
    debug_printf("Handup_Deal: intercept query dropped\n");
    call_set_state(STA_NORMALSTANDBY);
    return;
  }
  if (state == STA_SUSPEND) {
    // The held flat may have moved on to another unit: every unit of it is told.
    uint8_t group[4];
    if (AddrToGroupIP(3, ConnectStat.Dial_Addr.data(), 0, group) == 0)
      Send_HandUpAsk_Resend(ConnectStat.Dial_Addr.data(), group, kUdpCmdPort, 1);
  }
  HandUp(0);
  if (call_start_handup_wait()) call_set_state(STA_WAITHANDUPREPLY);
}

void T_Wait_HandUpReply() {
  auto lock = call_state_lock();
  if (call_timer_fired(Talk_AskTimer) < 0) return;
  ++Talk_RetryCount;
  if (Talk_RetryCount > 3) {
    debug_printf("wait hanup reply timeout...\n");
    call_set_state(STA_NORMALSTANDBY);
    Remote_RemoveAll();
    return;
  }
  send_handup_to_callee(0);
  call_set_state(STA_WAITHANDUPREPLY);
}

void T_CountDownTimeout() {
  auto lock = call_state_lock();
  int left = call_timer_fired(Talk_CountDownTimer);
  if (left < 0) return;
  if (ConnectStat.Call_Out == 1 && ConnectStat.Talk_Started)
    ConnectStat.Talk_Time = static_cast<uint8_t>(ConnectStat.Talk_Time + 1);
  post_countdown(left);
  debug_printf("T_CountDownTimeout Run and End ;Time count is %d!...\n", left);
  if (left != 0) return;
  Hand_Timers_Stop();
  if (call_state() != STA_MONITORSTAT) callui_msgbox(CALL_BOX_HUNG_UP, CALL_WIN_HOME);
  call_set_state(STA_WAITHANDUPREPLY);
  HandUp(0);
  call_start_handup_wait();
  debug_printf("talk timeout...\n");
}

void HandUp(int) {
  debug_printf("HandUp.....\n");
  callmedia_stop_video();
  // The snapshot asked for in this call is taken by the next frame sent in it, however often
  // sending stopped and started again meanwhile; a request still open ends here.
  callmedia_cancel_snapshot();
  callmedia_stop_rec_audio();
  callmedia_stop_play_stream();
  Local.Videonum = 0;
  if (ConnectStat.Call_isvalid && ConnectStat.Call_Out == 1) {
    uint8_t record[29];
    call_record_build(record);
    upload_call_record(record);
  }
  ConnectStat.Busy_Flag = 0;
  ConnectStat.Call_isvalid = 0;
  ConnectStat.Talk_Started = 0;
  ConnectStat.Talk_Time = 0;
  ConnectStat.Door_Opened = 0;
  ConnectStat.Snap_Flag = 0;
}

void call_refused_go_idle() {
  syslog_printf("call refused: no such callee\r\n");
  callui_msgbox(CALL_BOX_NO_ANSWER, CALL_WIN_HOME);
  call_set_state(STA_NORMALSTANDBY);
}
