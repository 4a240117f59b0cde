// The station's software timers: one pool of 30 slots driven by the 100 ms tick.
//
// The tick thread only counts and posts expiries to timer_msg_q; the callbacks run one after
// another on the timer thread (Timer_Msg_Loop), never in the tick context. Every time given
// in ticks is a multiple of 100 ms.
//
// A timer id is the slot index in its low 5 bits and the slot's generation above them. A
// slot gets a new generation whenever it is handed out, so an expiry of a destroyed or
// reused timer is dropped and a stale id never touches another timer's slot.
#pragma once

#include <time.h>

#include <cstdint>

struct qv_msg;
struct qv_msg_q;

constexpr int kTimerSlots = 30;
constexpr uint32_t kTimerMsgExpiry = 1;  // expiry message type on timer_msg_q
// Timer_Shutdown's message that asks Timer_Msg_Loop to return; obeyed only when asked for.
constexpr uint32_t kTimerMsgStop = 0x7fff0001;

using TIMER_CALLBACK = void (*)();

struct TIMER_T {
  uint32_t id;       // slot index | generation << 5
  uint8_t in_use;    // the slot is allocated
  uint8_t running;   // the timer counts
  uint32_t count;    // runs left; 0 means for ever
  uint32_t tick;     // ticks counted since the last expiry
  uint32_t interval; // ticks between expiries
  TIMER_CALLBACK callback;
};

extern qv_msg_q* timer_msg_q;
extern qv_msg* timer_snd_msg;
extern qv_msg* timer_recv_msg;

int Create_Timer(uint32_t interval, TIMER_CALLBACK callback, uint32_t count);
int StartTimer(int id);
int StopTimer(int id);
int Destroy_Timer(int id);
int Reset_Timer(int id);
int Set_TimerCount(int id, uint32_t n);
int Set_TimerInterval(int id, uint32_t n);
uint32_t Get_TimerCount(int id);
int Get_TimerRunning(int id);
// Id of the first allocated timer with this callback, else -1.
int SeachTimer(TIMER_CALLBACK callback);
// Frees the first slot with this callback (allocated or not); its id, or -1.
int Destroy_TimerByFunc(TIMER_CALLBACK callback);
int Set_TimerFunc(int id, TIMER_CALLBACK callback);
// Remaining time to the next tick and the tick period; 0, or -1 before Timer_Init.
int Timer_GetTime(struct itimerspec* value);

// Start-up: timer_msg_q and its two message objects (exit status 1 when missing), the 30
// free slots, and the tick thread (tick_wait from board/tick.h). Returns 0.
int Timer_Init();
// A second set-up of the tick source that only counts: every tick wakes a thread that adds
// one to its count and prints "time out\n"; no slot is counted and nothing is posted.
// 0; -1 while a tick source runs already (Timer_Init's or this one).
int Timer_Init_CountOnly();
// Ticks counted by the count-only set-up since it started.
int64_t timer_count_only_ticks();
// Deletes the tick source (Timer_Init's or the count-only one): no tick arrives any more,
// the slots keep their state but stop counting. 0; -1 with "timer_delete" when none runs.
int Timer_Delete();

// The timer thread's body: receives expiries and runs their callbacks until
// Timer_Shutdown. Run by the station's timer thread. When timer_msg_q is removed or replaced
// under its key, it logs and ends the program with status 1 (system_exit).
void Timer_Msg_Loop();

// Called on the tick thread at every tick before the timers are counted (the window
// manager posts its MSG_TICK from here). NULL removes it.
using timer_tick_hook_fn = void (*)();
void timer_set_tick_hook(timer_tick_hook_fn hook);

// Number of ticks the tick thread has handled since Timer_Init.
int64_t timer_tick_count();

// Orderly stop (tests and program end): ends the tick thread and Timer_Msg_Loop, removes
// timer_msg_q and releases the message objects. The pool is left empty.
void Timer_Shutdown();

// Runs, on the calling thread, every expiry queued right now (tests that drive the tick by
// hand and have no timer thread). Returns the number of expiries handled.
int timer_run_pending();
