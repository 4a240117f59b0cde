// The MCU link: command frames, the event reader, tamper, MAC read-out, handshake, reboot.
#include "media/mcu_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "board/board.h"
#include "media/audio_player.h"
#include "media/gpio_ctrl.h"
#include "net/manage.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/qv_queue.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"
#include "runtime/win_msg.h"

namespace {

constexpr int kAlarmPort = 8300;
constexpr int kMacRounds = 3;
constexpr unsigned kMacWaitMs = 1000;
constexpr unsigned kHandshakeMs = 5000;
constexpr unsigned kRebootPauseMs = 100;
constexpr unsigned kReadRetryMs = 1000;
constexpr int kSpkStepMin = 4;  // the MCU's volume steps; other codes are other commands
constexpr int kSpkStepMax = 6;
constexpr int kVersionCopies = 4;
constexpr uint8_t kMacLoReceived = 0xF0;  // bytes 3-5
constexpr uint8_t kMacHiReceived = 0x0F;  // bytes 0-2

std::atomic<int> g_fd{-1};
std::mutex g_open_mu;  // one open of the device, by the reader or the MAC read-out
std::atomic<int> g_last_backlight{-1};
std::atomic<int> g_watchdog_running{0};
std::atomic<uint8_t> g_version_received{0};
std::array<std::atomic<uint8_t>, 6> g_mac{};
std::atomic<uint8_t> g_mac_mask{0};
std::atomic<unsigned long> g_records{0};

std::mutex g_hooks_mu;
MCU_HOOKS_T g_hooks{};

std::mutex g_msg_mu;
qv_msg* g_card_msg = nullptr;

std::atomic<void (*)(unsigned)> g_sleep{nullptr};
std::atomic<void (*)(const char*)> g_board_reboot{nullptr};

std::atomic<bool> g_stop{false};
int wake_fd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// The real waits sleep on the wake-up, so a shutdown does not wait out a 5 s pause.
void pause_ms(unsigned ms) {
  if (auto fn = g_sleep.load()) {
    fn(ms);
    return;
  }
  if (g_stop.load()) return;
  pollfd p{wake_fd(), POLLIN, 0};
  poll(&p, 1, static_cast<int>(ms));
}

// One frame, one write; lost frames are not repeated (the MCU ignores what it cannot take).
void send_frame(std::initializer_list<uint8_t> cmd_and_args) {
  uint8_t frame[kMcuFrameMax];
  frame[0] = static_cast<uint8_t>(cmd_and_args.size());
  std::memcpy(frame + 1, cmd_and_args.begin(), cmd_and_args.size());
  const int fd = g_fd.load();
  if (fd < 0) return;
  ssize_t w = board_write(fd, frame, cmd_and_args.size() + 1);
  (void)w;
}

struct AlarmPeers {
  uint8_t type;
  std::array<uint8_t, 6> manage_addr, guard_unit_addr, guard_addr;
  std::array<uint8_t, 4> manage_ip, guard_unit_ip, guard_ip;
};

AlarmPeers alarm_peers() {
  auto lk = localcfg_lock();
  return {LocalCfg.device_tpye,    LocalCfg.Manage_Addr, LocalCfg.GuardUnit_Addr,
          LocalCfg.Guard_Addr,     LocalCfg.Manage_IP,   LocalCfg.GuardUnit_IP,
          LocalCfg.Guard_IP};
}

void tamper_event(uint8_t state) {
  uint8_t off;
  {
    auto lk = localcfg_lock();
    off = LocalCfg.TamperAlarm_Off;
  }
  if (off != 0) return;
  const MCU_HOOKS_T h = mcu_hooks();
  if (state == 0) {
    door_play_once(kTamperToneFile);
    if (TamperAlarm_Acked.load() != 0) return;
    ALARM_COUNT_DESTROY.fetch_add(1);
    if (!h.Send_Destroy_ALARM) return;
    const AlarmPeers p = alarm_peers();
    h.Send_Destroy_ALARM(p.manage_addr.data(), p.manage_ip.data(), kAlarmPort);
    if (p.type == '2') h.Send_Destroy_ALARM(p.guard_unit_addr.data(), p.guard_unit_ip.data(), kAlarmPort);
    h.Send_Destroy_ALARM(p.guard_addr.data(), p.guard_ip.data(), kAlarmPort);
    return;
  }
  // Restored: only a sound played once (the tamper tone) is stopped. Stopping the player
  // whatever it plays would also end the call audio of a talk in progress, which then stays
  // silent until hang-up, or a ring tone.
  if (AUDIO_PLAYER_T* player = g_audio_player.load();
      player != nullptr && player->mode.load() == APM_ONESHOT) {
    Stop_PlayAudioFile();
  }
  if (h.Reset_Destroy_alarm) {
    const int id = SeachTimer(h.Reset_Destroy_alarm);
    debug_printf("SeachTimer(Reset_Destroy_alarm) id : %d\n", id);
    if (id >= 0) Destroy_Timer(id);
    h.Reset_Destroy_alarm();
  } else {
    TamperAlarm_Acked.store(0);
    TamperAck_Pending.store(0);
  }
}

// A read that fails (or a stream that reports its end) is logged once, and read again after
// a pause: the reader is the only way cards and the tamper switch reach the station, so it
// never gives up, and the pause keeps a descriptor that reports nothing but errors from
// taking the processor.
void read_loop(int fd) {
  mcu_rx_T rx;
  mcu_rx_reset(&rx);
  uint8_t buf[16 * kMcuEventSize];
  bool failing = false;
  auto failed = [&](const char* what, int err) {
    if (!failing) syslog_printf("card_reader: %s, errno=%d, reading again\r\n", what, err);
    failing = true;
    pause_ms(kReadRetryMs);
  };
  while (!g_stop.load()) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno != EINTR) failed("poll failed", errno);
      continue;
    }
    if (g_stop.load()) return;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = board_read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      failed(n == 0 ? "end of stream" : "read failed", n == 0 ? 0 : errno);
      continue;
    }
    if (failing) syslog_printf("card_reader: reading again\r\n");
    failing = false;
    mcu_rx_feed(&rx, buf, static_cast<size_t>(n), mcu_event_dispatch);
  }
}

}  // namespace

// ---- records -----------------------------------------------------------------------------------

void mcu_rx_reset(mcu_rx_T* rx) { rx->have = 0; }

void mcu_rx_feed(mcu_rx_T* rx, const uint8_t* bytes, size_t n,
                 void (*on_record)(const uint8_t record[kMcuEventSize])) {
  while (n > 0) {
    const size_t take = std::min(n, kMcuEventSize - rx->have);
    std::memcpy(rx->buf + rx->have, bytes, take);
    rx->have += take;
    bytes += take;
    n -= take;
    if (rx->have == kMcuEventSize) {
      rx->have = 0;
      on_record(rx->buf);
    }
  }
}

void mcu_event_dispatch(const uint8_t r[kMcuEventSize]) {
  const unsigned long count = g_records.load() + 1;
  switch (r[0]) {
    case MCU_EV_CARD_DEBUG:
      debug_printf(">%lu.thread_card_reader:%d-", count, static_cast<int>(kMcuEventSize));
      for (size_t i = 0; i < kMcuEventSize; ++i) debug_printf("%02X", r[i]);
      debug_printf("\r\n");
      [[fallthrough]];
    case MCU_EV_CARD:
      card_reader_post_msg(r);
      break;
    case MCU_EV_MAC_LO:
      // The bytes are published before their mark: mcu_read_mac reads them once it sees it.
      for (int i = 0; i < 3; ++i) g_mac[3 + i].store(r[1 + i], std::memory_order_relaxed);
      g_mac_mask.fetch_or(kMacLoReceived, std::memory_order_release);
      break;
    case MCU_EV_MAC_HI:
      for (int i = 0; i < 3; ++i) g_mac[i].store(r[1 + i], std::memory_order_relaxed);
      g_mac_mask.fetch_or(kMacHiReceived, std::memory_order_release);
      break;
    case MCU_EV_VERSION:
      Local.Mcu_Version.store(r[1]);
      Local.Card_ReaderType.store(r[2]);
      // Firmware up to 10 sends no date.
      if (r[1] > 10) {
        auto lk = localcfg_lock();
        for (int i = 0; i < 3; ++i) Local.Mcu_Date[i] = r[3 + i];
      }
      g_version_received.store(1);
      break;
    case MCU_EV_TAMPER:
      tamper_event(r[1]);
      break;
    case MCU_EV_HANDSHAKE:
      break;
    default:
      debug_printf("unknow mcu common...\n");
      break;
  }
  g_records.fetch_add(1);
}

void card_reader_post_msg(const uint8_t r[kMcuEventSize]) {
  if (system_state.ui.load() != 1) return;
  std::lock_guard lk(g_msg_mu);
  qv_msg* msg = g_card_msg;
  if (msg == nullptr) return;
  auto* card = static_cast<WIN_CARD_MSG_T*>(msg->alloc_buf(msg, sizeof(WIN_CARD_MSG_T)));
  if (card == nullptr) return;
  card->event = r[0];
  std::memcpy(card->card, r + 1, sizeof card->card);
  msg->type = MSG_CARD;
  if (win_msg_post(msg) != 0) msg->free_buf(msg);  // not sent: dropped
}

int mcu_link_open() {
  std::lock_guard lk(g_open_mu);
  int fd = g_fd.load();
  if (fd >= 0) return fd;
  fd = board_open(kCardReaderDev, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    syslog_printf("%s open failed!\r\n", kCardReaderDev);
    return -1;
  }
  syslog_printf("%s open success, fd = %d\r\n", kCardReaderDev, fd);
  g_fd.store(fd);
  return fd;
}

void* thread_card_reader(void*) {
  const int fd = mcu_link_open();
  if (fd < 0) {
    debug_printf("init error\n");
    return nullptr;
  }
  {
    std::lock_guard lk(g_msg_mu);
    if (g_card_msg == nullptr) g_card_msg = qv_msg_init(0, nullptr, 0);
    debug_printf(g_card_msg ? "card_reader_msg new OK!\r\n" : "card_reader_msg NULL\r\n");
  }
  debug_printf("thread_card_reader running...\r\n");
  thread_info_add_self("card_reader");
  read_loop(fd);
  if (g_stop.load()) {  // orderly end (tests): the device closes with the thread
    g_fd.store(-1);
    board_close(fd);
    std::lock_guard lk(g_msg_mu);
    if (g_card_msg != nullptr) qv_msg_delete(g_card_msg);
    g_card_msg = nullptr;
  }
  return nullptr;
}

// ---- senders -----------------------------------------------------------------------------------

int mcu_query_version() {
  for (int i = 0; i < kVersionCopies; ++i) send_frame({MCU_CMD_QUERY_VERSION});
  return -1;
}

void mcu_write_mac(const uint8_t m[6]) {
  send_frame({MCU_CMD_WRITE_MAC, m[0], m[1], m[2], m[3], m[4], m[5]});
}

void mcu_send_cmd(uint8_t code) { send_frame({code}); }
void mcu_handshake(uint8_t x) { send_frame({MCU_CMD_HANDSHAKE, x}); }
// The step is the command byte itself: a damaged Mcu_SpkVolume of 18 would be the MCU's
// reboot, 3 its watchdog. Only the three volume steps go out.
void mcu_set_spk_volume(int step) {
  if (step < kSpkStepMin || step > kSpkStepMax) {
    syslog_printf("mcu_set_spk_volume: step %d is not a volume step (4-6), not sent\r\n", step);
    return;
  }
  send_frame({static_cast<uint8_t>(step)});
}

void screen_bri_setting_proc(int level) {
  if (g_fd.load() < 0) return;
  debug_printf("i2c:screen_bri_setting_proc\r\n");
  if (g_last_backlight.exchange(level) == level) return;
  send_frame({static_cast<uint8_t>(level)});
}

void mcu_watchdog_start() {
  if (g_fd.load() < 0) return;
  send_frame({MCU_CMD_WATCHDOG, 2});
  g_watchdog_running.store(1);
}

void mcu_watchdog_feed() { send_frame({MCU_CMD_WATCHDOG, 0}); }

void mcu_set_edition() {
  debug_printf("vorn_01_OR_02 = %d\r\n", kMcuEdition);
  send_frame({MCU_CMD_EDITION, kMcuEdition});
}

void mcu_spk_volume_timer_cb() {
  uint8_t step;
  {
    auto lk = localcfg_lock();
    step = LocalCfg.Mcu_SpkVolume;
  }
  mcu_set_spk_volume(step);
}

int mcu_watchdog_running() { return g_watchdog_running.load(); }

int mcu_read_mac(uint8_t mac[6]) {
  // Start-up reads the MAC right after starting the reader thread, which may not have opened
  // the device yet: the read-out opens it then, rather than losing the MCU's MAC to a race.
  if (mcu_link_open() < 0) return -1;
  for (int round = 0; round < kMacRounds; ++round) {
    g_mac_mask.store(0);
    send_frame({MCU_CMD_READ_MAC_LO});
    pause_ms(kMacWaitMs);
    send_frame({MCU_CMD_READ_MAC_HI});
    pause_ms(kMacWaitMs);
    if (g_mac_mask.load(std::memory_order_acquire) != 0xFF) continue;
    uint8_t got[6];
    bool all_ff = true;
    for (int i = 0; i < 6; ++i) {
      got[i] = g_mac[i].load(std::memory_order_relaxed);
      all_ff = all_ff && got[i] == 0xFF;
    }
    if (all_ff) return -2;
    std::memcpy(mac, got, 6);
    return 0;
  }
  return -1;
}

void* clasp_heads_mcu(void*) {
  thread_info_add_self("clasp_heads_mcu");
  mcu_handshake(kMcuHandshakeFirst);
  while (!g_stop.load()) {
    pause_ms(kHandshakeMs);
    if (g_stop.load()) break;
    if (Local.Mcu_Version.load() == 1) mcu_handshake(kMcuHandshakePeriodic);
  }
  return nullptr;
}

void Reboot_926andMcu() {
  const int fd = g_fd.load();
  if (fd < 0) {
    syslog_printf("warning:Reboot_926andMcu, fd=%d\r\n", fd);
    return;
  }
  send_frame({MCU_CMD_REBOOT});
  syslog_printf("Reboot_926andMcu...\r\n");
}

void System_Reboot() {
  Reboot_926andMcu();
  pause_ms(kRebootPauseMs);
  board_sync();
  board_sync();
  if (auto fn = g_board_reboot.load()) {
    fn("System_Reboot");
    return;
  }
  board_reboot("System_Reboot");
}

// ---- hooks and tests ---------------------------------------------------------------------------

void mcu_set_hooks(const MCU_HOOKS_T& hooks) {
  std::lock_guard lk(g_hooks_mu);
  g_hooks = hooks;
}

MCU_HOOKS_T mcu_hooks() {
  std::lock_guard lk(g_hooks_mu);
  return g_hooks;
}

void mcu_set_sleep(void (*sleep_ms)(unsigned)) { g_sleep.store(sleep_ms); }
void mcu_set_board_reboot(void (*reboot)(const char*)) { g_board_reboot.store(reboot); }

void mcu_link_shutdown() {
  g_stop.store(true);
  uint64_t one = 1;
  ssize_t w = write(wake_fd(), &one, sizeof one);
  (void)w;
}

void mcu_link_reset() {
  if (g_stop.exchange(false)) {
    uint64_t v;
    ssize_t r = read(wake_fd(), &v, sizeof v);
    (void)r;
  }
  {
    std::lock_guard lk(g_open_mu);
    if (int fd = g_fd.exchange(-1); fd >= 0) board_close(fd);
  }
  g_last_backlight.store(-1);
  g_watchdog_running.store(0);
  g_version_received.store(0);
  g_mac_mask.store(0);
  g_records.store(0);
}

int mcu_fd() { return g_fd.load(); }
uint8_t mcu_mac_mask() { return g_mac_mask.load(); }
unsigned long mcu_records_handled() { return g_records.load(); }
