// Several threads at once on the queues, the timers and the log: checked by the thread
// sanitizer (label "threads") and for leaks by the address sanitizer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/tick.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/timer.h"
#include "support/test_root.h"

namespace {

struct Payload {
  uint32_t sender;
  uint32_t seq;
};

}  // namespace

TEST(RuntimeStress, ManySendersOneReceiver) {
  ASSERT_EQ(mem_list_init(), 0);
  const uint32_t blocks = mem_live_blocks();
  constexpr int kSenders = 4;
  constexpr uint32_t kPerSender = 3000;

  qv_msg_q* q = qv_msg_q_new(kCardMsgKey);
  ASSERT_EQ(q->create(q), 0);
  std::atomic<uint32_t> full_retries{0};

  std::thread receiver([&] {
    qv_msg* rcv = qv_msg_init(0, nullptr, 0);
    std::array<uint32_t, kSenders> next{};
    for (uint32_t got = 0; got < kSenders * kPerSender; ++got) {
      ASSERT_EQ(q->recv(q, rcv), kQvMsgBodySize);
      ASSERT_EQ(rcv->length, sizeof(Payload));
      Payload p;
      memcpy(&p, rcv->buf, sizeof p);
      ASSERT_EQ(rcv->type, p.sender + 1);
      ASSERT_LT(p.sender, static_cast<uint32_t>(kSenders));
      EXPECT_EQ(p.seq, next[p.sender]) << "messages of one sender stay in order";
      next[p.sender] = p.seq + 1;
      rcv->free_buf(rcv);
    }
    qv_msg_delete(rcv);
  });

  std::vector<std::thread> senders;
  for (uint32_t s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      qv_msg* snd = qv_msg_init(0, nullptr, 0);  // each thread keeps its own send object
      for (uint32_t i = 0; i < kPerSender; ++i) {
        Payload p{s, i};
        memcpy(snd->alloc_buf(snd, sizeof p), &p, sizeof p);
        snd->type = s + 1;
        int rc;
        // A full kernel queue refuses at once; the sender still owns the message and tries
        // again once the receiver has made room.
        while ((rc = q->send(q, snd)) == -EIO) {
          full_retries.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::yield();
        }
        ASSERT_EQ(rc, 0);
      }
      qv_msg_delete(snd);
    });
  }
  for (auto& t : senders) t.join();
  receiver.join();
  q->destroy(q);
  qv_msg_q_delete(q);
  EXPECT_EQ(mem_live_blocks(), blocks);
}

namespace {

constexpr int kWorkers = 3;
std::array<std::atomic<uint32_t>, kWorkers> g_oneshot_runs{};
std::atomic<uint32_t> g_periodic_runs{0};
std::atomic<uint32_t> g_nested_created{0};

template <int W>
void oneshot_cb() {
  g_oneshot_runs[W].fetch_add(1);
}
void periodic_cb() { g_periodic_runs.fetch_add(1); }
void nested_done_cb() {}
// Callbacks may use the timer API themselves.
void nested_cb() {
  int id = Create_Timer(1, nested_done_cb, 1);
  if (id >= 0) {
    StartTimer(id);
    g_nested_created.fetch_add(1);
  }
}

template <int W>
void worker(std::atomic<bool>& stop, std::atomic<uint32_t>& created) {
  std::mt19937 rng(W + 1);
  std::vector<int> periodic;
  while (!stop.load()) {
    switch (rng() % 6) {
      case 0:
      case 1: {
        int id = Create_Timer(1 + rng() % 3, oneshot_cb<W>, 1);
        if (id >= 0) {
          created.fetch_add(1);
          StartTimer(id);
        }
        break;
      }
      case 2: {
        int id = Create_Timer(1 + rng() % 4, rng() % 2 ? periodic_cb : nested_cb, 0);
        if (id >= 0) {
          StartTimer(id);
          periodic.push_back(id);
        }
        break;
      }
      case 3:
        if (!periodic.empty()) {
          StopTimer(periodic.back());
          Reset_Timer(periodic.back());
          Get_TimerRunning(periodic.back());
          StartTimer(periodic.back());
        }
        break;
      default:
        if (!periodic.empty()) {
          Destroy_Timer(periodic.back());
          periodic.pop_back();
        }
        break;
    }
    std::this_thread::yield();
  }
  for (int id : periodic) Destroy_Timer(id);
}

}  // namespace

TEST(RuntimeStress, TimersFromSeveralThreads) {
  ASSERT_EQ(mem_list_init(), 0);
  const uint32_t blocks = mem_live_blocks();
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  std::thread loop(Timer_Msg_Loop);

  std::atomic<bool> stop{false};
  std::array<std::atomic<uint32_t>, kWorkers> created{};
  std::vector<std::thread> workers;
  workers.emplace_back(worker<0>, std::ref(stop), std::ref(created[0]));
  workers.emplace_back(worker<1>, std::ref(stop), std::ref(created[1]));
  workers.emplace_back(worker<2>, std::ref(stop), std::ref(created[2]));
  // At least 3000 ticks, and on until every worker has had its share of timers and a
  // periodic one has run: on a loaded machine the ticks alone can outrun the workers.
  auto busy_enough = [&] {
    for (int w = 0; w < kWorkers; ++w)
      if (created[w].load() < 50) return false;
    return g_periodic_runs.load() > 0;
  };
  for (int i = 0; i < 3000 || (i < 200000 && !busy_enough()); ++i) tick_step(1);
  stop = true;
  for (auto& t : workers) t.join();

  // Every one-shot runs exactly once: ticks go on until the last one has run, and a
  // second expiry of any of them would show as one run too many.
  auto all_ran = [&] {
    for (int w = 0; w < kWorkers; ++w)
      if (g_oneshot_runs[w].load() < created[w].load()) return false;
    return true;
  };
  for (int i = 0; i < 200000 && !all_ran(); ++i) tick_step(1);
  tick_step(10);
  Timer_Shutdown();  // runs what is queued, then ends the loop
  loop.join();
  uint32_t total = 0;
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(g_oneshot_runs[w].load(), created[w].load()) << "worker " << w;
    total += created[w].load();
  }
  EXPECT_GT(total, 0u);
  EXPECT_GT(g_periodic_runs.load(), 0u);
  EXPECT_EQ(mem_live_blocks(), blocks);
}

TEST(RuntimeStress, ConcurrentLogLinesNeverMix) {
  TestRoot root;
  log_set_log_switch(kLogSwitchOn);
  log_set_dbg_switch(kDbgSwitchOn);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        syslog_printf("<%d:%d:%s>\r\n", t, i, body.c_str());
        debug_printf("[%d:%d:%s]\n", t, i, body.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string out = testing::internal::GetCapturedStdout();
  log_set_log_switch(0);
  log_set_dbg_switch(0);

  auto check_lines = [&](const std::string& text, char open, char close) {
    std::istringstream in(text);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
      size_t a = line.find(open);
      if (a == std::string::npos) continue;
      size_t b = line.find(close, a);
      ASSERT_NE(b, std::string::npos) << line;
      std::string inner = line.substr(a + 1, b - a - 1);  // "t:i:body"
      int t = inner[0] - '0';
      ASSERT_EQ(inner.substr(inner.rfind(':') + 1), std::string(200, static_cast<char>('a' + t)));
      ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
  };
  std::ifstream f(root.working() + "/syslog_1.log", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  check_lines(file, '<', '>');
  check_lines(out, '[', ']');
}
