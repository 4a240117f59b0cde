// A running window manager for tests: win_main on its own thread over the real window queue,
// the software-timer tick thread on the manual tick (MSG_TICK comes from tick_step), and six
// recording windows. Every callback of a window appends a line to the journal; a window's
// behaviour for a message can be scripted per test.
//
// Synchronisation never waits for time: fence() posts a message that goes straight to the
// current window and waits until the window has seen it, so everything posted before it has
// been handled (a generous deadline only turns a hang into a failure). settle() repeats it
// so that messages the window manager posts to itself while handling are done too.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/tick.h"
#include "gui/messagebox.h"
#include "gui/win_call_glue.h"
#include "gui/win_main.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"
#include "runtime/win_msg.h"
#include "widget_fixture.h"

// Message types only the tests use: both go to the window like any unknown code.
constexpr uint32_t kMsgFence = 0x7E;
constexpr uint32_t kMsgScript = 0x7D;  // the window runs its script for this message

enum WinId { W_FIRST, W_HOME, W_CALL, W_SPEAKING, W_A, W_B, W_COUNT };

struct TestWindow {
  WINDOW_T rec;
  // Runs on win_main for every message the window gets (after the journal line).
  std::function<void(qv_msg*)> on_run;
  std::function<void(const WINDOW_T*)> on_create;
  // What on_destroy returns: by default next_window, as the screens do.
  bool destroy_fixed = false;
  const WINDOW_T* destroy_result = nullptr;
};

inline TestWindow g_win[W_COUNT];
inline std::mutex g_journal_mu;
inline std::condition_variable g_journal_cv;
inline std::vector<std::string> g_journal;
inline uint64_t g_fences_seen = 0;

inline const char* wname(const WINDOW_T* w) { return w ? w->name : "NULL"; }

inline void journal(const std::string& line) {
  std::lock_guard lk(g_journal_mu);
  g_journal.push_back(line);
  g_journal_cv.notify_all();
}

inline std::string describe(const qv_msg* m) {
  char t[64];
  if (m->type == MSG_KEY && m->buf && m->length >= 1)
    std::snprintf(t, sizeof t, "key %c", *static_cast<const char*>(m->buf));
  else
    std::snprintf(t, sizeof t, "0x%x", m->type);
  return t;
}

template <int N>
int tw_create(const WINDOW_T* prev) {
  journal(std::string("create ") + g_win[N].rec.name + " <- " + wname(prev));
  if (g_win[N].on_create) g_win[N].on_create(prev);
  return 0;
}

template <int N>
int tw_run(qv_msg* m) {
  if (m->type == kMsgFence) {
    std::lock_guard lk(g_journal_mu);
    ++g_fences_seen;
    g_journal_cv.notify_all();
    return 0;
  }
  if (m->type != MSG_TICK) journal(std::string("run ") + g_win[N].rec.name + " " + describe(m));
  if (g_win[N].on_run) g_win[N].on_run(m);
  return 0;
}

template <int N>
const WINDOW_T* tw_destroy() {
  journal(std::string("destroy ") + g_win[N].rec.name);
  return g_win[N].destroy_fixed ? g_win[N].destroy_result : next_window.load();
}

inline const WINDOW_T* W(int id) { return &g_win[id].rec; }

inline void sleep_none() {}

class WinTest : public WidgetTest {
 protected:
  void SetUp() override {
    // The registry lives for the process: made before the allocator's baseline is taken.
    ASSERT_EQ(mem_list_init(), 0);
    ASSERT_EQ(destructor_list_init(), 0);
    WidgetTest::SetUp();
    static const char* names[W_COUNT] = {"win_first_boot_multi_language", "win_home", "win_call",
                                         "win_speaking", "win_a", "win_b"};
    g_win[W_FIRST] = {{names[0], tw_create<0>, tw_run<0>, tw_destroy<0>}};
    g_win[W_HOME] = {{names[1], tw_create<1>, tw_run<1>, tw_destroy<1>}};
    g_win[W_CALL] = {{names[2], tw_create<2>, tw_run<2>, tw_destroy<2>}};
    g_win[W_SPEAKING] = {{names[3], tw_create<3>, tw_run<3>, tw_destroy<3>}};
    g_win[W_A] = {{names[4], tw_create<4>, tw_run<4>, tw_destroy<4>}};
    g_win[W_B] = {{names[5], tw_create<5>, tw_run<5>, tw_destroy<5>}};
    {
      std::lock_guard lk(g_journal_mu);
      g_journal.clear();
      g_fences_seen = 0;
    }
    // Box pictures and the phrases the boxes draw.
    for (const char* p : {"msgbox.ppng", "msgbox_with_yes.ppng", "msgbox_with_yes_no.ppng"})
      write_ppng(root_.working() + "/Resources/img/" + p, 480, 272, 10, 20, 30, 128);
    install_phrase_font(FONT_PHRASE_24, {11, 12, 13, 14}, 24, 20);
    install_phrase_font(FONT_PHRASE_16, {1, 7, 94, 175, 186, 198}, 40, 16);
    thread_list_init();
    win_set_windows({W(W_FIRST), W(W_HOME), W(W_CALL), W(W_SPEAKING), nullptr});
    win_set_hooks({});
    win_call_glue_install();  // as the main program does before its threads start
    system_state_clear();
    system_wait_ready_set_sleep(sleep_none);
    system_state_set_ready();
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    blocks_before_start_ = mem_live_blocks();
    win_thread_ = std::thread([] { win_main(nullptr); });
    wait_journal_size(1);
  }

  void TearDown() override {
    settle();
    win_main_shutdown();
    win_thread_.join();
    Timer_Shutdown();
    win_set_hooks({});
    thread_list_reset();
    EXPECT_EQ(messagebox_count.load(), 0);
    WidgetTest::TearDown();
  }

  // Waits until the journal holds n lines.
  void wait_journal_size(size_t n) {
    std::unique_lock lk(g_journal_mu);
    ASSERT_TRUE(g_journal_cv.wait_for(lk, std::chrono::seconds(20), [&] {
      return g_journal.size() >= n;
    })) << "journal stuck at " << g_journal.size();
  }

  void fence() {
    uint64_t want;
    {
      std::lock_guard lk(g_journal_mu);
      want = g_fences_seen + 1;
    }
    win_send_msg(kMsgFence, nullptr, 0);
    std::unique_lock lk(g_journal_mu);
    ASSERT_TRUE(g_journal_cv.wait_for(lk, std::chrono::seconds(20), [&] {
      return g_fences_seen >= want;
    })) << "the window manager did not get back to a window (a box still open?)";
  }
  void settle() {
    for (int i = 0; i < 3; ++i) fence();
  }

  std::vector<std::string> take_journal() {
    std::lock_guard lk(g_journal_mu);
    std::vector<std::string> j;
    j.swap(g_journal);
    return j;
  }

  // Gets to window id from the first window through goto_window, and forgets the journal.
  void go(int id) {
    goto_window(W(id));
    settle();
    ASSERT_EQ(current_window.load(), W(id));
    take_journal();
  }

  void key(char k) {
    WIN_KEY_MSG_T m{};
    m.key = k;
    win_send_msg(MSG_KEY, &m, sizeof m);
  }

  void ticks(unsigned n) { tick_step(n); }

  std::thread win_thread_;
  uint32_t blocks_before_start_ = 0;
};
