// Card latency: from a card record written to the simulated MCU's stream to the relay
// request at the GPIO driver (reader thread, record assembly, MSG_CARD through the window
// queue, the window's card handling, the lock's unlock and its request), beside a bare
// 6-byte write/read round trip between two threads on the same kind of stream (a FIFO),
// measured in the same run. Key tones and prompts are off (KeyTone_Off 1), so no prompt
// wait is part of the figure.
//
// The window's card handling stands in for the access decision with a card that is always
// accepted: it opens the door as the decision does once it has found the card (the card
// lookup in card.db joins this figure with the card database).
//
// Uses the window queue's System V key: run through tests/isolation/isolate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "board/door_dev.h"
#include "board/sim_door.h"
#include "gui/win_main.h"
#include "media/gpio_ctrl.h"
#include "media/mcu_link.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/win_msg.h"
#include "board/src/sim/sim_device.h"
#include "tests/support/test_root.h"

namespace {

std::atomic<uint32_t> g_relay_on{0};

// The GPIO driver: counts the relay requests.
class CountingGpio : public SimDevice {
 public:
  int open(int) override { return eventfd(0, EFD_CLOEXEC); }
  ssize_t read(int, void* buf, size_t len) override {
    const uint32_t word = kGpioInExitReleased;
    std::memcpy(buf, &word, sizeof word);
    return sizeof word;
  }
  int ioctl(int, unsigned long request, void*) override {
    if (request == kGpioRelayOn) {
      g_relay_on.fetch_add(1);
      g_relay_on.notify_all();
    }
    return 0;
  }
};

int home_create(const WINDOW_T*) { return 0; }
int home_run(qv_msg* m) {
  if (m->type == MSG_CARD) {
    LOCKER_T* me = locker.load();
    me->locker_unlock(me);
  }
  return 0;
}
const WINDOW_T* home_destroy() { return nullptr; }
const WINDOW_T kHome = {"win_home", home_create, home_run, home_destroy};

void no_sleep() {}

class Station {
 public:
  Station() {
    mem_list_init();
    destructor_list_init();
    thread_list_init();
    {
      auto lk = localcfg_lock();
      LocalCfg.KeyTone_Off = 1;
      LocalCfg.Unlock_Time = 30;
    }
    sim_device_override(kGpioCtrlDev, &gpio_);
    gpio_ctrl_open();
    win_set_windows({&kHome, &kHome, nullptr, nullptr, nullptr});
    system_state_clear();
    system_wait_ready_set_sleep(no_sleep);
    system_state_set_ready();
    win_ = std::thread([] { win_main(nullptr); });
    while (current_window.load() == nullptr || system_state.ui.load() != 1)
      std::this_thread::yield();
    reader_ = std::thread([] { thread_card_reader(nullptr); });
    while (mcu_fd() < 0) std::this_thread::yield();
  }
  ~Station() {
    mcu_link_shutdown();
    reader_.join();
    mcu_link_reset();
    win_main_shutdown();
    win_.join();
    gpio_ctrl_reset();
    sim_device_override(kGpioCtrlDev, nullptr);
    thread_list_reset();
  }

 private:
  TestRoot root_;
  CountingGpio gpio_;
  std::thread win_;
  std::thread reader_;
};

void wait_relay(uint32_t want) {
  for (uint32_t v = g_relay_on.load(); v < want; v = g_relay_on.load()) g_relay_on.wait(v);
}

void BM_CardRecordToRelayRequest(benchmark::State& state) {
  Station station;
  uint32_t number = 1;
  for (auto _ : state) {
    const uint32_t want = g_relay_on.load() + 1;
    if (board_sim_card(number++ % 20000 + 1) != 0) {
      state.SkipWithError("card write failed");
      break;
    }
    wait_relay(want);
  }
}

void BM_BareFifoRoundTrip(benchmark::State& state) {
  TestRoot root;
  const std::string there = root.sim("there"), back = root.sim("back");
  if (mkfifo(there.c_str(), 0600) != 0 || mkfifo(back.c_str(), 0600) != 0) {
    state.SkipWithError("mkfifo failed");
    return;
  }
  const int t = ::open(there.c_str(), O_RDWR | O_CLOEXEC);
  const int b = ::open(back.c_str(), O_RDWR | O_CLOEXEC);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    uint8_t rec[6];
    while (::read(t, rec, sizeof rec) == 6 && !stop.load()) {
      if (::write(b, rec, sizeof rec) != 6) break;
    }
  });
  uint8_t rec[6] = {0, 0, 0, 0, 1, 0};
  for (auto _ : state) {
    if (::write(t, rec, 6) != 6 || ::read(b, rec, 6) != 6) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  stop = true;
  ssize_t w = ::write(t, rec, 6);
  (void)w;
  echo.join();
  ::close(t);
  ::close(b);
}

}  // namespace

BENCHMARK(BM_BareFifoRoundTrip)->UseRealTime();
BENCHMARK(BM_CardRecordToRelayRequest)->UseRealTime();
BENCHMARK_MAIN();
