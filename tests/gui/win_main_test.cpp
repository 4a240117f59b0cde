// The window manager on its own thread: start, window switches, the idle return on the
// manual tick, call events and the monitoring keys.
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "gui/form.h"
#include "gui/lcd.h"
#include "net/call_ops.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "runtime/local_config.h"
#include "runtime/watchdog.h"
#include "win_fixture.h"

using Lines = std::vector<std::string>;

TEST_F(WinTest, StartOpensTheFirstWindowAndMarksTheInterfaceReady) {
  EXPECT_EQ(take_journal(), Lines{"create win_first_boot_multi_language <- NULL"});
  EXPECT_EQ(system_state.ui.load(), 1u);
  EXPECT_EQ(current_window.load(), W(W_FIRST));
  EXPECT_EQ(default_font_attr.font, FONT_PHRASE_24);
  EXPECT_EQ(default_font_attr.bg, LCD_COLOR_KEY);
  EXPECT_EQ(default_font_attr.spacing, 2);
  ASSERT_NE(win_msg_q.load(), nullptr);
  EXPECT_EQ(win_msg_q.load()->key.load(), 3211);
}

// The ways a window leaves, each from win_a towards win_b.
struct SwitchCase {
  const char* name;
  std::function<void()> ask;  // run on the test thread, or scripted into win_a
  Lines expected;
};

class WinSwitchTest : public WinTest, public ::testing::WithParamInterface<int> {};

TEST_F(WinTest, EverySwitchKindCallsTheCallbacksInOrder) {
  const std::vector<SwitchCase> cases = {
      {"goto_window", [] { goto_window(W(W_B)); },
       {"run win_a 0x34", "destroy win_a", "create win_b <- win_a"}},
      {"next_window and MSG_WIN_DESTROY", [] { win_leave_to(W(W_B)); },
       {"run win_a 0x31", "destroy win_a", "create win_b <- win_a"}},
      {"this_form_exit after the message",
       [] {
         g_win[W_A].on_run = [](qv_msg* m) {
           if (m->type != kMsgScript) return;
           next_window = W(W_B);
           this_form_exit = 1;
         };
         win_send_msg(kMsgScript, nullptr, 0);
       },
       {"run win_a 0x7d", "destroy win_a", "create win_b <- win_a"}},
      {"MSG_WIN_GOTO gives on_create what on_destroy returned",
       [] {
         g_win[W_A].destroy_fixed = true;
         g_win[W_A].destroy_result = W(W_SPEAKING);
         WIN_GOTO_MSG_T g{W(W_B)};
         win_send_msg(MSG_WIN_GOTO, &g, sizeof g);
       },
       {"run win_a 0x30", "destroy win_a", "create win_b <- win_speaking"}},
      {"on_destroy returning NULL lands on win_home",
       [] {
         g_win[W_A].destroy_fixed = true;
         g_win[W_A].destroy_result = nullptr;
         goto_window(W(W_B));
       },
       {"run win_a 0x34", "destroy win_a", "create win_home <- win_a"}},
      {"MSG_WIN_GOTO with no window changes nothing",
       [] {
         WIN_GOTO_MSG_T g{nullptr};
         win_send_msg(MSG_WIN_GOTO, &g, sizeof g);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    go(W_A);
    g_win[W_A].on_run = nullptr;
    g_win[W_A].destroy_fixed = false;
    c.ask();
    settle();
    EXPECT_EQ(take_journal(), c.expected);
    EXPECT_EQ(next_window.load(), nullptr);
    EXPECT_EQ(this_form_exit.load(), 0u);
    g_win[W_A].destroy_fixed = false;
  }
}

TEST_F(WinTest, IdleReturnOnThe301stTickWithoutTheOldWindowsDestroy) {
  go(W_A);
  ticks(300);
  settle();
  EXPECT_EQ(current_window.load(), W(W_A));
  EXPECT_TRUE(take_journal().empty());
  EXPECT_EQ(Local.Busy.load(), 1);
  ticks(1);
  settle();
  EXPECT_EQ(take_journal(), Lines{"create win_home <- win_home"});
  EXPECT_EQ(current_window.load(), W(W_HOME));
  ticks(1);
  settle();
  EXPECT_EQ(Local.Busy.load(), 0);
}

TEST_F(WinTest, KeysCardsAndDestroyRestartTheIdleCountButSelfDestroyDoesNot) {
  go(W_A);
  ticks(250);
  key('5');  // restarts the count
  ticks(300);
  settle();
  EXPECT_EQ(current_window.load(), W(W_A));
  WIN_CARD_MSG_T card{1, {1, 2, 3, 4}};
  win_send_msg(MSG_CARD, &card, sizeof card);
  ticks(300);
  settle();
  EXPECT_EQ(current_window.load(), W(W_A));
  ticks(1);
  settle();
  EXPECT_EQ(current_window.load(), W(W_HOME));

  // A self-destroy to another window keeps the count: 200 + 100 idle ticks across it.
  go(W_A);
  ticks(200);
  goto_window(W(W_B));
  ticks(100);
  settle();
  EXPECT_EQ(current_window.load(), W(W_B));
  ticks(1);
  settle();
  EXPECT_EQ(current_window.load(), W(W_HOME));
}

TEST_F(WinTest, IdleCountStandsStillWhileIdleTimeoutIsOff) {
  go(W_A);
  ticks(200);
  settle();  // the screens switch it on win_main: here only between handled messages
  idle_timeout_off = 1;
  ticks(600);
  settle();
  EXPECT_EQ(current_window.load(), W(W_A));
  idle_timeout_off = 0;
  ticks(100);  // 300 counted
  settle();
  EXPECT_EQ(current_window.load(), W(W_A));
  ticks(1);
  settle();
  EXPECT_EQ(current_window.load(), W(W_HOME));
}

TEST_F(WinTest, HomeCallAndSpeakingAreNeverLeftByTheIdleReturn) {
  for (int id : {W_HOME, W_CALL, W_SPEAKING}) {
    go(id);
    ticks(450);
    settle();
    EXPECT_EQ(current_window.load(), W(id)) << W(id)->name;
    EXPECT_TRUE(take_journal().empty());
  }
}

TEST_F(WinTest, TimeupOnHomeRebuildsHome) {
  go(W_HOME);
  win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  settle();
  EXPECT_EQ(take_journal(), Lines{"create win_home <- win_home"});
}

namespace {
void free_form(void* param, void*, void*) { form_delete(static_cast<FORM_T*>(param)); }
}  // namespace

TEST_F(WinTest, WindowLeftByTheIdleReturnFreesItsForm) {
  go(W_HOME);
  const uint32_t blocks = mem_live_blocks();
  const uint32_t bytes = mem_live_size();
  const int forms = form_count.load();
  g_win[W_A].on_create = [](const WINDOW_T*) {
    FORM_T* f = form_new("./Resources/img/bg.bin");
    ASSERT_NE(f, nullptr);
    this_form = f;
    destructor_register("win_a", f, f, free_form);
    f->show(f);
  };
  goto_window(W(W_A));
  settle();
  ASSERT_EQ(current_window.load(), W(W_A));
  EXPECT_EQ(form_count.load(), forms + 1);
  EXPECT_GT(mem_live_size(), bytes + LCD_FRAME_BYTES - 1);
  ticks(301);
  settle();
  EXPECT_EQ(current_window.load(), W(W_HOME));
  EXPECT_EQ(form_count.load(), forms);
  EXPECT_EQ(destructor_list_count(), 0u);
  EXPECT_EQ(mem_live_blocks(), blocks);
  EXPECT_EQ(mem_live_size(), bytes);
  EXPECT_EQ(this_form, nullptr);
}

TEST_F(WinTest, MessageLoopKicksTheWatchdogEveryFifthTick) {
  arm_watchdog_init();
  auto kicks = [&] {
    std::ifstream in(root_.sim("watchdog"));
    std::string k;
    long long v = -1;
    while (in >> k >> v)
      if (k == "kicks") return v;
    return -1LL;
  };
  settle();
  const long long before = kicks();
  ticks(10);
  settle();
  EXPECT_EQ(kicks() - before, 2);
  watchdog_close();
}

TEST_F(WinTest, TimerUpIsDiscardedOtherCodesReachTheWindow) {
  go(W_A);
  uint8_t n = 1;
  win_send_msg(MSG_TIMERUP, &n, 1);
  win_send_msg(MSG_TEST_MODE, "x", 1);
  win_send_msg(MSG_TCP_CLIENT, nullptr, 8);
  win_send_msg(0x99, nullptr, 0);
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a 0x50", "run win_a 0x51", "run win_a 0x99"}));
}

// ---- call events and monitoring -----------------------------------------------------------

namespace {
std::atomic<bool> g_taken{false};
std::atomic<bool> g_monitoring{false};
std::mutex g_hang_mu;
std::string g_hangups;
void hangup(char k) {
  std::lock_guard lk(g_hang_mu);
  g_hangups += k;
}

std::vector<uint8_t> call_event(uint8_t kind, std::array<uint8_t, 6> addr, uint8_t addr_kind) {
  std::vector<uint8_t> p(12, 0);
  p[0] = BG2UI_CALL_EVENT;
  p[1] = 10;
  p[2] = kind;
  std::copy(addr.begin(), addr.end(), p.begin() + 3);
  p[9] = addr_kind;
  return p;
}
}  // namespace

class WinCallTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    g_taken = false;
    g_monitoring = false;
    g_hangups.clear();
    WIN_HOOKS_T h{};
    h.call_taken_over = [] { return g_taken.load(); };
    h.monitoring = [] { return g_monitoring.load(); };
    h.monitor_hangup = hangup;
    win_set_hooks(h);
  }
  void post(const std::vector<uint8_t>& p) {
    win_send_msg(MSG_BG2UI, p.data(), static_cast<uint32_t>(p.size()));
  }
};

TEST_F(WinCallTest, CallToManagementOpensTheCallWindowWithCallmg) {
  go(W_A);
  post(call_event(2, {0x11, 0, 0, 0, 0, 1}, 0x11));
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a 0x40", "run win_a 0x34", "destroy win_a",
                                   "create win_call <- win_a"}));
  EXPECT_STREQ(call_number_buf, "CALLMG");
  EXPECT_EQ(call_addr_kind.load(), 0x11);
}

TEST_F(WinCallTest, CallEventOnTheCallWindowJustPassesWhenNotTakenOver) {
  go(W_CALL);
  std::strcpy(call_number_buf, "1234");
  post(call_event(2, {0x11, 0, 0, 0, 0, 1}, 7));
  post(call_event(0, {'a', 0x01, 0x23, 0x45, 0x67, 0x89}, 7));
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_call 0x40", "run win_call 0x40"}));
  EXPECT_STREQ(call_number_buf, "1234");
  EXPECT_EQ(call_addr_kind.load(), 7);
}

TEST_F(WinCallTest, TakenOverGateCallShowsTheBoxThenTheDigits) {
  struct Case {
    uint8_t addr_kind;
    const char* digits;
  };
  for (const Case& c : {Case{'a', "0134567"}, Case{2, "1234567"}}) {
    go(W_A);
    g_taken = true;
    post(call_event(0, {'a', 0x01, 0x23, 0x45, 0x67, 0x89}, c.addr_kind));
    key('#');  // closes the box (text 94, one button)
    settle();
    EXPECT_STREQ(call_number_buf, c.digits);
    EXPECT_EQ(take_journal(), (Lines{"run win_a 0x40", "run win_a 0x34", "destroy win_a",
                                     "create win_call <- win_a"}));
    g_taken = false;
  }
}

TEST_F(WinCallTest, ShortCallEventIsPassedButNotActedOn) {
  go(W_A);
  uint8_t p[4] = {BG2UI_CALL_EVENT, 2, 2, 0};
  win_send_msg(MSG_BG2UI, p, sizeof p);
  settle();
  EXPECT_EQ(take_journal(), Lines{"run win_a 0x40"});
}

TEST_F(WinCallTest, MonitoringKeysHangUpAndDollarNeverReachesTheWindow) {
  go(W_A);
  g_monitoring = true;
  key('$');
  key('5');
  settle();
  g_monitoring = false;
  key('6');
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a key 5", "run win_a key 6"}));
  std::lock_guard lk(g_hang_mu);
  EXPECT_EQ(g_hangups, "$5");
}

TEST_F(WinCallTest, NewLogoRemovesTheLogoAndRebuildsHome) {
  const std::string logo = root_.working() + "/Resources/img/logo.bin";
  write_screen(logo, 1);
  go(W_HOME);
  uint8_t p[2] = {BG2UI_NEW_LOGO, 0};
  win_send_msg(MSG_BG2UI, p, sizeof p);
  settle();
  EXPECT_FALSE(std::filesystem::exists(logo));
  EXPECT_EQ(take_journal(), (Lines{"run win_home 0x40", "create win_home <- win_home"}));
  // A new background is shown by the same rebuild: the idle window is not left.
  uint8_t bg[2] = {BG2UI_NEW_BACKGROUND, 0};
  win_send_msg(MSG_BG2UI, bg, sizeof bg);
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_home 0x40", "create win_home <- win_home"}));
}

using WinStartDeathTest = WidgetTest;

TEST_F(WinStartDeathTest, StartUpThatNeverEndsExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        system_state_clear();
        system_wait_ready_set_sleep(sleep_none);
        win_set_windows({nullptr, W(W_HOME), nullptr, nullptr, nullptr});
        win_main(nullptr);
      },
      ::testing::ExitedWithCode(1), "");
}

// ---- the window queue lost while the station runs -------------------------------------------

namespace {

// A lone idle window; its on_run runs a box for kMsgScript and reports the box's result on
// standard error, where the death test's matcher reads it.
int lone_create(const WINDOW_T*) { return 0; }
int lone_run(qv_msg* m) {
  if (m->type == kMsgScript) {
    const int r = messagebox_run(12, 7, 0, MSGBOX_YES_NO);
    std::fprintf(stderr, "[box result %d]\n", r);
  }
  return 0;
}
const WINDOW_T* lone_destroy() { return nullptr; }
const WINDOW_T kLoneHome = {"win_home", lone_create, lone_run, lone_destroy};

// Starts win_main on its thread with the lone window and returns once its queue exists.
std::thread start_lone_window_thread() {
  system_state_clear();
  system_wait_ready_set_sleep(sleep_none);
  system_state_set_ready();
  win_set_windows({nullptr, &kLoneHome, nullptr, nullptr, nullptr});
  std::thread t([] { win_main(nullptr); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (win_msg_q.load() == nullptr && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  return t;
}

void remove_window_queue() {
  qv_msg_q* q = win_msg_q.load();
  if (q == nullptr || msgctl(q->id.load(), IPC_RMID, nullptr) != 0) std::_Exit(4);
}

// The program is expected to end by itself; one still running at the deadline ends with 3,
// which the death test's status check reports.
[[noreturn]] void still_running_after_deadline() {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  cv.wait_for(lk, std::chrono::seconds(20));
  std::fprintf(stderr, "still running\n");
  std::_Exit(3);
}

}  // namespace

using WinQueueLostDeathTest = WidgetTest;

// Receiving again on a queue that is gone fails at once, for ever: the window thread ends the
// program with status 1 (the launcher starts it afresh) instead of spinning.
TEST_F(WinQueueLostDeathTest, WindowThreadEndsTheProgramWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread t = start_lone_window_thread();
        t.detach();
        remove_window_queue();
        still_running_after_deadline();
      },
      ::testing::ExitedWithCode(1), "");
}

// A box open when the queue goes ends unanswered, as cancelled (never as confirmed), and the
// window thread then ends the program.
TEST_F(WinQueueLostDeathTest, OpenBoxEndsAsCancelledThenTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread t = start_lone_window_thread();
        t.detach();
        win_send_msg(kMsgScript, nullptr, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (messagebox_count.load() == 0 && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        remove_window_queue();
        still_running_after_deadline();
      },
      ::testing::ExitedWithCode(1), "\\[box result -1\\]");
}

// ---- call control's own table and hooks, as win_main installs them -----------------------
// ---- call control's own table and hooks, installed before the window thread ---------------

TEST_F(WinTest, TheWindowThreadLeavesTheHookTablesAsInstalled) {
  // The main program fills every table before its threads start; the window thread
  // refilling one would race with the threads already reading it.
  settle();
  win_main_shutdown();
  win_thread_.join();
  take_journal();
  static const CALL_UI_OPS_T kMine{};
  const LocalCfgHooks saved = local_config_hooks();
  LocalCfgHooks mine{};
  mine.back_to_idle = [] {};
  local_config_set_hooks(mine);
  call_ui_ops_set(&kMine);
  win_set_hooks({});
  win_thread_ = std::thread([] { win_main(nullptr); });
  wait_journal_size(1);  // the first window is open: the thread's start-up is behind it
  settle();
  EXPECT_EQ(call_ui_ops(), &kMine);
  const LocalCfgHooks now = local_config_hooks();
  EXPECT_EQ(now.messagebox_run, nullptr);
  EXPECT_EQ(now.back_to_idle, mine.back_to_idle);
  EXPECT_EQ(win_get_hooks().monitoring, nullptr);
  local_config_set_hooks(saved);
  win_call_glue_install();
}


TEST_F(WinTest, CallControlReachesTheScreensThroughItsWindowTable) {
  ASSERT_NE(call_ui_ops(), nullptr);
  go(W_A);
  callui_goto(CALL_WIN_SPEAKING);
  settle();
  EXPECT_EQ(current_window.load(), W(W_SPEAKING));
  callui_msgbox(CALL_BOX_HUNG_UP, CALL_WIN_HOME);  // one button, 10 ticks, then home
  key('#');
  settle();
  EXPECT_EQ(current_window.load(), W(W_HOME));
  uint8_t ev[12] = {BG2UI_CALL_EVENT, 10, 2, 0x11, 0, 0, 0, 0, 1, 0x11};
  callui_bg2ui(ev, sizeof ev);
  settle();
  EXPECT_EQ(current_window.load(), W(W_CALL));
  EXPECT_STREQ(call_number_buf, "CALLMG");
}

TEST_F(WinTest, KeysWhileMonitoredHangUpThroughCallControl) {
  ASSERT_EQ(talkback_msg_queue_init(), 0);
  go(W_A);
  {
    auto lk = localcfg_lock();
    LocalCfg.GuardUnit_Addr = {'1', 0x01, 0x02, 0x03, 0x04, 0x05};
  }
  Local.Status = STA_MONITORSTAT;
  key('$');
  key('4');
  settle();
  Local.Status = STA_NORMALSTANDBY;
  EXPECT_EQ(take_journal(), Lines{"run win_a key 4"});
  // Read call control's queue (key 3300) as its thread would.
  qv_msg_q* talkback = qv_msg_q_new(kTalkbackMsgKey);
  ASSERT_NE(talkback, nullptr);
  talkback->id = msgget(kTalkbackMsgKey, 0);
  qv_msg* m = qv_msg_init(0, nullptr, 0);
  ASSERT_NE(m, nullptr);
  std::vector<std::vector<uint8_t>> asked;
  while (qv_msg_q_recv_nowait(talkback, m) > 0) {
    const auto* b = static_cast<const uint8_t*>(m->buf);
    asked.emplace_back(b, b + m->length);
    EXPECT_EQ(m->type, TALKBACK_NOW);
    m->free_buf(m);
  }
  qv_msg_delete(m);
  qv_msg_q_delete(talkback);
  talkback_msg_queue_shutdown();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (std::vector<uint8_t>{14, 8, '1', 0x01, 0x02, 0x03, 0x04, 0x05}));
  EXPECT_EQ(asked[1], (std::vector<uint8_t>{2, 2}));
}

// The window thread is ended while other threads go on posting to it (the tick, and messages
// that carry a buffer), so that its loop often ends on one of theirs before the shutdown's own
// wake is sent. No post touches the queue or the tick's message object once the thread has
// freed them (a use of freed memory the sanitizers report), and a message posted in the last
// instant is freed, not left in a removed queue (a leak they report). The thread is started
// again for the next round and at the end.
TEST_F(WinTest, ShutdownAmongPostsFromOtherThreadsNeverTouchesWhatTheThreadFreed) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    settle();
    std::atomic<bool> stop{false};
    std::atomic<int> posts{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
      posters.emplace_back([&stop, &posts, i] {
        uint8_t count = 0;
        while (!stop.load()) {
          if (i == 0) {
            tick_step(1);
          } else {
            ++count;
            win_send_msg(MSG_TIMERUP, &count, 1);
          }
          posts.fetch_add(1);
        }
      });
    }
    while (posts.load() < 30) std::this_thread::yield();  // every poster is under way
    win_main_shutdown();
    win_thread_.join();
    EXPECT_EQ(win_msg_q.load(), nullptr);
    EXPECT_EQ(tick_msg.load(), nullptr);
    const int at_end = posts.load();
    while (posts.load() < at_end + 6) std::this_thread::yield();  // posts to no queue at all
    stop.store(true);
    for (auto& t : posters) t.join();
    take_journal();
    win_thread_ = std::thread([] { win_main(nullptr); });
    wait_journal_size(1);  // the first window is open again
  }
}
