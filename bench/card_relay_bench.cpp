// Card latency: from a card record written to the simulated MCU's stream to the relay
// request at the GPIO driver (reader thread, record assembly, MSG_CARD through the window
// queue, the access decision on a card database of 20000 cards, Door_Open, the lock's unlock
// and its request), beside a bare 6-byte write/read round trip between two threads on the
// same kind of stream (a FIFO), measured in the same run. Key tones and prompts are off
// (KeyTone_Off 1), so no prompt wait is part of the figure.
//
// Uses the window queue's System V key: run through tests/isolation/isolate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>
#include <sys/msg.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <thread>

#include "access/access_control.h"
#include "access/access_ops.h"
#include "access/card.h"
#include "board/door_dev.h"
#include "board/sim_door.h"
#include "gui/win_main.h"
#include "media/gpio_ctrl.h"
#include "media/mcu_link.h"
#include "net/talkback_msg.h"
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
  if (m->type == MSG_CARD) card_access(static_cast<const uint8_t*>(m->buf), m->length);
  return 0;
}

// The decision's lock slots, as the station installs them.
const ACCESS_OPS_T kAccessOps = {
    nullptr,
    nullptr,
    [] {
      if (LOCKER_T* me = locker.load()) me->locker_unlock(me);
    },
    [] {
      if (LOCKER_T* me = locker.load()) me->held_open.store(0);
    },
    nullptr,
    nullptr,
    nullptr};

constexpr uint32_t kFirst = 1000000;  // cards 1000000 .. 1019999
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
    // 20000 resident cards in the station's card database.
    std::ofstream("./Vorn") << "program";
    std::filesystem::create_directories("./Resources/database");
    std::filesystem::copy_file(std::string(PACK_DIR) + "/database/card.db", CARD_DB_PATH);
    sqlite3* c = nullptr;
    sqlite3_open(CARD_DB_PATH, &c);
    sqlite3_exec(c,
                 "WITH RECURSIVE n(x) AS (SELECT 1000000 UNION ALL SELECT x + 1 FROM n WHERE "
                 "x < 1019999) INSERT INTO card SELECT x, 1, 'resident', '0', 9999, "
                 "'0000000000000000000', '2016-01-05', '2036-01-01', 'not set' FROM n",
                 nullptr, nullptr, nullptr);
    sqlite3_close(c);
    access_ops_set(&kAccessOps);
    // The unlock reports go to call control's queue; the benchmark takes them off again.
    talkback_msg_queue_init();
    reports_ = qv_msg_q_new(kTalkbackMsgKey);
    reports_->id.store(msgget(kTalkbackMsgKey, 0));
    drain_ = qv_msg_init(0, nullptr, 0);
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
    access_ops_set(nullptr);
    thread_list_reset();
  }
  void drain_reports() {
    while (qv_msg_q_recv_nowait(reports_, drain_) > 0) drain_->free_buf(drain_);
  }

 private:
  TestRoot root_;
  CountingGpio gpio_;
  std::thread win_;
  std::thread reader_;
  qv_msg_q* reports_ = nullptr;
  qv_msg* drain_ = nullptr;
};

void wait_relay(uint32_t want) {
  for (uint32_t v = g_relay_on.load(); v < want; v = g_relay_on.load()) g_relay_on.wait(v);
}

void BM_CardRecordToRelayRequest(benchmark::State& state) {
  Station station;
  uint32_t number = 1;
  for (auto _ : state) {
    const uint32_t want = g_relay_on.load() + 1;
    if (board_sim_card(kFirst + number++ % 20000) != 0) {
      state.SkipWithError("card write failed");
      break;
    }
    wait_relay(want);
    station.drain_reports();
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
