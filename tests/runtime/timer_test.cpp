// Software timers, driven by the manual tick. Expiries are run on the test thread with
// timer_run_pending, so every test is deterministic; one test runs the real timer thread.
#include "runtime/timer.h"

#include <gtest/gtest.h>
#include <sys/msg.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/tick.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "support/test_root.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> g_runs;  // callbacks record their name, in order
int g_self_id = -1;               // the id a callback works on
int g_created_in_callback = -2;

void cb_a() { g_runs.push_back("a"); }
void cb_b() { g_runs.push_back("b"); }
void cb_create() {
  g_runs.push_back("create");
  g_created_in_callback = Create_Timer(5, cb_b, 1);
}
void cb_destroy_self() {
  g_runs.push_back("self");
  Destroy_Timer(g_self_id);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    blocks_ = mem_live_blocks();
    g_runs.clear();
    g_self_id = -1;
    g_created_in_callback = -2;
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
  }
  void TearDown() override {
    Timer_Shutdown();
    log_set_dbg_switch(0);
    EXPECT_EQ(mem_live_blocks(), blocks_) << "tracked blocks left behind";
  }
  // n ticks, then the expiries they posted.
  void step(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      tick_step(1);
      timer_run_pending();
    }
  }
  // The tick numbers (1-based, from now) at which callbacks ran during n ticks.
  std::vector<unsigned> runs_over(unsigned n) {
    std::vector<unsigned> at;
    for (unsigned i = 1; i <= n; ++i) {
      size_t before = g_runs.size();
      step(1);
      if (g_runs.size() != before) at.push_back(i);
    }
    return at;
  }
  uint32_t blocks_ = 0;
};

}  // namespace

TEST_F(TimerTest, PoolHoldsThirtyTimers) {
  log_set_dbg_switch(kDbgSwitchOn);
  std::vector<int> ids;
  for (int i = 0; i < kTimerSlots; ++i) {
    int id = Create_Timer(10, cb_a, 0);
    ASSERT_GE(id, 0);
    EXPECT_EQ(id & 31, i);  // first free slot in index order
    ids.push_back(id);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(Create_Timer(10, cb_a, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "timer is full...\n");
  Destroy_Timer(ids[7]);
  int again = Create_Timer(10, cb_b, 0);
  EXPECT_EQ(again & 31, 7);
  EXPECT_NE(again, ids[7]);  // a new generation
}

TEST_F(TimerTest, CountedTimerRunsItsCountThenFreesItsSlot) {
  int id = Create_Timer(10, cb_a, 3);
  StartTimer(id);
  EXPECT_EQ(runs_over(45), (std::vector<unsigned>{10, 20, 30}));
  EXPECT_EQ(Get_TimerRunning(id), -1);
  EXPECT_EQ(Get_TimerCount(id), 0u);
  EXPECT_EQ(SeachTimer(cb_a), -1);
}

TEST_F(TimerTest, CountZeroRunsUntilDestroyed) {
  int id = Create_Timer(3, cb_a, 0);
  StartTimer(id);
  EXPECT_EQ(runs_over(10), (std::vector<unsigned>{3, 6, 9}));
  EXPECT_EQ(Get_TimerCount(id), 0u);
  EXPECT_EQ(Get_TimerRunning(id), 1);
  Destroy_Timer(id);
  EXPECT_EQ(runs_over(10), std::vector<unsigned>{});
}

TEST_F(TimerTest, StopKeepsTheCountResetAndIntervalRestartIt) {
  int id = Create_Timer(10, cb_a, 0);
  EXPECT_EQ(runs_over(12), std::vector<unsigned>{});  // created but not started
  StartTimer(id);
  step(7);
  StopTimer(id);
  EXPECT_EQ(Get_TimerRunning(id), 0);
  EXPECT_EQ(runs_over(20), std::vector<unsigned>{});
  StartTimer(id);
  EXPECT_EQ(runs_over(3), (std::vector<unsigned>{3}));  // 3 ticks were left

  step(7);
  Reset_Timer(id);
  EXPECT_EQ(runs_over(10), (std::vector<unsigned>{10}));
  step(4);
  Set_TimerInterval(id, 2);
  EXPECT_EQ(runs_over(4), (std::vector<unsigned>{2, 4}));
  Set_TimerCount(id, 1);
  EXPECT_EQ(Get_TimerCount(id), 1u);
  EXPECT_EQ(runs_over(4), (std::vector<unsigned>{2}));
  EXPECT_EQ(Get_TimerRunning(id), -1);  // that was its last run
}

TEST_F(TimerTest, InvalidIdsOnlyLog) {
  TestRoot root;  // the log file's folder
  log_set_log_switch(kLogSwitchOn);
  const std::string invalid = " timer\xce\xde\xd0\xa7\n";
  EXPECT_EQ(StartTimer(-1), -1);
  EXPECT_EQ(StopTimer(-1), -1);
  EXPECT_EQ(Destroy_Timer(-1), -1);
  EXPECT_EQ(Reset_Timer(-1), -1);
  EXPECT_EQ(Set_TimerCount(-1, 3), -1);
  EXPECT_EQ(Set_TimerInterval(-1, 3), -1);
  EXPECT_EQ(Get_TimerCount(-1), 0u);
  EXPECT_EQ(Get_TimerRunning(-1), -1);
  log_set_log_switch(0);
  const std::string log = read_text(root.working() + "/syslog_1.log");
  int lines = 0;
  for (size_t at = log.find(invalid); at != std::string::npos; at = log.find(invalid, at + 1))
    ++lines;
  EXPECT_EQ(lines, 8) << log;
}

TEST_F(TimerTest, OperationTexts) {
  log_set_dbg_switch(kDbgSwitchOn);
  int id = Create_Timer(1, cb_a, 1);
  testing::internal::CaptureStdout();
  StartTimer(id);
  StopTimer(id);
  StartTimer(id);
  step(1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string s = std::to_string(id);
  EXPECT_EQ(out, "timer[" + s + "] start\ntimer [" + s + "] stop\ntimer[" + s + "] start\ntimer" +
                     s + " exit\n");
  testing::internal::CaptureStdout();
  Destroy_Timer(Create_Timer(1, cb_a, 1));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Destroy timer "), std::string::npos);
}

TEST_F(TimerTest, OneShotCallbackNeverGetsItsOwnSlotBack) {
  int id = Create_Timer(2, cb_create, 1);
  StartTimer(id);
  step(2);
  ASSERT_EQ(g_runs, (std::vector<std::string>{"create"}));
  ASSERT_GE(g_created_in_callback, 0);
  EXPECT_NE(g_created_in_callback & 31, id & 31);
  // Outside the callback the freed slot is handed out again, with a new id.
  int next = Create_Timer(1, cb_a, 1);
  EXPECT_EQ(next & 31, id & 31);
  EXPECT_NE(next, id);
}

TEST_F(TimerTest, ExpiryOfADestroyedOrReusedTimerIsDropped) {
  int id = Create_Timer(1, cb_a, 0);
  StartTimer(id);
  tick_step(1);  // expiry queued, not yet run
  Destroy_Timer(id);
  int reused = Create_Timer(50, cb_b, 0);  // same slot, new generation
  ASSERT_EQ(reused & 31, id & 31);
  EXPECT_EQ(timer_run_pending(), 1);
  EXPECT_TRUE(g_runs.empty());  // neither a's late run nor b's early one
  // The stale id touches nothing of the new timer.
  EXPECT_EQ(StartTimer(id), -1);
  EXPECT_EQ(Get_TimerRunning(reused), 0);
  EXPECT_EQ(Destroy_Timer(id), -1);
  EXPECT_EQ(Get_TimerRunning(reused), 0);
}

TEST_F(TimerTest, OneShotRunsOnceEvenWithTwoExpiriesQueued) {
  int id = Create_Timer(1, cb_a, 1);
  StartTimer(id);
  tick_step(3);  // the timer thread is late: three expiries wait
  timer_run_pending();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"a"}));
  EXPECT_EQ(Get_TimerRunning(id), -1);
}

TEST_F(TimerTest, StoppedTimersQueuedExpiryStillRuns) {
  int id = Create_Timer(1, cb_a, 0);
  StartTimer(id);
  tick_step(1);
  StopTimer(id);
  timer_run_pending();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"a"}));
}

TEST_F(TimerTest, CallbackMayDestroyItsOwnTimer) {
  g_self_id = Create_Timer(2, cb_destroy_self, 0);
  StartTimer(g_self_id);
  EXPECT_EQ(runs_over(10), (std::vector<unsigned>{2}));
  EXPECT_EQ(Get_TimerRunning(g_self_id), -1);
}

TEST_F(TimerTest, SearchAndReplaceByCallback) {
  int a = Create_Timer(4, cb_a, 0);
  int b = Create_Timer(4, cb_b, 0);
  EXPECT_EQ(SeachTimer(cb_b), b);
  EXPECT_EQ(SeachTimer(cb_create), -1);
  EXPECT_EQ(Set_TimerFunc(a, cb_create), 0);
  EXPECT_EQ(SeachTimer(cb_create), a);
  EXPECT_EQ(Destroy_TimerByFunc(cb_b), b);
  EXPECT_EQ(SeachTimer(cb_b), -1);
}

TEST_F(TimerTest, TimersInSlotOrderWithinATick) {
  int b = Create_Timer(2, cb_b, 0);
  int a = Create_Timer(2, cb_a, 0);
  StartTimer(a);
  StartTimer(b);
  step(2);
  EXPECT_EQ(g_runs, (std::vector<std::string>{"b", "a"}));
}

namespace {
std::atomic<int> g_hook_calls{0};
void hook() { g_hook_calls.fetch_add(1); }
}  // namespace

TEST_F(TimerTest, TickHookRunsEveryTick) {
  g_hook_calls = 0;
  timer_set_tick_hook(hook);
  int64_t before = timer_tick_count();
  tick_step(5);
  EXPECT_EQ(g_hook_calls.load(), 5);
  EXPECT_EQ(timer_tick_count() - before, 5);
  timer_set_tick_hook(nullptr);
  tick_step(1);
  EXPECT_EQ(g_hook_calls.load(), 5);
  itimerspec its{};
  ASSERT_EQ(Timer_GetTime(&its), 0);
  EXPECT_EQ(its.it_interval.tv_nsec, kTickMs * 1000000L);
  EXPECT_LE(its.it_value.tv_sec * 1000000000L + its.it_value.tv_nsec, kTickMs * 1000000L);
}

TEST_F(TimerTest, FullQueueLosesOneExpiryButNotTheNext) {
  msqid_ds ds{};
  int qid = timer_msg_q->id.load();
  ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
  ds.msg_qbytes = kQvMsgBodySize;  // room for one expiry
  ASSERT_EQ(msgctl(qid, IPC_SET, &ds), 0);
  int a = Create_Timer(1, cb_a, 0);
  int b = Create_Timer(1, cb_b, 0);
  StartTimer(a);
  StartTimer(b);
  tick_step(1);  // a fits, b's send fails and its payload is released
  EXPECT_EQ(timer_snd_msg->buf, nullptr);
  timer_run_pending();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"a"}));
  StopTimer(a);
  step(1);
  EXPECT_EQ(g_runs, (std::vector<std::string>{"a", "b"}));
}

namespace {
std::mutex g_mu;
std::condition_variable g_cv;
std::thread::id g_cb_thread;
int g_thread_runs = 0;
void cb_thread() {
  std::lock_guard lk(g_mu);
  g_cb_thread = std::this_thread::get_id();
  ++g_thread_runs;
  g_cv.notify_all();
}
}  // namespace

TEST_F(TimerTest, CallbacksRunOnTheTimerThread) {
  std::thread loop(Timer_Msg_Loop);
  int id = Create_Timer(3, cb_thread, 2);
  StartTimer(id);
  tick_step(6);
  {
    std::unique_lock lk(g_mu);
    // Waits for the timer thread to take both expiries; the bound only guards a hang.
    ASSERT_TRUE(g_cv.wait_for(lk, std::chrono::seconds(30), [] { return g_thread_runs == 2; }));
    EXPECT_EQ(g_cb_thread, loop.get_id());
  }
  Timer_Shutdown();  // ends the loop
  loop.join();
  ASSERT_EQ(Timer_Init(), 0);  // for TearDown
}

TEST_F(TimerTest, AStopMessageNobodyAskedForIsIgnored) {
  {
    std::lock_guard lk(g_mu);
    g_thread_runs = 0;
  }
  std::thread loop(Timer_Msg_Loop);
  // Another process of the board posts the stop message (the queue is open to all).
  struct {
    long mtype;
    char body[kQvMsgBodySize];
  } foreign{kTimerMsgStop, {}};
  ASSERT_EQ(msgsnd(timer_msg_q->id.load(), &foreign, kQvMsgBodySize, IPC_NOWAIT), 0);
  int id = Create_Timer(1, cb_thread, 1);
  StartTimer(id);
  tick_step(1);
  {
    std::unique_lock lk(g_mu);
    // Waits for the timer thread to run the expiry; the bound only guards a hang.
    EXPECT_TRUE(g_cv.wait_for(lk, std::chrono::seconds(10), [] { return g_thread_runs == 1; }))
        << "the timer thread stopped";
  }
  Timer_Shutdown();  // the stop that was asked for still ends the loop
  loop.join();
  ASSERT_EQ(Timer_Init(), 0);  // for TearDown
}

TEST_F(TimerTest, ALoopStartedAfterTheShutdownReturnsAtOnce) {
  Timer_Shutdown();
  // The queue is gone: the loop must not read from it (it used to dereference the freed
  // queue and crash).
  std::thread loop(Timer_Msg_Loop);
  loop.join();
  EXPECT_EQ(timer_msg_q, nullptr);
  ASSERT_EQ(Timer_Init(), 0);  // for TearDown
}

TEST_F(TimerTest, StartUpCreatesTheTimerQueueUnderItsKey) {
  Timer_Shutdown();
  TestRoot root;  // the log file's folder
  log_set_log_switch(kLogSwitchOn);
  ASSERT_EQ(Timer_Init(), 0);
  log_set_log_switch(0);
  // Start-up lines of the timer pool go to the log, not only to the debug console.
  std::string log = read_text(root.working() + "/syslog_1.log");
  for (const char* line : {" >Timer_Init...\r\n", " timer_msg_q->key = 3210\r\n\r\n",
                           " timer_message_queue_init OK!\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
  EXPECT_LT(log.find(">Timer_Init"), log.find("timer_message_queue_init OK!"));
  EXPECT_EQ(msgget(3210, 0), timer_msg_q->id.load());
  // Every slot starts free.
  for (int i = 0; i < kTimerSlots; ++i) EXPECT_EQ(Get_TimerRunning(i), -1);
}

// exit() would run this handler (and every static destructor under the threads that still
// run); the quick exit that the station uses once threads run does not.
void exit_handler_ran() { std::_Exit(99); }

TEST_F(TimerTest, TimerThreadEndsTheProgramWhenItsQueueIsRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exit_handler_ran);
        std::thread loop(Timer_Msg_Loop);
        // Another process removes the queue under the key, while or before the timer thread
        // waits on it: no expiry could ever arrive again.
        msgctl(timer_msg_q->id.load(), IPC_RMID, nullptr);
        loop.join();
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(TimerTest, DeletedTickSourceStopsTheCountAndTheCountOnlySetUpTakesOver) {
  log_set_dbg_switch(kDbgSwitchOn);
  int id = Create_Timer(2, cb_a, 0);
  StartTimer(id);
  step(1);
  EXPECT_EQ(Timer_Init_CountOnly(), -1) << "the pool's tick source runs";
  ASSERT_EQ(Timer_Delete(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Timer_Delete(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "timer_delete");

  // The count-only source ticks, prints and counts nothing of the pool.
  ASSERT_EQ(Timer_Init_CountOnly(), 0);
  EXPECT_EQ(Timer_Init_CountOnly(), -1);
  testing::internal::CaptureStdout();
  tick_step(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "time out\ntime out\ntime out\n");
  EXPECT_EQ(timer_count_only_ticks(), 3);
  timer_run_pending();
  EXPECT_TRUE(g_runs.empty()) << "the slot kept its state but counted no more";
  EXPECT_EQ(Get_TimerRunning(id), 1);
  EXPECT_EQ(Timer_Delete(), 0);
}
