// A running window thread for screen tests: the real window manager (win_main) on its own
// thread, the station's screens and resource pack, the manual tick, and a copy of every
// frame the screens present.
//
// Synchronisation never waits for time. sync() posts a probe message that the window thread
// hands to the current window; the rig wraps every window's on_run so that the probe is
// noticed there (and otherwise ignored). When the probe arrives with nothing queued behind
// it, every message posted before it has been handled completely, and so have the messages
// those posted in turn. While a message box is open the box receives the queue itself, so a
// test waits for the box with wait_box() and lets it time out before it syncs again.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/tick.h"
#include "gui/font.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/win_call_glue.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "net/talkback_msg.h"
#include "runtime/destructor.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/timer.h"
#include "runtime/win_msg.h"
#include "support/test_root.h"

// Message type of the rig's probe: no window of the station acts on it.
constexpr uint32_t kProbeMsg = 0x7E;
// Message type of the rig's gate: the window thread waits in it until release().
constexpr uint32_t kHoldMsg = 0x7F;

using Frame = std::array<uint16_t, LCD_PIXELS>;

// A frame as the simulated board's panel holds it (RGB565, little-endian): what stationctl
// reads.
inline std::string panel_bytes(const Frame& f) {
  std::string out(f.size() * 2, '\0');
  for (size_t i = 0; i < f.size(); ++i) {
    out[2 * i] = char(f[i] & 0xFF);
    out[2 * i + 1] = char(f[i] >> 8);
  }
  return out;
}

class ScreenRig {
 public:
  static constexpr auto kDeadline = std::chrono::seconds(20);

  ScreenRig() {
    namespace fs = std::filesystem;
    // The generated pack: pictures, fonts and sounds are read only and shared; the layout
    // file and the customisation folder are the station's own copies.
    const std::string res = root_.working() + "/Resources";
    for (const char* d : {"img", "font", "audio"})
      fs::create_directory_symlink(fs::path(PACK_DIR) / d, fs::path(res) / d);
    fs::copy(fs::path(PACK_DIR) / "xml", fs::path(res) / "xml", fs::copy_options::recursive);
    fs::create_directories(res + "/Customization");
    // The program file the file helpers look for to tell a writable flash partition.
    std::ofstream(root_.working() + "/Vorn").put('\0');
    // A reboot would end the test program with status 0, as the board's reboot does: make it
    // a failure instead.
    sys_reboot_set_hook(+[] { ADD_FAILURE() << "the station asked for a reboot"; });
  }

  ~ScreenRig() {
    stop();
    sys_reboot_set_hook(nullptr);
  }
  ScreenRig(const ScreenRig&) = delete;
  ScreenRig& operator=(const ScreenRig&) = delete;

  const TestRoot& root() const { return root_; }
  std::string working() const { return root_.working(); }

  // A configuration as a station leaves the factory, already started once (so the first
  // window goes straight to the idle window), saved to "./config.ini".
  static void factory_config() {
    local_reset();
    local_config_init();
    LocalCfg.Boot_Count = 1;
    Local.Status = STA_NORMALSTANDBY;
  }

  // Starts the window thread with the station's windows plus the extra ones given (test
  // stand-ins of windows other screens own, such as "win_call").
  void start(const std::vector<const WINDOW_T*>& extra = {}) {
    static const int mem_ok = mem_list_init();
    ASSERT_EQ(mem_ok, 0);
    ASSERT_EQ(destructor_list_init(), 0);
    if (std::getenv("SCREEN_RIG_DEBUG")) log_set_dbg_switch(56153);
    load_fonts();
    lcd_fill_screen(0);
    // A fixed moment for the clock on the screens: 14 December 2026, 09:30.
    std::tm t{};
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 14, t.tm_hour = 9, t.tm_min = 30;
    const timeval now{timegm(&t), 0};
    board_sim_clock_freeze(&now);
    rig() = this;
    vpost.refresh = &ScreenRig::on_refresh;
    lcd_spectrum_install();
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    system_wait_ready_set_sleep(+[] {});
    system_state_set_ready();
    talkback_q_ = open_talkback_queue();

    menugui_clear();
    menugui_init();
    for (const WINDOW_T* w : extra) menugui_register(w);
    wrap_windows();
    menugui_install_special();
    win_call_glue_install();  // as the main program does before its threads start

    blocks_ = mem_live_blocks();
    thread_ = std::thread([] { win_main(nullptr); });
    started_ = true;
    // Probes need the window queue: it exists once the window thread has started up.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (win_msg_q.load() == nullptr && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_NE(win_msg_q.load(), nullptr);
    ASSERT_TRUE(sync());
  }

  void stop() {
    if (!started_) return;
    started_ = false;
    release();
    const WINDOW_T* cur = current_window.load();
    win_main_shutdown();
    thread_.join();
    // The window shown at the end still holds its form: leave it as a switch would.
    if (cur && cur->on_destroy) cur->on_destroy();
    destructor_unregister_all();
    this_form = nullptr;
    Timer_Shutdown();
    close_talkback_queue();
    vpost.refresh = vpost_refresh;
    if (panel().exchange(false)) lcd_device_close();
    board_sim_clock_thaw();
    rig() = nullptr;
  }

  // Every frame also goes to the simulated panel (<root>/sim/fb0) through the display
  // device, as the station's refresh sends it, for tests that look at what the panel shows.
  // Before start().
  void use_panel() {
    ASSERT_EQ(hw_lcm_init(), 0);
    panel() = true;
  }

  // ---- driving ----------------------------------------------------------------------------
  void key(char k) {
    mark();
    win_send_msg(MSG_KEY, &k, 1);
  }
  // Presses the keys one after the other, each handled before the next; false when a
  // message box opened (the keys after it are not pressed).
  bool keys(const std::string& ks) {
    for (char k : ks) {
      key(k);
      if (!sync()) return false;
    }
    return true;
  }
  void card(uint8_t event, uint32_t number) {
    WIN_CARD_MSG_T c{event, {uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8),
                             uint8_t(number)}};
    mark();
    win_send_msg(MSG_CARD, &c, sizeof c);
  }
  // n ticks, each handled before the next; false when a box opened.
  bool ticks(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      mark();
      tick_step(1);
      if (!sync()) return false;
    }
    return true;
  }
  // Holds the window thread at the next message it takes (everything posted before hold()
  // is handled first), so that a test can queue several messages that it must find together,
  // as keys pressed faster than the screen follows. release() lets it go on.
  void hold() {
    {
      std::lock_guard lk(mu_);
      held_ = true;
    }
    win_send_msg(kHoldMsg, nullptr, 0);
  }
  void release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Lets a held window thread go with a probe queued behind what it holds, and waits for that
  // probe without posting anything else while the held messages are handled (for a test
  // that counts objects the window thread sees). True when the probe found the queue empty.
  bool release_and_wait() {
    const uint64_t want = ++probes_sent_;
    win_send_msg(kProbeMsg, &want, sizeof want);
    release();
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, kDeadline, [&] { return probes_seen_ >= want; })) {
      ADD_FAILURE() << "window thread did not take the probe";
      return false;
    }
    return queued_at_probe_ == 0;
  }
  // Kernel thread id of the window thread (known after the first sync).
  pid_t window_tid() {
    std::lock_guard lk(mu_);
    return window_tid_;
  }

  // Remembers how many box frames were drawn before an event is posted, so that a box the
  // event opens is told from one drawn earlier.
  void mark() {
    std::lock_guard lk(mu_);
    mark_ = box_frames_;
  }

  // Waits until every message posted so far, and everything it caused, has been handled:
  // true. false when a message box opened meanwhile (it receives the queue until it
  // closes; see wait_box and close_box_by_ticks).
  bool sync() {
    int boxes_before;
    {
      std::lock_guard lk(mu_);
      boxes_before = mark_;
    }
    for (int round = 0; round < 100; ++round) {
      const uint64_t want = ++probes_sent_;
      win_send_msg(kProbeMsg, &want, sizeof want);
      std::unique_lock lk(mu_);
      const bool got = cv_.wait_for(lk, kDeadline, [&] {
        return probes_seen_ >= want || (box_frames_ > boxes_before && messagebox_count.load() > 0);
      });
      if (!got) {
        ADD_FAILURE() << "window thread did not take the probe";
        return false;
      }
      if (probes_seen_ < want) return false;  // a box is open and dropped the probe
      if (queued_at_probe_ == 0) return true;
    }
    ADD_FAILURE() << "window queue never ran empty";
    return false;
  }

  // Waits for a message box to be drawn (one not seen by an earlier wait_box).
  bool wait_box() {
    std::unique_lock lk(mu_);
    const bool got = cv_.wait_for(lk, kDeadline, [&] { return box_frames_ > box_frames_seen_; });
    box_frames_seen_ = box_frames_;
    return got;
  }
  // True when the last frame shows a box with these title and text phrases.
  bool box_shows(int title_id, int text_id);
  // Ticks for the open box (n beyond its time-out closes it), then syncs.
  bool close_box_by_ticks(unsigned n) {
    mark();
    for (unsigned i = 0; i < n; ++i) tick_step(1);
    {
      // The box takes the ticks from the queue; once it has closed the window thread has
      // the queue again.
      // Nothing signals the end of a box, so this one wait polls.
      const auto until = std::chrono::steady_clock::now() + kDeadline;
      while (messagebox_count.load() != 0) {
        if (std::chrono::steady_clock::now() > until) {
          ADD_FAILURE() << "the box did not close";
          return false;
        }
        std::this_thread::yield();
      }
    }
    return sync();
  }
  // Frames presented so far (every refresh of the screen).
  int frames_drawn() {
    std::lock_guard lk(mu_);
    return frames_;
  }
  int boxes_shown() {
    std::lock_guard lk(mu_);
    return box_frames_;
  }

  // ---- observing --------------------------------------------------------------------------
  const char* window_name() {
    const WINDOW_T* w = current_window.load();
    return w ? w->name : "(none)";
  }
  Frame frame() {
    std::lock_guard lk(mu_);
    return frame_;
  }
  uint16_t pixel(int row, int col) {
    std::lock_guard lk(mu_);
    return frame_[row * LCD_WIDTH + col];
  }
  // Requests posted to call control since the last call: {kind, length, payload...}.
  std::vector<std::vector<uint8_t>> talkback_requests() {
    std::vector<std::vector<uint8_t>> out;
    if (talkback_q_ == nullptr) return out;
    qv_msg* m = qv_msg_init(0, nullptr, 0);
    while (qv_msg_q_recv_nowait(talkback_q_, m) > 0) {
      const auto* p = static_cast<const uint8_t*>(m->buf);
      out.emplace_back(p, p + m->length);
      m->free_buf(m);
    }
    qv_msg_delete(m);
    return out;
  }
  uint32_t blocks_at_start() const { return blocks_; }

  // With STATION_SCREENSHOT_DIR set, saves the last frame there as <name>.png (pictures of
  // the screens for people to look at; nothing is checked here).
  void save_png(const std::string& name);

 private:
  static ScreenRig*& rig() {
    static ScreenRig* r = nullptr;
    return r;
  }

  static void on_refresh() {
    ScreenRig* r = rig();
    if (r == nullptr) return;
    // The panel first, as the station's refresh: a test that sees the frame finds it there.
    if (panel()) lcd_flush(lcd_back_buffer());
    std::lock_guard lk(r->mu_);
    std::memcpy(r->frame_.data(), lcd_back_buffer(), LCD_FRAME_BYTES);
    if (messagebox_count.load() > 0) ++r->box_frames_;
    ++r->frames_;
    r->cv_.notify_all();
  }
  static std::atomic<bool>& panel() {
    static std::atomic<bool> p{false};
    return p;
  }

  // Probe and gate handling on the window thread, called by the wrapped on_run.
  static bool take_probe(qv_msg* m) {
    if (m->type == kHoldMsg) {
      ScreenRig* r = rig();
      std::unique_lock lk(r->mu_);
      r->cv_.wait(lk, [r] { return !r->held_; });
      return true;
    }
    if (m->type != kProbeMsg) return false;
    ScreenRig* r = rig();
    qv_msg_q* q = win_msg_q.load();
    msqid_ds st{};
    const int queued = (q && msgctl(q->id.load(), IPC_STAT, &st) == 0) ? int(st.msg_qnum) : 0;
    uint64_t seq = 0;
    if (m->buf && m->length >= sizeof seq) std::memcpy(&seq, m->buf, sizeof seq);
    std::lock_guard lk(r->mu_);
    r->window_tid_ = gettid();
    r->queued_at_probe_ = queued;
    r->probes_seen_ = seq;
    r->cv_.notify_all();
    return true;
  }

  template <size_t I>
  static int wrapped_run(qv_msg* m) {
    if (take_probe(m)) return 0;
    return real_windows()[I]->on_run ? real_windows()[I]->on_run(m) : 0;
  }
  static constexpr size_t kMaxWindows = 96;
  static std::array<const WINDOW_T*, kMaxWindows>& real_windows() {
    static std::array<const WINDOW_T*, kMaxWindows> w{};
    return w;
  }
  static std::array<WINDOW_T, kMaxWindows>& wrappers() {
    static std::array<WINDOW_T, kMaxWindows> w{};
    return w;
  }
  template <size_t... I>
  static constexpr std::array<int (*)(qv_msg*), kMaxWindows> runs(std::index_sequence<I...>) {
    return {&wrapped_run<I>...};
  }

  void wrap_windows();
  static qv_msg_q* open_talkback_queue();
  void close_talkback_queue();

  TestRoot root_;
  std::thread thread_;
  bool started_ = false;
  uint32_t blocks_ = 0;
  qv_msg_q* talkback_q_ = nullptr;

  std::mutex mu_;
  std::condition_variable cv_;
  Frame frame_{};
  uint64_t probes_sent_ = 0;
  uint64_t probes_seen_ = 0;
  int queued_at_probe_ = 0;
  int box_frames_ = 0;
  int box_frames_seen_ = 0;
  int mark_ = 0;
  int frames_ = 0;
  bool held_ = false;
  pid_t window_tid_ = 0;
};

// True when the phrase of the text id (current language) is drawn in colour fg inside the
// textbox (top, left, bottom, right) as a centred textbox places it: every pixel of the
// glyphs has that colour, and hardly any pixel around them.
bool frame_has_phrase(const Frame& f, int top, int left, int bottom, int right, uint16_t font,
                      int text_id, uint16_t fg);
