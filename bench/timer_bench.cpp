// Timer expiry latency: from the start of a tick's work on the tick thread to the
// callback on the timer thread (count, post on timer_msg_q, receive, look-up, call). The
// tick is driven by hand so that each iteration measures one expiry and nothing else.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "board/tick.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "sysv_roundtrip.h"

namespace {

std::atomic<int64_t> g_tick_ns{0};
std::atomic<int64_t> g_cb_ns{0};
std::atomic<uint64_t> g_runs{0};

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void on_tick() { g_tick_ns.store(now_ns(), std::memory_order_relaxed); }
void on_expiry() {
  g_cb_ns.store(now_ns(), std::memory_order_relaxed);
  g_runs.fetch_add(1, std::memory_order_release);
}

void BM_TimerExpiryLatency(benchmark::State& state) {
  mem_list_init();
  tick_use_manual();
  Timer_Init();
  timer_set_tick_hook(on_tick);
  std::thread loop(Timer_Msg_Loop);
  // Other timers that count but do not expire in the measured tick, as in a busy station.
  const int others = static_cast<int>(state.range(0));
  for (int i = 0; i < others; ++i) StartTimer(Create_Timer(1000000, [] {}, 0));
  int id = Create_Timer(1, on_expiry, 0);
  StartTimer(id);
  for (auto _ : state) {
    uint64_t before = g_runs.load(std::memory_order_acquire);
    tick_step(1);
    while (g_runs.load(std::memory_order_acquire) == before) {
    }
    state.SetIterationTime(
        static_cast<double>(g_cb_ns.load(std::memory_order_relaxed) -
                            g_tick_ns.load(std::memory_order_relaxed)) /
        1e9);
  }
  Timer_Shutdown();
  loop.join();
}

}  // namespace

BENCHMARK(BM_BareMsgRoundTrip)->UseRealTime();
BENCHMARK(BM_TimerExpiryLatency)->Arg(0)->Arg(29)->UseManualTime();
BENCHMARK_MAIN();
