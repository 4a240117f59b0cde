// Key latency: from a key event written to the simulated keypad device to the current
// window's on_run on the window-manager thread (device read, remap, MSG_KEY through the
// window queue, dispatch), beside a bare pipe round trip between two threads measured in the
// same run (the floor: two wake-ups through the kernel).
//
// Uses the window queue's System V key: run through tests/isolation/isolate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "board/sim_keypad.h"
#include "gui/win_main.h"
#include "media/keypad.h"
#include "runtime/destructor.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/win_msg.h"
#include "tests/support/test_root.h"

namespace {

std::atomic<uint32_t> g_keys_seen{0};

int home_create(const WINDOW_T*) { return 0; }
int home_run(qv_msg* m) {
  if (m->type == MSG_KEY) {
    g_keys_seen.fetch_add(1);
    g_keys_seen.notify_all();
  }
  return 0;
}
const WINDOW_T* home_destroy() { return nullptr; }
const WINDOW_T kHome = {"win_home", home_create, home_run, home_destroy};

void no_sleep() {}

// A window manager with one window and, when asked, the keypad thread.
class Station {
 public:
  explicit Station(bool with_keypad) {
    mem_list_init();
    destructor_list_init();
    thread_list_init();
    win_set_windows({&kHome, &kHome, nullptr, nullptr, nullptr});
    system_state_clear();
    system_wait_ready_set_sleep(no_sleep);
    system_state_set_ready();
    win_ = std::thread([] { win_main(nullptr); });
    while (current_window.load() == nullptr) std::this_thread::yield();
    if (with_keypad) {
      keypad_ = std::thread([] { thread_keypad(nullptr); });
      while (keypad_fd() < 0) std::this_thread::yield();
    }
  }
  ~Station() {
    if (keypad_.joinable()) {
      keypad_shutdown();
      keypad_.join();
    }
    win_main_shutdown();
    win_.join();
    thread_list_reset();
  }

 private:
  TestRoot root_;
  std::thread win_;
  std::thread keypad_;
};

void wait_seen(uint32_t want) {
  for (uint32_t v = g_keys_seen.load(); v < want; v = g_keys_seen.load()) g_keys_seen.wait(v);
}

void BM_KeyEventToWindowCallback(benchmark::State& state) {
  Station station(true);
  const int code = board_sim_keypad_code('5');
  input_event ev[2] = {};
  ev[0].type = EV_KEY, ev[0].code = static_cast<uint16_t>(code), ev[0].value = 1;
  ev[1].type = EV_SYN;
  for (auto _ : state) {
    const uint32_t want = g_keys_seen.load() + 1;
    if (board_sim_keypad_write(ev, 2) != 0) {
      state.SkipWithError("keypad write failed");
      break;
    }
    wait_seen(want);
  }
}

void BM_SimulatedKeyToWindowCallback(benchmark::State& state) {
  Station station(true);  // the key message object belongs to the keypad thread
  for (auto _ : state) {
    const uint32_t want = g_keys_seen.load() + 1;
    keypad_simulate_key('5');
    wait_seen(want);
  }
}

void BM_BarePipeRoundTrip(benchmark::State& state) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  std::thread echo([&] {
    input_event e;
    while (read(there[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      if (write(back[1], &e, sizeof e) != static_cast<ssize_t>(sizeof e)) break;
    }
  });
  input_event e{};
  for (auto _ : state) {
    if (write(there[1], &e, sizeof e) != static_cast<ssize_t>(sizeof e) ||
        read(back[0], &e, sizeof e) != static_cast<ssize_t>(sizeof e)) {
      state.SkipWithError("pipe round trip failed");
      break;
    }
  }
  close(there[1]);
  echo.join();
  close(there[0]);
  close(back[0]);
  close(back[1]);
}

}  // namespace

BENCHMARK(BM_BarePipeRoundTrip)->UseRealTime();
BENCHMARK(BM_KeyEventToWindowCallback)->UseRealTime();
BENCHMARK(BM_SimulatedKeyToWindowCallback)->UseRealTime();
BENCHMARK_MAIN();
