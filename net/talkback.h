// Call control ("talkback"): the station's calls to a flat or a guard device, monitoring by
// indoor units, the family-3 call commands, the call timers and the remote list.
//
// Three threads drive it: the command receive thread (the state handler of every family-3
// datagram), the timer thread (the call timers) and the talkback thread (calls and local
// hang-ups asked by the screens). All three change the call state only under the call-state
// mutex; functions below marked "caller holds the call-state mutex" never take it
// themselves. Lock order: the call-state mutex may be held while a sender takes the
// send-buffer mutex, never the other way round; the remote-list mutex is a leaf.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/udp_recv.h"

// ---- call states (the call-state field of `Local`) ---------------------------------------
enum : uint16_t {
  STA_TESTMODEL = 0,         // test model (family 1)
  // STA_NORMALSTANDBY = 1 lives with the runtime state record
  STA_WAITCALLREPLY = 2,     // call asks are being sent
  STA_WAITPICKASK = 3,       // at least one callee rings
  STA_MONITORSTAT = 4,       // an indoor unit watches the camera
  STA_MONITORCALL = 5,       // the monitoring unit talked back
  STA_WAITHANDUPREPLY = 6,   // the station hung up and waits for the answers
  STA_CALLING = 7,           // talking
  STA_SUSPEND = 9,           // call on hold
  STA_CHECK_INTERCEPT = 10,  // asking the guard devices whether they intercept
  STA_NUM = 12,
};

// ---- family-3 commands ---------------------------------------------------------------------
enum : uint16_t {
  COM_CALLASK = 0x301,
  COM_CALLREPLY = 0x381,
  COM_HANDUPASK = 0x302,
  COM_HANDUPREPLY = 0x382,
  COM_PICK = 0x303,
  COM_PICKREPLY = 0x383,
  COM_MONITORASK = 0x304,
  COM_MONITORREPLY = 0x384,
  COM_CALLTRANSFER = 0x308,
  COM_CALLTRANSREPLY = 0x388,
  COM_CALLRECORD_UPLOAD = 0x310,
  COM_CALLRECORD_UPLOAD_REPLY = 0x390,
  COM_BUSY = 0x350,
  COM_HANDASK = 0x351,
  COM_HANDREPLY = 0x352,
  COM_VIDEOASK = 0x355,
  COM_TIMECOUNTASK = 0x356,
  COM_TIMECOUNTREPLY = 0x357,
  COM_INTERCEPT_STAT_ASK = 0x358,
  COM_INTERCEPT_STAT_REPLY = 0x359,
  COM_INTERCEPT_CALL_ASK = 0x35A,
  COM_CALLSUSPENDASK = 0x35C,
  COM_CALLSUSPENDREPLY = 0x35D,
  COM_CALLREMOVEASK = 0x35E,
  COM_CALLREMOVEREPLY = 0x35F,
  COM_CALLTURNASK = 0x360,
  COM_CALLTURNREPLY = 0x361,
  COM_CALLTRANSFER_SHORTCODE = 0x362,
  COM_SHORTCODE_FIRST = 0x364,  // short-code queries 0x364-0x369 (short-code worker)
  COM_SHORTCODE_LAST = 0x369,
};

// Message boxes of call control (text ids).
enum : int {
  CALL_BOX_NO_PICKUP = 81,     // nobody picked up within the ring time
  CALL_BOX_HUNG_UP = 82,       // the other side hung up, or the talk time ran out
  CALL_BOX_LINK_LOST = 83,     // the heartbeat failed three times
  CALL_BOX_ADDR_IN_USE = 85,   // the probed address answers
  CALL_BOX_ADDR_ADOPTED = 86,  // the station took the new address
  CALL_BOX_BUSY = 164,         // unanswered after a COM_BUSY
  CALL_BOX_NO_ANSWER = 297,    // the call asks went unanswered
};

// Callee kinds of `ConnectStat`.
enum : uint8_t { CALLEE_FLAT = 0, CALLEE_GUARD = 2, CALLEE_MONITOR = 6 };

// The address that receives a copy of the call asks and hang-up asks and whose datagrams
// count as the call peer's.
extern const uint8_t Cloud_IP[4];

// An IPv4 address read by other threads (the audio receiver) while call control changes it.
struct CALL_IPV4_T {
  std::atomic<uint32_t> raw{0};  // the four bytes as they lie in memory
  void get(uint8_t out[4]) const;
  void set(const uint8_t in[4]);
  bool equals(const uint8_t ip[4]) const;
};

// The current call. Plain fields are written and read under the call-state mutex; the
// atomic ones are also read (or, for the snapshot, written) by the media and window threads.
struct ConnectStat_T {
  uint8_t Call_Out;                     // 1 placed by the station, 0 monitoring
  CALL_IPV4_T Peer_IP;                  // where the call commands go
  std::array<uint8_t, 6> Currentalk_Addr;  // callee or monitoring unit
  uint8_t Callee_Kind;                  // CALLEE_FLAT, CALLEE_GUARD, CALLEE_MONITOR
  std::atomic<uint8_t> Call_Type;       // 0 new call, 1 transferred call
  std::array<uint8_t, 6> Origin_Addr;   // the device that transferred the call
  uint8_t Busy_Flag;                    // a COM_BUSY came during the call asks
  uint8_t Guard_Answered;               // the guard station answered the intercept query
  std::atomic<uint8_t> Intercept_Flag;  // intercept call to a guard device
  std::array<uint8_t, 6> Dial_Addr;     // the flat the visitor dialled
  uint8_t Call_isvalid;                 // the call counts for the call record
  std::atomic<uint8_t> Call_Id;         // from New_CallId
  uint8_t Talk_Started;                 // picked up
  uint8_t Talk_Time;                    // seconds talked (wraps at 256)
  std::atomic<uint8_t> Door_Opened;     // a remote unlock during the call
  std::atomic<uint8_t> Snap_Flag;       // the call's snapshot exists (video sender)
  std::atomic<uint32_t> Snap_Size;      // its size (video sender)
};
extern ConnectStat_T ConnectStat;

// The call-state mutex. Entry points on other threads (the automatic test service, the door
// family's remote unlock) hold it while they use call control.
std::unique_lock<std::mutex> call_state_lock();

// A copy of `Currentalk_Addr` for readers on other threads (talk window).
void call_current_addr(uint8_t out[6]);

// ---- remote list: the media peers of the current call ----------------------------------
struct REMOTE_T {
  uint8_t valid;      // 1 used
  uint8_t ip[4];      // the key of the list
  uint8_t addr[6];    // the peer's address code
  uint8_t videoflag;  // receives video
  uint8_t audioflag;  // receives the microphone audio
  uint8_t videotype;  // 2 full-size stream, 4 reduced stream
};
constexpr int kRemoteMax = 4;

// Index of the (new or already listed) entry, -1 when all four are used.
int Remote_Add(const uint8_t addr[6], const uint8_t ip[4], uint8_t audioflag, uint8_t videoflag);
// Index of the removed entry, or -1.
int Remote_Remove(const uint8_t ip[4]);
void Remote_RemoveAll();
int Remote_Find(const uint8_t ip[4]);
void Remote_SetVideoType(const uint8_t ip[4], uint8_t type);
void Remote_SetVideoFlag(const uint8_t ip[4], uint8_t flag);
void Remote_SetAudioFlag(const uint8_t ip[4], uint8_t flag);
// The video and audio flags of the listed peer with this IPv4; -1 when it is not listed.
int Remote_GetVideoFlag(const uint8_t ip[4]);
int Remote_GetAudioFlag(const uint8_t ip[4]);
// Sets the video flag of entry i (0..3) when it is used; -1 when it is not.
int Remote_SetVideoFlagAt(int i, uint8_t flag);
// Number of listed peers that receive video of type 2 (full-size) and 4 (reduced).
int Remote_CountVideoType2();
int Remote_CountVideoType4();
// Copy of entry i (0..3); false when i is out of range.
bool Remote_Get(int i, REMOTE_T* out);
// Copy of the whole list for the media senders.
std::array<REMOTE_T, kRemoteMax> Remote_Snapshot();
// The remote list on the debug console.
void Remote_Dump();

// 1, 2, ... 49, 0, 1, ...
uint8_t New_CallId();

// ---- call timers -------------------------------------------------------------------------
// A call timer as call control keeps it: the pool id and the runs the pool has left to run.
// A callback asks `call_timer_fired` (under the call-state mutex) whether its expiry is still
// the one call control expects: an expiry that was already queued when the timer was
// destroyed, or whose timer has since been replaced, changes nothing.
struct CALL_TIMER_T {
  int id = -1;
  uint32_t runs = 0;  // 0 for a timer that runs for ever
};
// Destroys what t held, then creates and starts a new timer. 0, or -1 (pool full).
int call_timer_start(CALL_TIMER_T& t, uint32_t interval, void (*callback)(), uint32_t runs);
void call_timer_destroy(CALL_TIMER_T& t);
// Runs left after the current one (0 at the last run), or -1 for a stale expiry.
int call_timer_fired(CALL_TIMER_T& t);
// Runs left now (0 when the timer is gone).
int call_timer_left(const CALL_TIMER_T& t);
// Sets the runs left.
void call_timer_set_runs(CALL_TIMER_T& t, uint32_t runs);

// The shared timers (caller holds the call-state mutex).
extern CALL_TIMER_T Talk_AskTimer;        // call asks, intercept, hang-up and address probe
extern CALL_TIMER_T Talk_RingTimer;       // 30 s of ringing
extern CALL_TIMER_T Talk_CountDownTimer;  // talk or monitoring time
// The heartbeat timers, made once by TimerTab_Init; the audio receiver restarts the ask
// interval from its own thread.
extern std::atomic<int> Hand_SendTimer;   // heartbeat ask, every 30 ticks
extern std::atomic<int> Hand_RecTimer;    // heartbeat answer wait, 10 ticks
extern uint8_t Talk_RetryCount;           // retry counter of the ask timer

// ---- interfaces ----------------------------------------------------------------------------
// Start-up: the heartbeat timers (stopped), the 1-tick resend timer (started), and the
// family-3 dispatch. Called once after Timer_Init and UDP_Init.
void TimerTab_Init();
// Installs the family-3 policy and handlers (TimerTab_Init does it).
int talkback_family_register();

// Caller holds the call-state mutex.
int Build_NewCall(const uint8_t callee[6], uint8_t call_type, const uint8_t* origin);
int Build_NewCall_Transfer(const uint8_t callee[6], uint8_t call_type, const uint8_t* origin);
int Build_NewCall_ShortCode(const uint8_t callee[6], uint8_t call_type, const uint8_t* origin,
                            const uint8_t shown[6]);
void Handup_Deal();
void HandUp(int unused);

// Family-3 handlers.
void TalkBack_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                          uint16_t port, int len);
void STA_NORMALSTANDBY_Deal(const uint8_t* pack, const uint8_t src_ip[4],
                            const uint8_t own_ip[4], uint16_t port, int len);
void STA_WAITCALLREPLY_Deal(const uint8_t* pack, const uint8_t src_ip[4],
                            const uint8_t own_ip[4], uint16_t port, int len);
void STA_WAITPICKASK_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                          uint16_t port, int len);
void STA_MONITORSTAT_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                          uint16_t port, int len);
void STA_MONITORCALL_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                          uint16_t port, int len);
void STA_WAITHANDUPREPLY_Deal(const uint8_t* pack, const uint8_t src_ip[4],
                              const uint8_t own_ip[4], uint16_t port, int len);
void STA_CALLING_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                      uint16_t port, int len);
void STA_SUSPEND_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                      uint16_t port, int len);
void STA_CHECK_INTERCEPT_Deal(const uint8_t* pack, const uint8_t src_ip[4],
                              const uint8_t own_ip[4], uint16_t port, int len);
// The first family-3 stage: the handler of the current state under the call-state mutex.
void talkback_state_deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                         uint16_t port, int len);
// The family-3 sender policy: 0 lets the datagram through.
int talkback_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);

// Timer callbacks.
void T_Send_CallAsk();
void T_WaitPickAskTimeOut();
void T_CountDownTimeout();
void T_Wait_HandUpReply();

// The transfers wait one second (holding the call-state mutex) before the new call; tests
// replace the wait. NULL restores the real one.
void talkback_set_transfer_wait(void (*wait_ms)(unsigned ms));

// Call control's state back to start (tests): idle, no timers, empty list, fields cleared.
void talkback_reset();
