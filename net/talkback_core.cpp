// The call record `ConnectStat`, the call-state mutex, the remote list, call ids and the
// call-timer bookkeeping.
#include <cstring>

#include "net/talkback.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/timer.h"

const uint8_t Cloud_IP[4] = {10, 0, 0, 3};

ConnectStat_T ConnectStat;

CALL_TIMER_T Talk_AskTimer;
CALL_TIMER_T Talk_RingTimer;
CALL_TIMER_T Talk_CountDownTimer;
std::atomic<int> Hand_SendTimer{-1};
std::atomic<int> Hand_RecTimer{-1};
uint8_t Talk_RetryCount = 0;

namespace {

// Taken through call_state_lock; every call-control function and timer callback holds it while it
// reads or changes ConnectStat and the call timers.
std::mutex g_call_mutex;

// The remote list is read by the media senders while call control changes it: its own
// leaf lock keeps every entry whole. Nothing is called while it is held.
std::mutex g_remote_mutex;
std::array<REMOTE_T, kRemoteMax> g_remote{};

// Advanced only by New_CallId and zeroed by talkback_reset_core, both under the call-state mutex.
uint8_t g_call_id = 0;  // under the call-state mutex

// The caller must hold g_remote_mutex. Only valid slots are compared, so a cleared slot holding a
// stale address is never found.
int find_locked(const uint8_t ip[4]) {
  for (int i = 0; i < kRemoteMax; ++i)
    if (g_remote[i].valid && std::memcmp(g_remote[i].ip, ip, 4) == 0) return i;
  return -1;
}

}  // namespace

// The four bytes travel as one atomic word, so a reader never sees half of an old address and half
// of a new one.
void CALL_IPV4_T::get(uint8_t out[4]) const {
  uint32_t v = raw.load(std::memory_order_acquire);
  std::memcpy(out, &v, 4);
}
void CALL_IPV4_T::set(const uint8_t in[4]) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  raw.store(v, std::memory_order_release);
}
bool CALL_IPV4_T::equals(const uint8_t ip[4]) const {
  uint32_t v;
  std::memcpy(&v, ip, 4);
  return raw.load(std::memory_order_acquire) == v;
}

std::unique_lock<std::mutex> call_state_lock() { return std::unique_lock<std::mutex>(g_call_mutex); }

void call_current_addr(uint8_t out[6]) {
  auto lock = call_state_lock();
  std::memcpy(out, ConnectStat.Currentalk_Addr.data(), 6);
}

// An address already listed keeps its flags and returns its index unchanged. A full list returns
// -1 and leaves Remotenum as it is. Remotenum is raised inside the same lock that fills the slot,
// so the count and the entries agree.
int Remote_Add(const uint8_t addr[6], const uint8_t ip[4], uint8_t audioflag,
               uint8_t videoflag) {
  int idx = -1;
  bool listed = false;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(g_remote_mutex);
    idx = find_locked(ip);
    if (idx >= 0) {
      listed = true;
    } else {
      for (int i = 0; i < kRemoteMax; ++i) {
        if (g_remote[i].valid) continue;
        REMOTE_T& r = g_remote[i];
        r = REMOTE_T{};
        r.valid = 1;
        std::memcpy(r.ip, ip, 4);
        std::memcpy(r.addr, addr, 6);
        r.audioflag = audioflag;
        r.videoflag = videoflag;
        idx = i;
        count = Local.Remotenum.load() + 1;
        Local.Remotenum = static_cast<uint8_t>(count);
        break;
      }
    }
  }
  if (listed)
    debug_printf("In RemoteList...\n");
  else if (idx >= 0)
    debug_printf("Add:Remotenum = %d\n", count);
  return idx;
}

// Remotenum is lowered but never below zero; an unlisted address returns -1 and changes nothing.
int Remote_Remove(const uint8_t ip[4]) {
  int idx;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(g_remote_mutex);
    idx = find_locked(ip);
    if (idx < 0) return -1;
    g_remote[idx] = REMOTE_T{};
    count = Local.Remotenum.load();
    if (count > 0) --count;
    Local.Remotenum = static_cast<uint8_t>(count);
  }
  debug_printf("Remove: Remotenum = %d\n", count);
  return idx;
}

void Remote_RemoveAll() {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  g_remote.fill(REMOTE_T{});
  Local.Remotenum = 0;
}

int Remote_Find(const uint8_t ip[4]) {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  return find_locked(ip);
}

void Remote_SetVideoType(const uint8_t ip[4], uint8_t type) {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  int i = find_locked(ip);
  if (i >= 0) g_remote[i].videotype = type;
}

void Remote_SetVideoFlag(const uint8_t ip[4], uint8_t flag) {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  int i = find_locked(ip);
  if (i >= 0) g_remote[i].videoflag = flag;
}

void Remote_SetAudioFlag(const uint8_t ip[4], uint8_t flag) {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  int i = find_locked(ip);
  if (i >= 0) g_remote[i].audioflag = flag;
}

int Remote_GetVideoFlag(const uint8_t ip[4]) {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  int i = find_locked(ip);
  return i >= 0 ? g_remote[i].videoflag : -1;
}

int Remote_GetAudioFlag(const uint8_t ip[4]) {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  int i = find_locked(ip);
  return i >= 0 ? g_remote[i].audioflag : -1;
}

// Addresses the slot by index, so a cleared slot is refused rather than given a flag.
int Remote_SetVideoFlagAt(int i, uint8_t flag) {
  if (i < 0 || i >= kRemoteMax) return -1;
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  if (!g_remote[i].valid) return -1;
  g_remote[i].videoflag = flag;
  return 0;
}

namespace {
int count_video_type(uint8_t type) {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  int n = 0;
  for (const REMOTE_T& r : g_remote)
    if (r.valid && r.videoflag && r.videotype == type) ++n;
  return n;
}
}  // namespace

int Remote_CountVideoType2() { return count_video_type(2); }
int Remote_CountVideoType4() { return count_video_type(4); }

// The slot is copied whether valid or not; callers such as Video_Ask_Deal pair it with
// Remote_Find, and others must check valid themselves.
bool Remote_Get(int i, REMOTE_T* out) {
  if (i < 0 || i >= kRemoteMax || out == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  *out = g_remote[i];
  return true;
}

// Returns a copy so callers can walk the list without the lock. Pick_Ask_Deal relies on this,
// calling Remote_Remove and sending hang-ups while it iterates.
std::array<REMOTE_T, kRemoteMax> Remote_Snapshot() {
  std::lock_guard<std::mutex> lock(g_remote_mutex);
  return g_remote;
}

void Remote_Dump() {
  std::array<REMOTE_T, kRemoteMax> list = Remote_Snapshot();
  debug_printf("************Remoter*******************\n");
  for (const REMOTE_T& r : list) {
    if (!r.valid) continue;
    dump_hex("", r.ip, 1, 4);
    dump_hex("addr:", r.addr, 0, 6);
    debug_printf("videoflag = %d, audioflag = %d, videotype = %x\n", r.videoflag, r.audioflag,
                 r.videotype);
  }
  debug_printf("************endr*******************\n");
}

// Starts at 1 after a reset and cycles 1…49. After 49 the counter reaches 50 and wraps, so 0
// follows 49 and the sequence continues 1, 2, ….
uint8_t New_CallId() {
  g_call_id = static_cast<uint8_t>(g_call_id + 1);
  if (g_call_id >= 50) g_call_id = 0;
  return g_call_id;
}

// ---- call timers --------------------------------------------------------------------------

int call_timer_start(CALL_TIMER_T& t, uint32_t interval, void (*callback)(), uint32_t runs) {
  call_timer_destroy(t);
  int id = Create_Timer(interval, callback, runs);
  if (id < 0) {
    syslog_printf("call timer: no free timer\r\n");
    return -1;
  }
  t.id = id;
  t.runs = runs;
  StartTimer(id);
  return 0;
}

void call_timer_destroy(CALL_TIMER_T& t) {
  if (t.id >= 0) Destroy_Timer(t.id);
  t.id = -1;
  t.runs = 0;
}

// Returns the runs left, or -1 for an expiry to ignore. For example, the ring timer starts with
// runs 30. The first expiry expects 29; a pool count of 29 returns 29. The third expiry returns
// 27, kRingValidAt. The last expiry expects 0; the slot is already free, so it returns 0 and id
// becomes -1.
int call_timer_fired(CALL_TIMER_T& t) {
  if (t.id < 0) return -1;
  if (t.runs == 0) return 0;  // a timer that runs for ever
  // The pool counted this run down before the callback was called: the slot now holds one
  // run less than call control expects, or is free after the last run. A slot that holds
  // anything else belongs to a timer that replaced the one whose expiry this is.
  uint32_t expected = t.runs - 1;
  bool alive = Get_TimerRunning(t.id) >= 0;
  uint32_t left = alive ? Get_TimerCount(t.id) : 0;
  // A live slot with a different count belongs to a newer timer in the same slot.
  if (left != expected) return -1;
  // A freed slot is right only after the last run; earlier, the timer was destroyed and its
  // callback came late.
  if (!alive && expected != 0) return -1;
  t.runs = expected;
  if (expected == 0) t.id = -1;  // the pool freed the slot with its last run
  return static_cast<int>(expected);
}

// Reads the pool's count directly and does not check it against runs.
int call_timer_left(const CALL_TIMER_T& t) {
  if (t.id < 0) return 0;
  return static_cast<int>(Get_TimerCount(t.id));
}

// The expected runs change only if the pool accepted the new count; otherwise the next expiry
// would be taken as stale. Pick_Ask_Deal uses this to stretch a monitor countdown to a talk's
// length.
void call_timer_set_runs(CALL_TIMER_T& t, uint32_t runs) {
  if (t.id < 0) return;
  if (Set_TimerCount(t.id, runs) == 0) t.runs = runs;
}

// The timers are destroyed before the record is cleared, so none fires into a half-reset call. The
// device ends in standby with no remotes and no video.
void talkback_reset_core() {
  call_timer_destroy(Talk_AskTimer);
  call_timer_destroy(Talk_RingTimer);
  call_timer_destroy(Talk_CountDownTimer);
  Talk_RetryCount = 0;
  g_call_id = 0;
  Remote_RemoveAll();
  ConnectStat.Call_Out = 0;
  static const uint8_t zero[4] = {0, 0, 0, 0};
  ConnectStat.Peer_IP.set(zero);
  ConnectStat.Currentalk_Addr.fill(0);
  ConnectStat.Callee_Kind = 0;
  ConnectStat.Call_Type = 0;
  ConnectStat.Origin_Addr.fill(0);
  ConnectStat.Busy_Flag = 0;
  ConnectStat.Guard_Answered = 0;
  ConnectStat.Intercept_Flag = 0;
  ConnectStat.Dial_Addr.fill(0);
  ConnectStat.Call_isvalid = 0;
  ConnectStat.Call_Id = 0;
  ConnectStat.Talk_Started = 0;
  ConnectStat.Talk_Time = 0;
  ConnectStat.Door_Opened = 0;
  ConnectStat.Snap_Flag = 0;
  ConnectStat.Snap_Size = 0;
  Local.Videonum = 0;
  Local.VideoType = 0;
  Local.Guard_Intercept = 0;
  Local.GuardUnit_Intercept = 0;
  Local.Status = STA_NORMALSTANDBY;
}
