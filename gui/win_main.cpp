// The window manager's thread: start, message loop, dispatch and the window switches.
#include "gui/win_main.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "board/board.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"
#include "runtime/watchdog.h"

std::atomic<const WINDOW_T*> current_window{nullptr};
std::atomic<const WINDOW_T*> next_window{nullptr};
std::atomic<uint32_t> this_form_exit{0};
FORM_T* this_form = nullptr;
std::atomic<uint8_t> idle_timeout_off{0};
char call_number_buf[kCallNumberBufSize];
std::atomic<uint8_t> call_addr_kind{0};
FONT_ATTR_T default_font_attr{};
qv_msg* win_recv_msg = nullptr;
qv_msg* dummy_msg = nullptr;

void dummy_msg_init() {
  dummy_msg = qv_msg_init(0, nullptr, 0);
  debug_printf(dummy_msg ? "dummy_msg new OK!\r\n" : "dummy_msg NULL\r\n");
}

namespace {

std::mutex g_cfg_mu;  // the window table and the hooks: set at start-up, read on win_main
WIN_SPECIAL_T g_windows{};
WIN_HOOKS_T g_hooks{};

std::atomic<bool> g_stopping{false};
std::mutex g_deferred_mu;
std::deque<WIN_MSGBOX_MSG_T> g_deferred;
uint32_t g_idle_count = 0;  // idle ticks; win_main only
// For the idle return's log line (win_main only): the number of the last MSG_TICK win_main
// handled, the tick its idle count last started on, and the last tick before the last key
// somebody pressed.
uint32_t g_tick_seen = 0;
uint32_t g_idle_from = 0;
uint32_t g_key_tick = 0;

// Title of the notices and questions of the call events and the settings.
constexpr int kCallBoxTitle = 12;
// Message boxes of the call events: 20 ticks, one button.
constexpr int kCallBoxTicks = 20;
constexpr int kTextGateToIndoor = 94;
constexpr int kTextCallManagement = 175;

const WINDOW_T* home() { return win_windows().home; }

// The window the switch lands on: NULL means win_home.
const WINDOW_T* or_home(const WINDOW_T* w) { return w ? w : home(); }

WIN_HOOKS_T hooks() {
  std::lock_guard lk(g_cfg_mu);
  return g_hooks;
}

// ---- switches asked for, and the keys typed while one is on its way ---------------------
//
// A window asks for the next one while it handles a message (goto_window, win_leave_to); the
// switch itself is a message queued behind the keys already typed. The window manager keeps
// one rule for every window: from the moment the current window has asked for the next one,
// the keys that reach the window thread are held back, unchanged and in the order typed, and
// go to the window that lands next, as its first keys; the window being left sees none of
// them. A key the window was handling when it asked can be handed on too (win_pass_key_on).
//
// Every switch request carries a number. Only the newest request's switch message lands: an
// older one is stale and dropped. A message box that opens before the switch has landed takes
// the queue and drops the switch message: the newest request is asked for again on the first
// tick counted after it was posted (or, for the current window's own request, at the first
// key typed after the box), unless it has landed or a newer one was asked for meanwhile.
//
// The current window's own request ends with the window that asked: when another window
// lands first (a box's next window, the window's own exit, a window opened from the console,
// another thread's request, an idle return), that request is settled. It is never asked for
// again over the window now shown, and the keys held for it are wiped and dropped: they were
// typed for a window that does not come, and mean something else anywhere else. The same
// holds when the window thread itself asks for yet another window meanwhile (a call event
// opening the calling window): the keys held for the window it asked for first are wiped.
//
// Another thread asking for the idle screen while it is shown asks for it to be shown again
// (a rebuild, below) rather than for a switch. That thread's own earlier requests still count
// as older: when one of them is still on its way, it never lands over the idle screen asked
// for after it, and when it has landed already, the idle screen comes back over it.

// Payload of the MSG_WIN_SELF_DESTROY and MSG_WIN_DESTROY that goto_window and win_leave_to
// post: the window, the request's number, and whether another thread than the window
// thread asked.
struct WIN_SWITCH_MSG_T {
  const WINDOW_T* window;
  uint32_t number;
  bool foreign;
};

// True when request number a was made after number b (the numbers wrap around).
bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

std::atomic<uint32_t> g_requests{0};  // number of the newest switch request (any thread)
thread_local uint32_t t_last_request = 0;  // the newest request this thread made (0: none)
std::atomic<bool> g_main_known{false};
pthread_t g_main_thread{};

// The newest request, and the tick count read just after its switch message was posted (any
// thread).
struct Request {
  uint32_t number = 0;
  const WINDOW_T* window = nullptr;
  uint32_t type = 0;
  uint32_t tick = 0;
  bool foreign = false;
};
std::mutex g_newest_mu;
Request g_newest;

Request newest() {
  std::lock_guard lk(g_newest_mu);
  return g_newest;
}

// Window thread only.
bool g_holding = false;    // the current window asked for the next one: its keys are held
uint32_t g_own = 0;        // the number of that request
const WINDOW_T* g_own_window = nullptr;  // the window it asked for (NULL: win_home)
bool g_own_lost = false;   // a message box dropped its switch message
uint32_t g_landed = 0;     // the number of the last request that landed
uint32_t g_settled = 0;    // no request up to this number lands any more
// The request that brought the window now shown, when another thread made it (0: the window
// came otherwise), and the one that is landing now (leave hands it to enter).
uint32_t g_shown_by_foreign = 0;
uint32_t g_landing_foreign = 0;
bool g_rebuilding = false; // the idle screen is being made again to show something new

// A request to show the idle screen again (MSG_TIMEUP_30S with kTimeupRebuildHome). asked:
// another thread asked for the idle screen (goto_window) after its own request number after.
struct Rebuild {
  bool asked = false;
  uint32_t after = 0;
};
// Its payload when asked: kTimeupRebuildHome first, as every rebuild's.
struct WIN_HOME_ASK_T {
  uint8_t rebuild;
  uint8_t zero[3];
  uint32_t after;
};
// A rebuild a message box dropped, made again once the box has closed.
bool g_rebuild_lost = false;
Rebuild g_lost_rebuild;

bool read_rebuild(const qv_msg* msg, Rebuild* r) {
  const auto* p = static_cast<const uint8_t*>(msg->buf);
  if (p == nullptr || msg->length < 1 || p[0] != kTimeupRebuildHome) return false;
  *r = Rebuild{};
  if (msg->length >= sizeof(WIN_HOME_ASK_T)) {
    WIN_HOME_ASK_T a;
    std::memcpy(&a, p, sizeof a);
    r->asked = true;
    r->after = a.after;
  }
  return true;
}

void post_rebuild(const Rebuild& r) {
  if (r.asked) {
    const WIN_HOME_ASK_T a{kTimeupRebuildHome, {}, r.after};
    win_send_msg(MSG_TIMEUP_30S, &a, sizeof a);
  } else {
    win_send_msg(MSG_TIMEUP_30S, &kTimeupRebuildHome, 1);
  }
}

// Keys held for the window on its way: the thread that drains the queue only (win_main, or a
// box it runs), guarded because a start-up box may run on the main thread.
std::mutex g_held_mu;
std::deque<std::vector<uint8_t>> g_held;
const qv_msg* g_key_now = nullptr;  // the key message being handled (win_main only)

bool on_win_main() { return g_main_known.load() && pthread_equal(pthread_self(), g_main_thread); }

void wipe(std::vector<uint8_t>& v) {
  mem_wipe(v.data(), v.size());
  v.clear();
}

void held_clear() {
  std::lock_guard lk(g_held_mu);
  for (auto& k : g_held) wipe(k);
  g_held.clear();
}

void hold_key(const qv_msg* msg, bool front) {
  const auto* p = static_cast<const uint8_t*>(msg->buf);
  if (p == nullptr || msg->length == 0) return;
  std::lock_guard lk(g_held_mu);
  if (front)
    g_held.emplace_front(p, p + msg->length);
  else
    g_held.emplace_back(p, p + msg->length);
}

// Posts the switch message of a request. Reads the tick count after the post: a tick counted
// after that read is queued behind the switch message, so when such a tick reaches the window
// thread while the request has neither landed nor been replaced, a box dropped the message.
void post_request(const Request& r) {
  next_window.store(r.window);
  const WIN_SWITCH_MSG_T s{r.window, r.number, r.foreign};
  win_send_msg(r.type, &s, sizeof s);
  const uint32_t tick = win_tick_count.load();
  std::lock_guard lk(g_newest_mu);
  if (static_cast<int32_t>(r.number - g_newest.number) >= 0) {
    g_newest = r;
    g_newest.tick = tick;
  }
}

void request(const WINDOW_T* window, uint32_t type) {
  const bool own = on_win_main();
  if (own && g_holding && or_home(g_own_window) != or_home(window)) {
    // The window asked for before does not come: the keys typed for it mean nothing here.
    syslog_printf("win_main: %s asked for over %s: the keys typed for it are dropped\r\n",
                  or_home(window)->name, or_home(g_own_window)->name);
    held_clear();
  }
  const uint32_t number = g_requests.fetch_add(1) + 1;
  t_last_request = number;
  post_request(Request{number, window, type, 0, !own});
  if (own) {
    g_holding = true;
    g_own = number;
    g_own_window = window;
    g_own_lost = false;
  }
}

// The newest request, when its switch message may have been lost: neither landed nor replaced
// by a newer request (one still being posted, or an idle return).
bool newest_pending(Request* r) {
  *r = newest();
  return r->number == g_requests.load() && r->number != g_landed && later(r->number, g_settled);
}

void ask_again(const Request& r) {
  syslog_printf("win_main: %s asked for again\r\n", r.window ? r.window->name : "win_home");
  if (r.number == g_own) g_own_lost = false;
  post_request(r);
}

// A key typed for the window on its way after a message box dropped its switch message.
void key_asks_again() {
  if (!g_own_lost) return;
  g_own_lost = false;
  Request r;
  if (newest_pending(&r) && r.number == g_own) ask_again(r);
}

// On a tick counted after the newest request was posted: its switch message was lost.
void ask_lost_switch_again(const qv_msg* msg) {
  if (msg->buf == nullptr || msg->length < sizeof(WIN_TICK_MSG_T)) return;
  WIN_TICK_MSG_T t;
  std::memcpy(&t, msg->buf, sizeof t);
  Request r;
  if (!newest_pending(&r) || static_cast<int32_t>(t.tick - r.tick) <= 0) return;
  ask_again(r);
}


void create(const WINDOW_T* w, const WINDOW_T* previous) {
  if (w && w->on_create) w->on_create(previous);
}

void run(const WINDOW_T* w, qv_msg* msg) {
  if (w && w->on_run) w->on_run(msg);
}

const WINDOW_T* destroy(const WINDOW_T* w) { return (w && w->on_destroy) ? w->on_destroy() : nullptr; }

// A window lands while the current window's own request is pending. Unless it is the window
// asked for, the request is settled: never asked for again (its switch message, still queued
// or asked for again later, is dropped as landed), and the keys held for it are wiped.
void settle_own(const WINDOW_T* landing) {
  if (!g_holding || or_home(g_own_window) == landing) return;
  syslog_printf("win_main: %s came before %s: the keys typed for it are dropped\r\n",
                landing ? landing->name : "(none)", or_home(g_own_window)->name);
  held_clear();
  if (g_own == g_requests.load()) g_landed = g_own;
  g_holding = false;
  g_own_lost = false;
}

// The common end of every switch. The keys held for the window on its way are now the new
// window's: the main loop hands them over before it receives again.
void enter(const WINDOW_T* w, const WINDOW_T* previous) {
  settle_own(w);
  // The newest request is settled when its window is the one now shown, whichever way it came.
  // When another thread made it, its window counts as brought by that request also when it
  // came another way (a box that dropped the switch message goes to next_window, which the
  // request had set): an idle screen that thread asks for after it comes back over it.
  const Request r = newest();
  if (r.number == g_requests.load() && or_home(r.window) == w) {
    g_landed = r.number;
    if (r.foreign) g_landing_foreign = r.number;
  }
  g_holding = false;
  g_own_lost = false;
  g_shown_by_foreign = g_landing_foreign;
  g_landing_foreign = 0;
  current_window.store(w);
  this_form_exit.store(0);
  next_window.store(nullptr);
  create(w, previous);
}

// "pass": the message to the current window, then the switch it may have asked for.
void pass(qv_msg* msg) {
  const WINDOW_T* cur = current_window.load();
  run(cur, msg);
  if (this_form_exit.load() == 1) {
    const WINDOW_T* old = current_window.load();
    enter(or_home(destroy(old)), old);
  }
}

// "leave": MSG_WIN_DESTROY and MSG_WIN_SELF_DESTROY. One that carries a request is dropped
// when a newer switch was asked for since, when that request has landed already, or when the
// idle screen was asked for after it; else it goes to the window it was asked for with,
// whatever a box has written into next_window since.
void leave(qv_msg* msg) {
  if (msg->buf != nullptr && msg->length >= sizeof(WIN_SWITCH_MSG_T)) {
    WIN_SWITCH_MSG_T s;
    std::memcpy(&s, msg->buf, sizeof s);
    if (s.number != g_requests.load() || s.number == g_landed || !later(s.number, g_settled)) {
      debug_printf("win_main: switch to %s dropped: a newer one was asked for, or it is there\r\n",
                   s.window ? s.window->name : "win_home");
      return;
    }
    g_landed = s.number;
    g_landing_foreign = s.foreign ? s.number : 0;
    next_window.store(s.window);
  }
  const WINDOW_T* old = current_window.load();
  run(old, msg);
  enter(or_home(destroy(old)), old);
}

void redraw_current_form() {
  if (this_form && this_form->show) this_form->show(this_form);
}

void post_goto(const WINDOW_T* w) {
  WIN_GOTO_MSG_T g{w};
  win_send_msg(MSG_WIN_GOTO, &g, sizeof g);
}

void on_tick(qv_msg* msg) {
  if (msg->buf && msg->length >= sizeof(WIN_TICK_MSG_T)) {
    WIN_TICK_MSG_T t;
    std::memcpy(&t, msg->buf, sizeof t);
    g_tick_seen = t.tick;
  }
  const WIN_SPECIAL_T w = win_windows();
  const WINDOW_T* cur = current_window.load();
  Local.Busy.store(cur == w.home ? 0 : 1);
  watchdog_tick();
  if (auto ambient = hooks().ambient_light_detection) ambient();
  if (idle_timeout_off.load() != 0) {
    // Suspended: the count keeps its value until the window allows the idle return again.
  } else if (cur == w.home || cur == w.speaking || cur == w.call) {
    g_idle_count = 0;
  } else if (g_idle_count < kWinIdleTicks) {
    if (++g_idle_count == 1) g_idle_from = g_tick_seen;
  } else {
    debug_printf("win_main: idle return on tick %u, counted from tick %u, the last key after "
                 "tick %u\r\n", g_tick_seen, g_idle_from, g_key_tick);
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    g_idle_count = 0;
  }
  ask_lost_switch_again(msg);
  pass(msg);
}

// A key, as it arrives or held back until now: to the current window, or held for the window
// on its way.
void key_to_window(qv_msg* msg) {
  const bool own = win_key_is_own(msg->buf, msg->length);
  if (g_holding) {
    // A window is on its way: the key is that window's. A key the window being left posted
    // to itself means nothing any more.
    if (!own) {
      hold_key(msg, false);
      g_idle_count = 0;
      g_key_tick = g_tick_seen;
      key_asks_again();
    }
    return;
  }
  g_key_now = msg;
  pass(msg);
  g_key_now = nullptr;
  // Only a key somebody pressed holds off the idle return.
  if (!own) {
    g_idle_count = 0;
    g_key_tick = g_tick_seen;
  }
}

void on_key(qv_msg* msg) {
  const char key = (msg->buf && msg->length >= 1) ? *static_cast<const char*>(msg->buf) : 0;
  const WIN_HOOKS_T h = hooks();
  if (h.monitoring && h.monitoring()) {
    // The key itself is never logged: it may be the first of a password.
    syslog_printf("monitoring: a key hangs up\r\n");
    if (h.monitor_hangup) h.monitor_hangup(key);
    if (key == '$') {  // hung up to call the guard unit: the window never sees the key
      g_idle_count = 0;
      return;
    }
  }
  key_to_window(msg);
}

void on_goto(qv_msg* msg) {
  const WINDOW_T* w = nullptr;
  if (msg->buf && msg->length >= sizeof(WIN_GOTO_MSG_T))
    w = static_cast<const WIN_GOTO_MSG_T*>(msg->buf)->window;
  if (w != nullptr) {
    if (const WINDOW_T* cur = current_window.load()) {
      run(cur, msg);
      const WINDOW_T* r = destroy(cur);
      enter(w, r);
    }
  }
  g_idle_count = 0;
}

// Runs a posted box modally, deletes it and goes where it says.
void show_posted_box(const WIN_MSGBOX_MSG_T& m) {
  next_window.store(m.next);
  if (m.box) {
    m.box->exec(m.box);
    messagebox_delete(m.box);
  }
  const WINDOW_T* n = next_window.load();
  const WINDOW_T* h = home();
  if (n == h) {
    if (current_window.load() != h) win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  } else if (n == nullptr) {
    redraw_current_form();
  } else {
    post_goto(n);
  }
  g_idle_count = 0;
}

void on_show_msgbox(qv_msg* msg) {
  g_idle_count = 0;
  if (!msg->buf || msg->length < sizeof(WIN_MSGBOX_MSG_T)) {
    syslog_printf("MSG_WIN_SHOW_MSGBOX without its box (len=%u)\r\n", msg->length);
    return;
  }
  WIN_MSGBOX_MSG_T m;
  std::memcpy(&m, msg->buf, sizeof m);
  show_posted_box(m);
}

// Boxes that closed a question (see win_defer_msgbox): shown before the next message.
bool take_deferred(WIN_MSGBOX_MSG_T* out) {
  std::lock_guard lk(g_deferred_mu);
  if (g_deferred.empty()) return false;
  *out = g_deferred.front();
  g_deferred.pop_front();
  return true;
}

void run_deferred() {
  WIN_MSGBOX_MSG_T m;
  while (take_deferred(&m)) show_posted_box(m);
}

// Seven digits of the callee from address bytes 1 to 4 (packed BCD).
void fill_call_number(const uint8_t addr[6], uint8_t kind) {
  char* o = call_number_buf;
  if (kind == 2) {
    nibble_to_ascii(addr[1], o++);
    for (int i = 2; i <= 4; ++i, o += 2) bcd_to_ascii(addr[i], o);
  } else {
    bcd_to_ascii(addr[1], o), o += 2;
    nibble_to_ascii(addr[2], o++);
    for (int i = 3; i <= 4; ++i, o += 2) bcd_to_ascii(addr[i], o);
  }
  *o = '\0';
}

void set_callmg() {
  std::memset(call_number_buf, 0, sizeof call_number_buf);
  std::strcpy(call_number_buf, "CALLMG");
}

void on_call_event(const uint8_t* p, uint32_t len) {
  if (len < kBg2uiCallMinLen) {
    syslog_printf("call event too short (%u bytes)\r\n", len);
    return;
  }
  const WIN_SPECIAL_T w = win_windows();
  const uint8_t kind = p[kBg2uiCallKind];
  call_addr_kind.store(p[kBg2uiCallAddrKind]);
  const bool on_call = current_window.load() == w.call;
  const WIN_HOOKS_T h = hooks();
  const bool taken = (h.call_taken_over && h.call_taken_over()) || (kind == 2 && !on_call);
  if (!taken) return;
  std::memset(call_number_buf, 0, sizeof call_number_buf);
  if (kind == 0) {
    debug_printf("CHANGE_WIN---GATETOINDOOR!!!\r\n");
    messagebox_run(kCallBoxTitle, kTextGateToIndoor, kCallBoxTicks, MSGBOX_OK_ONLY);
    if (current_window.load() == w.call) {
      next_window.store(nullptr);
      redraw_current_form();
    }
    fill_call_number(p + kBg2uiCallAddr, call_addr_kind.load());
    goto_window(w.call);
  } else if (kind == 2) {
    if (!on_call) {
      set_callmg();
      goto_window(w.call);
      return;
    }
    messagebox_run(kCallBoxTitle, kTextCallManagement, kCallBoxTicks, MSGBOX_OK_ONLY);
    const WINDOW_T* n = next_window.load();
    if (n == w.home) {
      win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    } else if (n == nullptr) {
      redraw_current_form();
      set_callmg();
      goto_window(w.call);
    } else {
      debug_printf("next_window.name=%s\r\n", n->name);
      post_goto(n);
    }
  }
}

void on_bg2ui(qv_msg* msg) {
  const auto* p = static_cast<const uint8_t*>(msg->buf);
  const uint32_t len = p ? msg->length : 0;
  if (len >= 1) {
    const WINDOW_T* h = home();
    switch (p[0]) {
      case BG2UI_NEW_LOGO: {
        debug_printf("To do NEW_LOGO!!!!!!\r\n");
        std::error_code ec;
        std::filesystem::remove_all("./Resources/img/logo.bin", ec);
        board_sync();
        if (current_window.load() == h) post_rebuild(Rebuild{});
        break;
      }
      case BG2UI_NEW_BACKGROUND:
        // Shown by the same rebuild as a new logo, time or message: the keys typed on the idle
        // screen so far keep their meaning.
        debug_printf("NEW_MAIN_BACKGROND111!!!!!!\r\n");
        if (current_window.load() == h) post_rebuild(Rebuild{});
        break;
      case BG2UI_CALL_EVENT:
        on_call_event(p, len);
        break;
      default:
        break;
    }
  }
  pass(msg);
}

// No request up to this number lands any more: the idle screen was asked for after it.
void settle_up_to(uint32_t number) {
  if (later(number, g_settled)) g_settled = number;
}

// What a rebuild comes to once the window thread gets to it.
enum class Shown { kNot, kAgain, kIdleReturn };

// A rebuild of the idle screen asked for while it was shown: made while it is still shown and
// has asked for no other window (the keys typed keep their meaning). When another thread asked
// for the idle screen, its own earlier requests, and every older one, land no more; when one
// of them replaced the idle screen (or the window it had asked for) already, the idle screen
// comes back, unless a request made after it is still on its way.
Shown home_shown_again(const Rebuild& r) {
  const bool on_home = current_window.load() == home();
  if (on_home && !g_holding) {
    if (r.asked) settle_up_to(r.after);
    return Shown::kAgain;
  }
  if (r.asked) {
    const uint32_t newest = g_requests.load();
    const bool newer_on_its_way =
        later(newest, r.after) && newest != g_landed && later(newest, g_settled);
    // The idle screen's own request was replaced by one made before the idle screen was asked
    // for; or such a request brought the window now shown.
    const bool replaced = on_home ? newest != g_own && !later(g_own, r.after)
                                  : g_shown_by_foreign != 0 && !later(g_shown_by_foreign, r.after);
    if (replaced && !newer_on_its_way) {
      settle_up_to(r.after);
      return Shown::kIdleReturn;
    }
  }
  debug_printf("win_main: idle screen left or being left: not rebuilt\r\n");
  return Shown::kNot;
}

// A message box dropped a rebuild: kept (the one asked for after the newest request, when
// several were) to be made once the box has closed.
void keep_lost_rebuild(const Rebuild& r) {
  if (!g_rebuild_lost || (r.asked && (!g_lost_rebuild.asked || later(r.after, g_lost_rebuild.after))))
    g_lost_rebuild = r;
  g_rebuild_lost = true;
}

// After a message box: the rebuild it dropped is asked for again, behind what is queued now.
void rebuild_lost_again() {
  if (!g_rebuild_lost) return;
  g_rebuild_lost = false;
  syslog_printf("win_main: the idle screen dropped by a box is shown again\r\n");
  post_rebuild(g_lost_rebuild);
}

void on_timeup(qv_msg* msg) {
  Rebuild r;
  bool rebuild = read_rebuild(msg, &r);
  if (rebuild) {
    const Shown shown = home_shown_again(r);
    if (shown == Shown::kNot) return;
    rebuild = shown == Shown::kAgain;
  }
  const WINDOW_T* cur = current_window.load();
  debug_printf(">>MSG_TIMEUP_30S\r\n");
  debug_printf("current win:%s\r\n", cur ? cur->name : "(none)");
  // Back to the idle screen at once: the window the current one asked for no longer comes
  // (its switch message is dropped), and the keys held for it are wiped, unless the idle
  // screen is the window they were typed for.
  const WINDOW_T* h = home();
  settle_own(h);
  if (g_holding) g_landed = g_own;
  g_holding = false;
  g_own_lost = false;
  g_shown_by_foreign = 0;
  next_window.store(nullptr);
  current_window.store(h);
  // The old window gets neither on_run nor on_destroy. Whatever it keeps is registered in
  // the destructor registry; running the registry here frees it even before the idle
  // screen's own sweep, so a window left this way never leaks its form. Its form may have
  // been this_form: the idle window makes its own.
  this_form = nullptr;
  destructor_unregister_all();
  g_rebuilding = rebuild;
  create(h, h);
  g_rebuilding = false;
}

void dispatch(qv_msg* msg) {
  switch (msg->type) {
    case MSG_TICK: on_tick(msg); break;
    case MSG_KEY: on_key(msg); break;
    case MSG_CARD:
      pass(msg);
      g_idle_count = 0;
      break;
    case MSG_TIMERUP: break;
    case MSG_WIN_GOTO: on_goto(msg); break;
    case MSG_WIN_DESTROY:
      leave(msg);
      g_idle_count = 0;
      break;
    case MSG_WIN_SELF_DESTROY: leave(msg); break;
    case MSG_WIN_SHOW_MSGBOX: on_show_msgbox(msg); break;
    case MSG_BG2UI: on_bg2ui(msg); break;
    case MSG_TIMEUP_30S: on_timeup(msg); break;
    default: pass(msg); break;
  }
}

[[noreturn]] void fail(const char* text, int value = 0) {
  syslog_printf(text, value);
  system_exit(1);
}

// The messages left in the queue when the thread ends: their payloads (and boxes) are freed.
void drain(qv_msg_q* q, qv_msg* msg) {
  while (qv_msg_q_recv_nowait(q, msg) > 0) {
    if (msg->type == MSG_WIN_SHOW_MSGBOX && msg->buf && msg->length >= sizeof(WIN_MSGBOX_MSG_T))
      messagebox_delete(static_cast<WIN_MSGBOX_MSG_T*>(msg->buf)->box);
    msg->free_buf(msg);
  }
}

void end_thread(qv_msg_q* q) {
  timer_set_tick_hook(nullptr);
  {
    std::lock_guard lk(g_deferred_mu);
    for (const auto& m : g_deferred) messagebox_delete(m.box);
    g_deferred.clear();
  }
  // From here on no send reaches the queue: what is in it now is all it will ever hold.
  qv_msg* t = win_msg_q_close();
  held_clear();
  g_holding = g_own_lost = false;
  g_rebuild_lost = false;
  g_key_now = nullptr;
  g_main_known.store(false);
  drain(q, win_recv_msg);
  q->destroy(q);
  qv_msg_q_delete(q);
  if (t) qv_msg_delete(t);
  qv_msg_delete(win_recv_msg);
  win_recv_msg = nullptr;
  if (dummy_msg) qv_msg_delete(dummy_msg);
  dummy_msg = nullptr;
  messagebox_cache_free();
  current_window.store(nullptr);
  this_form = nullptr;
  g_stopping.store(false);
}

int messagebox_exec_widget(void* box) {
  auto* b = static_cast<MESSAGEBOX_T*>(box);
  return b->exec(b);
}

}  // namespace

void win_set_windows(const WIN_SPECIAL_T& windows) {
  std::lock_guard lk(g_cfg_mu);
  g_windows = windows;
}

WIN_SPECIAL_T win_windows() {
  std::lock_guard lk(g_cfg_mu);
  return g_windows;
}

void win_set_hooks(const WIN_HOOKS_T& hooks) {
  std::lock_guard lk(g_cfg_mu);
  g_hooks = hooks;
}

WIN_HOOKS_T win_get_hooks() { return hooks(); }

int win_show_msgbox(MESSAGEBOX_T* box, const WINDOW_T* next) {
  if (win_msg_q.load() == nullptr) return -1;
  WIN_MSGBOX_MSG_T m{next, box};
  qv_msg* msg = qv_msg_init(MSG_WIN_SHOW_MSGBOX, &m, sizeof m);
  if (msg == nullptr) {
    syslog_printf("win_msg NULL,msg_type=%d\r\n", static_cast<int>(MSG_WIN_SHOW_MSGBOX));
    return -1;
  }
  int rc = win_msg_post(msg);
  qv_msg_delete(msg);
  return rc;
}

void goto_window(const WINDOW_T* window) {
  // Another thread asking for the idle screen while it is shown (a new time to show) asks for
  // it to be rebuilt: made only if it is still shown, and has asked for no other window, when
  // the window thread gets to it. The rebuild carries the number of that thread's own last
  // request: that one, when it is still on its way or has replaced the idle screen meanwhile,
  // was asked for before the idle screen and gives way to it.
  const WINDOW_T* h = home();
  if (!on_win_main() && or_home(window) == h && current_window.load() == h) {
    post_rebuild(Rebuild{t_last_request != 0, t_last_request});
    return;
  }
  request(window, MSG_WIN_SELF_DESTROY);
}

void win_leave_to(const WINDOW_T* window) { request(window, MSG_WIN_DESTROY); }

bool win_rebuilding() { return on_win_main() && g_rebuilding; }

// The window thread's own state is read only on that thread: a box may run on another one.
void win_pass_key_on() {
  if (on_win_main() && g_key_now != nullptr && g_holding) hold_key(g_key_now, true);
}

void win_switch_dropped(const qv_msg* msg) {
  if (!on_win_main()) return;
  if (Rebuild r; msg->type == MSG_TIMEUP_30S && read_rebuild(msg, &r)) {
    keep_lost_rebuild(r);
    return;
  }
  if (!g_holding || msg->buf == nullptr || msg->length < sizeof(WIN_SWITCH_MSG_T)) return;
  WIN_SWITCH_MSG_T s;
  std::memcpy(&s, msg->buf, sizeof s);
  if (s.number == g_own) g_own_lost = true;
}

bool win_take_held_key(qv_msg* into) {
  if (!on_win_main() || g_holding) return false;
  std::vector<uint8_t> k;
  {
    std::lock_guard lk(g_held_mu);
    if (g_held.empty()) return false;
    k = std::move(g_held.front());
    g_held.pop_front();
  }
  void* buf = into->alloc_buf(into, static_cast<uint32_t>(k.size()));
  if (buf != nullptr) std::memcpy(buf, k.data(), k.size());
  into->type = MSG_KEY;
  wipe(k);
  return buf != nullptr;
}

void win_goto_msg(const WINDOW_T* window) {
  next_window.store(window);
  post_goto(window);
}

void win_defer_msgbox(MESSAGEBOX_T* box, const WINDOW_T* next) {
  if (box == nullptr) return;
  std::lock_guard lk(g_deferred_mu);
  g_deferred.push_back(WIN_MSGBOX_MSG_T{next, box});
}

bool win_main_stopping() { return g_stopping.load(); }

void win_main_shutdown() {
  g_stopping.store(true);
  // Wakes the loop (or an open box); the message itself is discarded everywhere. The loop may
  // already have ended on another message: the wake then reaches the queue before the thread
  // closes it (and is drained with the rest), or finds no queue and is freed here. It carries
  // no buffer either way.
  win_send_msg(MSG_TIMERUP, nullptr, 0);
}

void* win_main(void*) {
  this_form_exit.store(0);
  idle_timeout_off.store(0);
  watchdog_feed();

  qv_msg_q* q = qv_msg_q_new(kWinMsgKey);
  if (q == nullptr) fail("win_msg_q NULL\r\n");
  if (int rc = q->create(q); rc != 0) fail("win_msg_q->create FAIL(%d)\r\n", rc);
  qv_msg* tick = qv_msg_init(MSG_TICK, nullptr, 0);
  if (tick == nullptr) fail("tick_msg is NULL\r\n");
  win_recv_msg = qv_msg_init(MSG_TICK, nullptr, 0);
  if (win_recv_msg == nullptr) fail("win_recv_msg is NULL\r\n");
  syslog_printf("win_msg_q->id = %d\r\n", q->id.load());
  syslog_printf("win_msg_q->key = %d\r\n", q->key.load());
  syslog_printf(">win_msg_queue_init OK\r\n");
  tick_msg.store(tick);
  win_msg_q.store(q);
  timer_set_tick_hook(win_tick);
  form_set_messagebox_exec(messagebox_exec_widget);

  default_font_attr = FONT_ATTR_T{FONT_PHRASE_24, 0, LCD_COLOR_KEY, 2};
  dummy_msg_init();

  // Ends the program when start-up does not finish; sets word ui (keys and cards flow).
  system_wait_ready();
  watchdog_feed();

  const WIN_SPECIAL_T w = win_windows();
  const WINDOW_T* first = w.first ? w.first : w.home;
  this_form = nullptr;
  g_main_thread = pthread_self();
  g_main_known.store(true);
  g_holding = g_own_lost = false;
  g_own_window = nullptr;
  g_landed = g_requests.load();
  g_settled = g_landed;
  g_shown_by_foreign = g_landing_foreign = 0;
  g_rebuild_lost = false;
  current_window.store(first);
  next_window.store(nullptr);
  create(first, nullptr);

  syslog_printf(">win_main running...\r\n");
  thread_info_add_self("win_main");
  g_idle_count = 0;
  run_deferred();  // a question closed by a notice during start-up
  for (;;) {
    int r = q->recv(q, win_recv_msg);
    if (g_stopping.load()) {
      if (r > 0) win_recv_msg->free_buf(win_recv_msg);
      break;
    }
    if (r <= 0) {
      // Every failure of the receive is for good: the queue was removed or replaced under
      // its key (nothing recreates it), or a message in it cannot be taken. Receiving again
      // would fail at once, for ever, with the screens frozen: end the program as a queue
      // owner does without its queue, so that the launcher starts it afresh.
      fail("something is wrong with the queue!(ret=%d\r\n)\r\n", r);
    }
    dispatch(win_recv_msg);
    win_recv_msg->free_buf(win_recv_msg);
    if (!g_stopping.load()) run_deferred();
    // The keys held for a window that has now landed, before anything queued after them.
    while (!g_stopping.load() && win_take_held_key(win_recv_msg)) {
      key_to_window(win_recv_msg);
      win_recv_msg->free_buf(win_recv_msg);
      if (!g_stopping.load()) run_deferred();
    }
    if (g_stopping.load()) break;
    rebuild_lost_again();
  }
  end_thread(q);
  return nullptr;
}

void* key_msg_feeder(void*) {
  qv_msg* key_msg = qv_msg_init(0, nullptr, 0);
  debug_printf(key_msg ? "key_msg new OK!\r\n" : "key_msg NULL\r\n");
  for (;;) {
    int c = std::getchar();
    if (c == EOF) break;  // no console: nothing more to feed
    if (c == '\n' || c == '\r' || key_msg == nullptr) continue;
    char k = static_cast<char>(c);
    void* buf = key_msg->alloc_buf(key_msg, 1);
    if (buf == nullptr) continue;
    std::memcpy(buf, &k, 1);
    key_msg->type = MSG_KEY;
    if (win_msg_post(key_msg) != 0) key_msg->free_buf(key_msg);
  }
  if (key_msg) qv_msg_delete(key_msg);
  return nullptr;
}
