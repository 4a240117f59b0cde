// Software timers: 30 slots, a tick thread that counts and posts expiries, and the timer
// thread that runs the callbacks one after another.
#include "runtime/timer.h"

#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "board/tick.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"

qv_msg_q* timer_msg_q = nullptr;
qv_msg* timer_snd_msg = nullptr;
qv_msg* timer_recv_msg = nullptr;

namespace {

constexpr int kSlotBits = 5;  // 30 slots fit in the low 5 bits of an id
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kGenMask = (1u << (31 - kSlotBits)) - 1;  // ids stay positive ints

// "timer" followed by the GB2312 word for "invalid".
constexpr char kInvalidText[] = "timer\xce\xde\xd0\xa7\n";

std::mutex g_timer_mutex;  // the table, the running id and the generations
std::array<TIMER_T, kTimerSlots> g_timers{};
std::array<uint32_t, kTimerSlots> g_generation{};
int g_running_id = -1;  // id whose callback runs now

std::atomic<bool> g_inited{false};
std::thread g_tick_thread;
std::atomic<timer_tick_hook_fn> g_tick_hook{nullptr};
std::atomic<int64_t> g_tick_count{0};
std::atomic<int64_t> g_last_tick_ns{0};

std::mutex g_source_mutex;  // the two tick threads below: at most one runs
std::thread g_count_thread;
std::atomic<int64_t> g_count_only_ticks{0};

std::mutex g_loop_mutex;
std::condition_variable g_loop_cv;
bool g_loop_running = false;
// Set by Timer_Shutdown before it posts the stop message: the queue is open to every process
// of the board, and a stop message nobody asked for must not end the timer thread.
std::atomic<bool> g_stop_asked{false};

int64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The slot an id names, when that slot still carries exactly this id and is allocated.
// Caller holds g_timer_mutex.
TIMER_T* live_slot_locked(int id) {
  uint32_t slot = static_cast<uint32_t>(id) & kSlotMask;
  if (slot >= kTimerSlots) return nullptr;
  TIMER_T& t = g_timers[slot];
  if (!t.in_use || t.id != static_cast<uint32_t>(id)) return nullptr;
  return &t;
}

bool invalid_id(int id) {
  if (id >= 0) return false;
  syslog_printf("%s", kInvalidText);
  return true;
}

// One tick of the pool: count every running timer and post the expiries. Runs on the tick
// thread, where allocating and sending are safe.
void time_hander2() {
  g_last_tick_ns.store(mono_ns(), std::memory_order_relaxed);
  g_tick_count.fetch_add(1, std::memory_order_relaxed);
  if (timer_tick_hook_fn hook = g_tick_hook.load()) hook();

  std::lock_guard lk(g_timer_mutex);
  for (TIMER_T& t : g_timers) {
    if (!t.in_use || !t.running) continue;
    t.tick += 1;
    if (t.tick < t.interval) continue;
    void* buf = timer_snd_msg ? timer_snd_msg->alloc_buf(timer_snd_msg, sizeof(uint32_t)) : nullptr;
    if (buf == nullptr) {
      // Leave the count where it is: the next tick tries again.
      debug_printf("time_hander2 error!!!\r\n");
      continue;
    }
    memcpy(buf, &t.id, sizeof(uint32_t));
    timer_snd_msg->type = kTimerMsgExpiry;
    if (timer_msg_q->send(timer_msg_q, timer_snd_msg) != 0) {
      // A full kernel queue loses this expiry but must not block the next ones.
      timer_snd_msg->free_buf(timer_snd_msg);
    }
    t.tick = 0;
  }
}

void tick_thread_main() {
  while (tick_wait() >= 0) time_hander2();
}

// Runs one expiry. An expiry whose slot was destroyed or handed to another timer since it
// was posted is dropped; a timer that is only stopped still gets its queued run.
void handle_expiry(const qv_msg* msg) {
  if (msg->type != kTimerMsgExpiry || msg->buf == nullptr || msg->length < sizeof(uint32_t))
    return;
  uint32_t id;
  memcpy(&id, msg->buf, sizeof id);
  TIMER_CALLBACK cb = nullptr;
  {
    std::lock_guard lk(g_timer_mutex);
    TIMER_T* t = live_slot_locked(static_cast<int>(id));
    if (t == nullptr) return;
    g_running_id = static_cast<int>(id);
    if (t->count != 0) {
      t->count -= 1;
      if (t->count == 0) {
        t->in_use = 0;
        debug_printf("timer%d exit\n", static_cast<int>(id));
      }
    }
    cb = t->callback;
  }
  if (cb) cb();
  std::lock_guard lk(g_timer_mutex);
  g_running_id = -1;
}

// The queue is made once threads already run (start-up step 11): a failure ends the program
// at once with status 1, without running destructors under those threads.
int timer_message_queue_init() {
  timer_msg_q = qv_msg_q_new(kTimerMsgKey);
  if (timer_msg_q == nullptr) {
    syslog_printf("timer_msg_q NULL\r\n");
    system_exit(1);
  }
  int rc = timer_msg_q->create(timer_msg_q);
  if (rc != 0) {
    syslog_printf("timer_msg_q->create FAIL(%d)\r\n", rc);
    system_exit(1);
  }
  timer_snd_msg = qv_msg_init(0, nullptr, 0);
  if (timer_snd_msg == nullptr) {
    syslog_printf("timer_snd_msg NULL\r\n");
    system_exit(1);
  }
  timer_recv_msg = qv_msg_init(0, nullptr, 0);
  if (timer_recv_msg == nullptr) {
    syslog_printf("timer_recv_msg NULL\r\n");
    system_exit(1);
  }
  syslog_printf("timer_msg_q->id = %d\r\n", static_cast<int>(timer_msg_q->id.load()));
  syslog_printf("timer_msg_q->key = %d\r\n\r\n", static_cast<int>(timer_msg_q->key.load()));
  syslog_printf("timer_message_queue_init OK!\r\n");
  return 0;
}

}  // namespace

int Create_Timer(uint32_t interval, TIMER_CALLBACK callback, uint32_t count) {
  std::lock_guard lk(g_timer_mutex);
  // The slot that the running callback's timer has just freed is not handed out while
  // that callback runs: the callback may still be using its old id.
  int busy_slot = g_running_id >= 0 ? static_cast<int>(g_running_id & kSlotMask) : -1;
  for (int i = 0; i < kTimerSlots; ++i) {
    TIMER_T& t = g_timers[i];
    if (t.in_use || i == busy_slot) continue;
    g_generation[i] = (g_generation[i] + 1) & kGenMask;
    if (g_generation[i] == 0) g_generation[i] = 1;
    t.id = (g_generation[i] << kSlotBits) | static_cast<uint32_t>(i);
    t.in_use = 1;
    t.interval = interval;
    t.callback = callback;
    t.count = count;
    t.running = 0;
    t.tick = 0;
    return static_cast<int>(t.id);
  }
  debug_printf("timer is full...\n");
  return -1;
}

int StartTimer(int id) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  if (t == nullptr) return -1;
  t->running = 1;
  debug_printf("timer[%d] start\n", id);
  return 0;
}

int StopTimer(int id) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  if (t == nullptr) return -1;
  t->running = 0;
  debug_printf("timer [%d] stop\n", id);
  return 0;
}

int Destroy_Timer(int id) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  debug_printf("Destroy timer %d \n", id);
  if (t == nullptr) return -1;
  t->in_use = 0;
  t->running = 0;
  return 0;
}

int Reset_Timer(int id) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  if (t == nullptr) return -1;
  t->tick = 0;
  return 0;
}

int Set_TimerCount(int id, uint32_t n) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  if (t == nullptr) return -1;
  t->count = n;
  return 0;
}

int Set_TimerInterval(int id, uint32_t n) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  if (t == nullptr) return -1;
  t->tick = 0;
  t->interval = n;
  return 0;
}

uint32_t Get_TimerCount(int id) {
  if (invalid_id(id)) return 0;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  return t ? t->count : 0;
}

int Get_TimerRunning(int id) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  return t ? t->running : -1;
}

int SeachTimer(TIMER_CALLBACK callback) {
  std::lock_guard lk(g_timer_mutex);
  for (const TIMER_T& t : g_timers)
    if (t.in_use && t.callback == callback) return static_cast<int>(t.id);
  return -1;
}

int Destroy_TimerByFunc(TIMER_CALLBACK callback) {
  std::lock_guard lk(g_timer_mutex);
  for (TIMER_T& t : g_timers) {
    if (t.callback != callback) continue;
    t.in_use = 0;
    t.running = 0;
    return static_cast<int>(t.id);
  }
  return -1;
}

int Set_TimerFunc(int id, TIMER_CALLBACK callback) {
  if (invalid_id(id)) return -1;
  std::lock_guard lk(g_timer_mutex);
  TIMER_T* t = live_slot_locked(id);
  if (t == nullptr) return -1;
  t->callback = callback;
  return 0;
}

int Timer_GetTime(struct itimerspec* value) {
  if (value == nullptr || !g_inited.load()) {
    debug_printf("timer_gettime");
    return -1;
  }
  constexpr int64_t period = static_cast<int64_t>(kTickMs) * 1000000LL;
  int64_t since = mono_ns() - g_last_tick_ns.load(std::memory_order_relaxed);
  int64_t left = period - since % period;
  value->it_interval.tv_sec = 0;
  value->it_interval.tv_nsec = period;
  value->it_value.tv_sec = left / 1000000000LL;
  value->it_value.tv_nsec = left % 1000000000LL;
  return 0;
}

int Timer_Init() {
  if (g_inited.exchange(true)) return 0;
  syslog_printf(">Timer_Init...\r\n");
  timer_message_queue_init();
  {
    std::lock_guard lk(g_timer_mutex);
    for (int i = 0; i < kTimerSlots; ++i) {
      g_timers[i] = TIMER_T{};
      g_timers[i].id = static_cast<uint32_t>(i);
    }
    g_running_id = -1;
  }
  g_last_tick_ns.store(mono_ns());
  g_tick_count.store(0);
  {
    std::lock_guard lk(g_source_mutex);
    if (!g_count_thread.joinable()) g_tick_thread = std::thread(tick_thread_main);
  }
  system_state.timer.store(1, std::memory_order_relaxed);
  debug_printf("timer create success\n");
  return 0;
}

void Timer_Msg_Loop() {
  {
    // Timer_Shutdown tears the queue down under this mutex: a loop that starts after it has
    // nothing to read from.
    std::lock_guard lk(g_loop_mutex);
    if (timer_msg_q == nullptr || timer_recv_msg == nullptr) {
      syslog_printf("timer thread: no timer queue, loop not started\r\n");
      return;
    }
    g_loop_running = true;
  }
  for (;;) {
    int rc = timer_msg_q->recv(timer_msg_q, timer_recv_msg);
    if (rc > 0) {
      if (timer_recv_msg->type == kTimerMsgStop) {
        if (g_stop_asked.load()) {
          timer_recv_msg->free_buf(timer_recv_msg);
          break;
        }
        syslog_printf("timer thread: stop message nobody asked for, dropped\r\n");
        // Its buffer address is not ours: leave it, never free it.
        timer_recv_msg->buf = nullptr;
        timer_recv_msg->free_buf(timer_recv_msg);
        continue;
      }
      handle_expiry(timer_recv_msg);
      timer_recv_msg->free_buf(timer_recv_msg);
    } else if (rc == -ENOENT || rc == -ESRCH || timer_msg_q->id.load() < 0) {
      // The queue was removed or replaced under our key: no expiry will arrive any more, so
      // no lock tick, heartbeat, resend or start-up window end. Going on while the window
      // manager still feeds the watchdog would leave a station that only looks alive; end
      // the program so that the launcher starts it again.
      syslog_printf("timer thread: timer_msg_q is gone (%d), exit\r\n", rc);
      system_exit(1);
    }
  }
  std::lock_guard lk(g_loop_mutex);
  g_loop_running = false;
  g_loop_cv.notify_all();
}

void timer_set_tick_hook(timer_tick_hook_fn hook) { g_tick_hook.store(hook); }

int64_t timer_tick_count() { return g_tick_count.load(std::memory_order_relaxed); }

int Timer_Init_CountOnly() {
  std::lock_guard lk(g_source_mutex);
  if (g_tick_thread.joinable() || g_count_thread.joinable()) return -1;
  g_count_only_ticks.store(0);
  g_count_thread = std::thread([] {
    while (tick_wait() >= 0) {
      g_count_only_ticks.fetch_add(1, std::memory_order_relaxed);
      debug_printf("time out\n");
    }
  });
  return 0;
}

int64_t timer_count_only_ticks() { return g_count_only_ticks.load(std::memory_order_relaxed); }

int Timer_Delete() {
  std::lock_guard lk(g_source_mutex);
  std::thread* source = g_tick_thread.joinable()    ? &g_tick_thread
                        : g_count_thread.joinable() ? &g_count_thread
                                                    : nullptr;
  if (source == nullptr) {
    debug_printf("timer_delete");
    return -1;
  }
  tick_shutdown();
  source->join();
  tick_reset();
  return 0;
}

void Timer_Shutdown() {
  if (!g_inited.load()) return;
  {
    std::lock_guard lk(g_source_mutex);
    tick_shutdown();
    if (g_tick_thread.joinable()) g_tick_thread.join();
    tick_reset();
  }

  // Held until the queue is gone, so that a loop starting meanwhile sees either a running
  // queue or none.
  std::unique_lock loop_lk(g_loop_mutex);
  if (g_loop_running) {
    g_stop_asked.store(true);
    qv_msg* stop = qv_msg_init(0, nullptr, 0);
    if (stop) {
      stop->type = kTimerMsgStop;
      timer_msg_q->send(timer_msg_q, stop);
      qv_msg_delete(stop);
    }
    g_loop_cv.wait(loop_lk, [] { return !g_loop_running; });
    g_stop_asked.store(false);
  }
  // Expiries nobody ran still own their payloads.
  if (timer_recv_msg) {
    while (qv_msg_q_recv_nowait(timer_msg_q, timer_recv_msg) > 0)
      timer_recv_msg->free_buf(timer_recv_msg);
  }
  timer_msg_q->destroy(timer_msg_q);
  qv_msg_q_delete(timer_msg_q);
  timer_msg_q = nullptr;
  qv_msg_delete(timer_snd_msg);
  timer_snd_msg = nullptr;
  qv_msg_delete(timer_recv_msg);
  timer_recv_msg = nullptr;
  loop_lk.unlock();
  {
    std::lock_guard lk(g_timer_mutex);
    for (int i = 0; i < kTimerSlots; ++i) {
      g_timers[i] = TIMER_T{};
      g_timers[i].id = static_cast<uint32_t>(i);
    }
    g_running_id = -1;
  }
  g_tick_hook.store(nullptr);
  g_inited.store(false);
}

int timer_run_pending() {
  if (!g_inited.load() || timer_recv_msg == nullptr) return 0;
  // The timer thread's own receive object is not used here: it may be in use by that thread.
  qv_msg* msg = qv_msg_init(0, nullptr, 0);
  if (msg == nullptr) return 0;
  int handled = 0;
  while (qv_msg_q_recv_nowait(timer_msg_q, msg) > 0) {
    if (msg->type == kTimerMsgExpiry) {
      handle_expiry(msg);
      ++handled;
    }
    msg->free_buf(msg);
  }
  qv_msg_delete(msg);
  return handled;
}
