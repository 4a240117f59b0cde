// FM1188 voice processor driver: settings file, start-up, register access over the serial
// line, register cache and the audio path's switches.
#include "media/fm1188.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "board/board.h"
#include "board/voice_dev.h"
#include "media/mcu_link.h"
#include "runtime/console.h"
#include "runtime/ini.h"
#include "runtime/log.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/watchdog.h"

// Drives the voice processor over a 9600-baud serial line and a control device. Start-up reads the
// settings file into a shared configuration, opens both devices, starts a receiver thread and
// power-cycles the processor until its ready register answers, then writes the file's register
// pairs or the built-in list below. Each register write is a seven-byte frame sent under the line
// lock and recorded in a cache, which the reload path writes back. A read sends a select frame and
// two read frames, and takes one reply byte from the receiver for each read frame. Every wait goes
// through a replaceable sleep, so tests can run without real delays.
const FM1188_REG_T fm1188_builtin_regs[kFm1188BuiltinCount] = {
    {0x1E34, 0x000B}, {0x1E35, 0x0000}, {0x1E3D, 0x0200}, {0x1E3E, 0x0200}, {0x1E41, 0x0101},
    {0x1E32, 0x0000}, {0x1E44, 0x01B1}, {0x1E45, 0x43CF}, {0x1E46, 0x0051}, {0x1E51, 0xD000},
    {0x1E47, 0x1000}, {0x1E48, 0x1200}, {0x1E49, 0x1200}, {0x1E4D, 0x0080}, {0x1E63, 0x0001},
    {0x1E88, 0x4000}, {0x1E8B, 0x0030}, {0x1E8C, 0x0004}, {0x1E90, 0x0001}, {0x1E86, 0x000A},
    {0x1E87, 0x0004}, {0x1E92, 0x2800}, {0x1E95, 0x2800}, {0x1EA0, 0x1200}, {0x1EA1, 0x2000},
    {0x1EA2, 0x2000}, {0x1EBD, 0x7020}, {0x1EBE, 0x7010}, {0x1EBF, 0x7000}, {0x1EC0, 0x0800},
    {0x1EC1, 0x0A00}, {0x1EC2, 0x1000}, {0x1ECA, 0x0200}, {0x1EE3, 0x1000}, {0x1EEF, 0x0900},
    {0x1F10, 0x7FFF}, {0x1F11, 0x6050}, {0x1F12, 0x4C9F}, {0x1F13, 0x3F82}, {0x1F14, 0x3631},
    {0x1F15, 0x2EB2}, {0x1F16, 0x2711}, {0x1F17, 0x1EF8}, {0x1F18, 0x17CB}, {0x1F19, 0x12F0},
    {0x1F29, 0x1500}, {0x1F2A, 0x3000}, {0x1F2B, 0x5000}, {0x1F4B, 0x0000},
};

namespace {

// Gains for preset indexes 0 to 6. They are used until fm1188_init copies a valid volume_table
// from the file, and fm1188_shutdown restores them.
constexpr uint32_t kBuiltinGain[kFm1188VolumeSteps] = {0x0100, 0x0200, 0x0300, 0x0A00,
                                                       0x1200, 0x1800, 0x1200};
// Power-up attempts fm1188_init makes before giving up; each one costs the power-up waits, a read
// time-out when there is no answer, and a further second.
constexpr int kInitRounds = 3;
// Ready-bit polls after a reload power-up, 10 ms apart: about 100 ms of sleep plus any read
// time-outs before the reload reports failure.
constexpr int kReloadPolls = 10;
// Pause of the receiver after a failed or empty read, so a dead line does not make the thread
// spin.
constexpr unsigned kRecvErrorPauseMs = 1000;

void real_sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// Atomic so fm1188_set_sleep can swap it while the receiver is sleeping; fm_sleep loads the
// pointer again on every call.
std::atomic<void (*)(unsigned)> g_sleep{real_sleep};
void fm_sleep(unsigned ms) { g_sleep.load()(ms); }
// Wait for each reply byte in fm1188_read. A silent processor makes the read return 0 after the
// first time-out.
std::atomic<unsigned> g_read_timeout_ms{1000};

// Settings and gain table: written at start-up, read by the switches afterwards.
FM1188_CFG_T default_cfg() {
  // Zero-filled except for these two fields: no pairs, no valid volume table, loudness by the
  // processor, power by the MCU.
  FM1188_CFG_T c{};
  c.volume_ctrl = 1;
  c.power_ctrl = kFm1188PowerMcu;
  return c;
}

std::mutex g_cfg_mu;
FM1188_CFG_T g_cfg = default_cfg();
// Filled from the built-in gains at program start, so presets work before fm1188_init. It is
// guarded by g_cfg_mu, like g_cfg.
uint32_t g_gain[kFm1188VolumeSteps] = {kBuiltinGain[0], kBuiltinGain[1], kBuiltinGain[2],
                                       kBuiltinGain[3], kBuiltinGain[4], kBuiltinGain[5],
                                       kBuiltinGain[6]};
// The volume switch the audio path reads. It is copied from the file's volume_ctrl only in
// fm1188_init, so reloading the file changes nothing here until the next init.
int g_volume_ctrl = 1;

std::mutex g_cache_mu;
FM1188_CACHE_T g_cache{};

// Descriptors are -1 while closed: ctrl_request then skips silently, and line_send logs a failed
// write.
std::atomic<int> g_serial{-1};
std::atomic<int> g_ctrl{-1};
// -1 before init or after it failed, 0 once the processor was configured; fm1188_volume_ctrl
// reports 0 unless this is 0.
std::atomic<int> g_state{-1};
// Set by the tuning port. fm1188_repower does nothing while it is clear, and clears it only after
// a complete reload.
std::atomic<uint8_t> g_reload_pending{0};
// Counts power-up sequences for the log only; fm1188_shutdown resets it.
std::atomic<int> g_powerups{0};

// One register access at a time on the line: a read is three frames and two replies, and a
// write slipped in between would take the next reply byte's place.
std::mutex g_line_mu;

// Receive side: the receiver's buffer, and the count of replies not yet taken.
std::mutex g_rx_mu;
std::condition_variable g_rx_cv;
uint8_t g_rx_buf[kFm1188RxMax];
int g_rx_count = 0;
// g_rx_count is the length of the chunk stored last, and g_rx_posted is the number of chunks not
// yet taken. rx_take wakes once per chunk but reads only the first byte of the latest one.
int g_rx_posted = 0;
std::atomic<unsigned long> g_rx_bytes{0};

std::atomic<bool> g_rx_stop{false};
std::atomic<int> g_rx_wake{-1};  // eventfd that ends the receiver
// Kept for the program's life (never destroyed, so the end of the program does not stop on
// a running thread); tests end it with fm1188_shutdown.
std::thread* g_rx_thread = nullptr;

// fm1188_request turns n into the request code. A failure is only logged, so a failed power or
// reset step does not stop the sequence around it.
void ctrl_request(unsigned n) {
  int fd = g_ctrl.load();
  if (fd >= 0 && board_ioctl(fd, fm1188_request(n), nullptr) < 0)
    debug_printf("fm1188 ioctl %u failed: %s\r\n", n, std::strerror(errno));
}

void line_send(const uint8_t* frame, size_t len) {
  int fd = g_serial.load();
  ssize_t n = fd >= 0 ? board_write(fd, frame, len) : -1;
  // A short or failed write is only logged, and the caller carries on as if the frame went out.
  if (n != static_cast<ssize_t>(len)) debug_printf("fm1188_write error!!!!!!!!!!!!!:%d\r\n", int(n));
}

// Forgets reply bytes that came after their read gave up, so they never answer this one.
void rx_drain() {
  std::lock_guard lk(g_rx_mu);
  g_rx_count = 0;
  g_rx_posted = 0;
}

// Waits for the next reply; the time-out is measured on the steady clock, which the
// station's time setting never moves.
bool rx_take(uint8_t* byte) {
  std::unique_lock lk(g_rx_mu);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_read_timeout_ms.load());
  // The predicate covers spurious wake-ups and a reply posted before the wait began. With a 0 ms
  // time-out it is checked once, so only a reply already posted is taken.
  if (!g_rx_cv.wait_until(lk, deadline, [] { return g_rx_posted > 0; })) return false;
  --g_rx_posted;
  *byte = g_rx_count > 0 ? g_rx_buf[0] : 0;
  g_rx_count = 0;
  return true;
}

// Updates an existing entry in place, so first-write order holds. A new register is appended only
// while fewer than 130 are cached; beyond that it reaches the processor but a reload will not
// restore it.
void cache_put(uint16_t reg, uint16_t value) {
  std::lock_guard lk(g_cache_mu);
  for (int i = 0; i < g_cache.count; ++i) {
    if (g_cache.entry[i].reg == reg) {
      g_cache.entry[i].val = value;
      return;
    }
  }
  if (g_cache.count < kFm1188CacheMax) g_cache.entry[g_cache.count++] = {reg, value};
}

int parse_number(const char* text, uint32_t* out) {
  unsigned long v = 0;
  // Rejects text console_str2num cannot read and values above 32 bits. The register callers later
  // keep only the low 16 bits.
  if (console_str2num(text, &v) != 0 || v > 0xFFFFFFFFul) return -1;
  *out = static_cast<uint32_t>(v);
  return 0;
}

// Fallback when the file gave no pairs: every built-in register, then 0 to the ready register and
// 500 ms, the same ending as fm1188_apply_config.
void write_builtin() {
  for (const FM1188_REG_T& r : fm1188_builtin_regs) fm1188_write(r.reg, r.val);
  fm1188_write(kFm1188RegReady, 0);
  fm_sleep(500);
}

// Feeds the watchdog once more, then ends the program with status 1; used when either device
// cannot be opened.
[[noreturn]] void init_fatal() {
  watchdog_feed();
  system_exit(1);
}

int open_line() {
  // Opened non-blocking so the open itself does not wait; the flag is cleared just after.
  int fd = board_open(kFm1188SerialDev, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    std::perror("Can't Open Serial Port");
    syslog_printf("[event:%d]usart open failed...\r\n", err);
    return -1;
  }
  // Back to blocking reads for the receiver. A failing fcntl is ignored, and the line then stays
  // non-blocking.
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    std::perror("SetupSerial 1");
    syslog_printf("[event:%d]uart set opt failed...\r\n", errno);
    board_close(fd);
    return -1;
  }
  // Raw 8N1 at 9600 baud with no hardware or software flow control, so binary frames pass
  // unchanged.
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // A read blocks until at least one byte arrives and returns what is there, so replies can come
  // as one chunk or several.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Drops input that arrived before the new settings take effect.
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    std::perror("com set error");
    syslog_printf("[event:%d]uart set opt failed...\r\n", errno);
    board_close(fd);
    return -1;
  }
  debug_printf("usart set_opt OK...\r\n");
  return fd;
}

}  // namespace

// ---- settings ------------------------------------------------------------------------------

int load_fm1188_config() {
  // Starts from the defaults, so an absent or unparsable key keeps its default. The result
  // replaces g_cfg as a whole on both return paths.
  FM1188_CFG_T c = default_cfg();
  auto publish = [&c] {
    std::lock_guard lk(g_cfg_mu);
    g_cfg = c;
  };
  if (::access(kFm1188IniFile, R_OK | W_OK) != 0) {
    publish();
    return -1;
  }
  char v[kIniValueSize];
  if (ini_get_value(kFm1188IniFile, "misc", "power_ctrl", v) == 0) {
    if (std::strcmp(v, "mcu") == 0) c.power_ctrl = kFm1188PowerMcu;
    else if (std::strcmp(v, "cpu") == 0) c.power_ctrl = kFm1188PowerSoc;
    else if (std::strcmp(v, "none") == 0) c.power_ctrl = kFm1188PowerNone;
    else debug_printf(">fm1188 power control define as: %s, ->use default(by mcu)\r\n", v);
  } else {
    debug_printf(">fm1188 power control not defined, use default(by mcu)\r\n");
  }
  if (ini_get_value(kFm1188IniFile, "misc", "volume_ctrl", v) == 0 && std::strcmp(v, "n") == 0)
    c.volume_ctrl = 0;

  // The table counts as valid only if all seven vol_N keys exist and parse. The first gap or bad
  // number stops the loop, and fm1188_init then keeps the built-in gains.
  c.volume_table_valid = 1;
  for (int i = 0; i < kFm1188VolumeSteps; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "vol_%d", i);
    if (ini_get_value(kFm1188IniFile, "volume_table", key, v) != 0) {
      debug_printf("no volume defined:%s\r\n", key);
      c.volume_table_valid = 0;
      break;
    }
    if (parse_number(v, &c.volume_table[i]) != 0) {
      c.volume_table_valid = 0;
      break;
    }
  }
  debug_printf(c.volume_table_valid ? ">volume_table is valid\r\n" : ">volume_table is invalid\r\n");

  // reg_0 to reg_59 are probed one by one, so gaps are allowed. For example, reg_0, reg_2 and
  // reg_5 with their val keys give count 3, in that order. A pair missing a key or a number is
  // skipped, and count cannot exceed the 60 probes.
  for (int n = 0; n < kFm1188PairMax; ++n) {
    char rkey[16], vkey[16], rv[kIniValueSize];
    std::snprintf(rkey, sizeof rkey, "reg_%d", n);
    std::snprintf(vkey, sizeof vkey, "val_%d", n);
    if (ini_get_value(kFm1188IniFile, "config", rkey, rv) != 0) {
      debug_printf("no addr_key:%s\r\n", rkey);
      continue;
    }
    if (ini_get_value(kFm1188IniFile, "config", vkey, v) != 0) {
      debug_printf("no value_key:%s\r\n", vkey);
      continue;
    }
    FM1188_PAIR_T p{};
    if (parse_number(rv, &p.reg) != 0 || parse_number(v, &p.val) != 0) continue;
    c.pair[c.count++] = p;
  }
  debug_printf("FM1188: total configuration count=%d\r\n", c.count);
  publish();
  return 0;
}

// Returns a copy taken under the lock, so callers can use it while load_fm1188_config replaces the
// shared one.
FM1188_CFG_T fm1188_config() {
  std::lock_guard lk(g_cfg_mu);
  return g_cfg;
}

// ---- registers -----------------------------------------------------------------------------

void fm1188_write(uint16_t reg, uint16_t value) {
  // Two sync bytes, the write op, then the register and the value, each high byte first.
  const uint8_t frame[kFm1188WriteFrame] = {kFm1188Sync0,
                                            kFm1188Sync1,
                                            kFm1188OpWrite,
                                            static_cast<uint8_t>(reg >> 8),
                                            static_cast<uint8_t>(reg),
                                            static_cast<uint8_t>(value >> 8),
                                            static_cast<uint8_t>(value)};
  // The cache is written under the line lock too: two writers of one register leave in the
  // cache the value the processor got last, which a reload then writes back.
  std::lock_guard lk(g_line_mu);
  line_send(frame, sizeof frame);
  cache_put(reg, value);
}

// The value is hi << 8 | lo, taken from the replies to the low and high read frames; for example,
// replies 0x00 and then 0x80 give 0x8000.
uint16_t fm1188_read(uint16_t reg) {
  const uint8_t select[kFm1188SelectFrame] = {kFm1188Sync0, kFm1188Sync1, kFm1188OpSelect,
                                              static_cast<uint8_t>(reg >> 8),
                                              static_cast<uint8_t>(reg)};
  const uint8_t low[kFm1188ReadFrame] = {kFm1188Sync0, kFm1188Sync1, kFm1188OpRead,
                                         kFm1188ReadLow};
  const uint8_t high[kFm1188ReadFrame] = {kFm1188Sync0, kFm1188Sync1, kFm1188OpRead,
                                          kFm1188ReadHigh};
  std::lock_guard lk(g_line_mu);
  rx_drain();
  line_send(select, sizeof select);
  line_send(low, sizeof low);
  uint8_t lo = 0, hi = 0;
  if (!rx_take(&lo)) {
    debug_printf("1.sem_timedwait() timed out\n");
    // A time-out returns 0, which callers cannot tell apart from a real 0; the ready checks count
    // it as not ready.
    return 0;
  }
  // Cleared again so extra bytes from the low-byte reply are not taken as the high byte.
  rx_drain();
  line_send(high, sizeof high);
  if (!rx_take(&hi)) {
    debug_printf("2.sem_timedwait() timed out\n");
    return 0;
  }
  const uint16_t value = static_cast<uint16_t>(hi << 8 | lo);
  debug_printf("fm1188_read:reg(%X)=%X\r\n", reg, value);
  return value;
}

// Stores each received chunk under g_rx_mu and wakes readers. It runs until g_rx_stop is set or
// fm1188_shutdown writes the eventfd.
void* recv_thread(void*) {
  debug_printf("recv_thread running...\r\n");
  thread_info_add_self("fm1188_recv");
  bool failing = false;
  while (!g_rx_stop.load()) {
    uint8_t buf[kFm1188RxMax];
    int fd = g_serial.load();
    // Waits on the line and on the stop signal together, so tests can end the receiver
    // before the line is closed under it.
    pollfd p[2] = {{fd, POLLIN, 0}, {g_rx_wake.load(), POLLIN, 0}};
    // A poll interrupted by a signal is retried; other poll errors fall through to the read.
    if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
    if (g_rx_stop.load() || (p[1].revents & POLLIN)) break;
    ssize_t n = fd >= 0 ? board_read(fd, buf, sizeof buf) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A line that keeps failing is reported once per spell and retried calmly.
      if (!failing) debug_printf("cannot receive data\n");
      failing = true;
      fm_sleep(kRecvErrorPauseMs);
      continue;
    }
    failing = false;
    // A chunk longer than one byte is only logged; rx_take still uses only its first byte.
    if (n > 1) debug_printf("len>>>>>>>>>>>>>1!!!\r\n");
    {
      std::lock_guard lk(g_rx_mu);
      std::memcpy(g_rx_buf, buf, static_cast<size_t>(n));
      g_rx_count = static_cast<int>(n);
      ++g_rx_posted;
    }
    g_rx_bytes.fetch_add(static_cast<unsigned long>(n));
    g_rx_cv.notify_all();
  }
  return nullptr;
}

// ---- switches ------------------------------------------------------------------------------

void fm1188_speaker_mute(int on) {
  // Muting turns the amplifier off before zeroing the mute register. Unmuting opens the register
  // before turning the amplifier on.
  if (on) {
    ctrl_request(kFm1188AmpOff);
    fm1188_write(kFm1188RegMute, 0);
  } else {
    fm1188_write(kFm1188RegMute, 0xFFFF);
    ctrl_request(kFm1188AmpOn);
  }
}

void fm1188_set_gain_preset(int n) {
  uint32_t value;
  {
    std::lock_guard lk(g_cfg_mu);
    // Ignored while the processor does not set the loudness or when n is outside 0..6. The value
    // is read under g_cfg_mu and written after that lock is released.
    if (g_volume_ctrl != 1 || n < 0 || n >= kFm1188VolumeSteps) return;
    value = g_gain[n];
  }
  // Only the low 16 bits of a gain from the file reach the register.
  fm1188_write(kFm1188RegGain, static_cast<uint16_t>(value));
}

void fm1188_set_record_preset(int on) {
  {
    std::lock_guard lk(g_cfg_mu);
    if (g_volume_ctrl != 1) return;
  }
  fm1188_write(kFm1188RegRecord, on ? 0xB1 : 0x91);
}

int fm1188_volume_ctrl() {
  if (g_state.load() != 0) return 0;
  std::lock_guard lk(g_cfg_mu);
  return g_volume_ctrl;
}

int get_fm1188_stat() {
  const int s = g_state.load();
  debug_printf("get_fm1188_stat--------->%d\r\n", s);
  return s;
}

// ---- start-up and reload -------------------------------------------------------------------

int fm1188_apply_config() {
  // Works on a copy of the settings. Each pair is cut to 16 bits, and fm1188_write also records it
  // in the cache.
  const FM1188_CFG_T c = fm1188_config();
  if (c.count == 0) return -1;
  for (int i = 0; i < c.count; ++i)
    fm1188_write(static_cast<uint16_t>(c.pair[i].reg), static_cast<uint16_t>(c.pair[i].val));
  fm1188_write(kFm1188RegReady, 0);
  fm_sleep(500);
  return 0;
}

// Power-cycles the processor as configured (through the MCU, the control device, or not at all),
// then runs the reset requests. That is 2.6 s of sleep with power control and 0.6 s without.
void fm1188_powerup() {
  debug_printf("\r\nfm1188 powerup sequential...%d\r\n", ++g_powerups);
  switch (fm1188_config().power_ctrl) {
    case kFm1188PowerMcu:
      debug_printf(">fm1188 power_control by MCU\r\n");
      mcu_send_cmd(MCU_CMD_DSP_POWER_OFF);
      fm_sleep(1000);
      mcu_send_cmd(MCU_CMD_DSP_POWER_ON);
      fm_sleep(1000);
      break;
    case kFm1188PowerSoc:
      debug_printf(">fm1188 power_control by N32926\r\n");
      ctrl_request(kFm1188SocPower0);
      fm_sleep(1000);
      ctrl_request(kFm1188SocPower1);
      fm_sleep(1000);
      break;
    default:
      debug_printf(">fm1188 power_control NONE\r\n");
      break;
  }
  ctrl_request(kFm1188Reset0);
  fm_sleep(100);
  ctrl_request(1);
  fm_sleep(200);
  debug_printf("reset down...\r\n");
  ctrl_request(kFm1188ResetDown);
  fm_sleep(100);
  debug_printf("reset up...\r\n");
  ctrl_request(kFm1188ResetUp);
  fm_sleep(200);
}

int fm1188_init() {
  {
    std::lock_guard lk(g_cfg_mu);
    // Takes the file's volume switch, and its gains only if the whole table was valid;
    // load_fm1188_config must run first for the file to count.
    g_volume_ctrl = g_cfg.volume_ctrl;
    if (g_cfg.volume_table_valid) {
      debug_printf("fm1188 volume table config.\r\n");
      std::copy(std::begin(g_cfg.volume_table), std::end(g_cfg.volume_table), g_gain);
    }
  }
  int fd = open_line();
  if (fd < 0) init_fatal();
  g_serial.store(fd);
  rx_drain();
  g_rx_stop.store(false);
  // The eventfd and the thread are created once and kept across repeated init calls until
  // fm1188_shutdown clears them.
  if (g_rx_wake.load() < 0) g_rx_wake.store(::eventfd(0, EFD_CLOEXEC));
  if (g_rx_thread == nullptr) g_rx_thread = new std::thread(recv_thread, nullptr);
  fm_sleep(50);
  int ctrl = board_open(kFm1188CtrlDev, O_RDWR);
  if (ctrl < 0) {
    debug_printf("%s open failed!\r\n", kFm1188CtrlDev);
    debug_printf("fm1188 init failed because fd cannot be opened...\r\n");
    init_fatal();
  }
  g_ctrl.store(ctrl);

  // Only the exact value 0x8000 counts as ready here, unlike reload_powerup's bit test.
  for (int round = 0; round < kInitRounds; ++round) {
    watchdog_feed();
    fm1188_powerup();
    const uint16_t ready = fm1188_read(kFm1188RegReady);
    if (ready == kFm1188Ready) {
      debug_printf("fm1188 is in ready state, now configuring...\r\n");
      if (fm1188_apply_config() == 0) {
        debug_printf(">Fm1188 has been configured from description file...\r\n");
      } else {
        debug_printf(">config fm1188 with default parameters....\r\n");
        write_builtin();
      }
      debug_printf(">fm1188 init ok!\r\n");
      // system_state gets 1 for configured and 2 for failed; the speaker always starts muted.
      system_state.fm1188.store(1);
      g_state.store(0);
      fm1188_speaker_mute(1);
      return 0;
    }
    debug_printf("failed to config fm1188, fm1188 is not in ready state(ret=%d)\r\n", ready);
    watchdog_feed();
    fm_sleep(1000);
  }
  system_state.fm1188.store(2);
  g_state.store(-1);
  debug_printf(">>>WARNING.....FM1188 init failed!fm1188 is not in ready state\r\n");
  return -1;
}

// Powers the processor up and waits for its ready bit (any value with bit 15 set will do
// here: the processor may already have flags of its own set).
static bool reload_powerup() {
  fm1188_powerup();
  for (int i = 0; i < kReloadPolls; ++i) {
    if (fm1188_read(kFm1188RegReady) & 0x8000) return true;
    fm_sleep(10);
  }
  return false;
}

// Writes every cached register back in first-write order, then 0 to the ready register and waits
// 70 ms. On failure the pending flag stays set, so a later call tries again.
int fm1188_repower() {
  if (!g_reload_pending.load()) return -1;
  if (!reload_powerup()) {
    debug_printf("fm1188 works abnormally: not ready after the reload power-up\r\n");
    return -1;
  }
  // Copied first: fm1188_write takes the cache lock itself, so looping over the live cache under
  // that lock would deadlock.
  const FM1188_CACHE_T c = fm1188_cache();
  for (int i = 0; i < c.count; ++i) fm1188_write(c.entry[i].reg, c.entry[i].val);
  fm1188_write(kFm1188RegReady, 0);
  fm_sleep(70);
  g_reload_pending.store(0);
  return 0;
}

// Works like fm1188_repower but from the file's pairs and without checking the pending flag. With
// no pairs it returns -1, since the built-in list is not used here. The 70 ms wait adds to apply's
// 500 ms.
int fm1188_reinit() {
  debug_printf("fm1188 re-powering...\r\n");
  if (!reload_powerup()) {
    debug_printf("fm1188 works abnormally: not ready after re-powering\r\n");
    return -1;
  }
  if (fm1188_apply_config() != 0) {
    debug_printf("fm1188 reinit: no register pairs to write\r\n");
    return -1;
  }
  fm_sleep(70);
  debug_printf("fm1188 reinit ok\r\n");
  return 0;
}

// ---- cache ---------------------------------------------------------------------------------

FM1188_CACHE_T fm1188_cache() {
  std::lock_guard lk(g_cache_mu);
  return g_cache;
}

void fm1188_cache_clear() {
  std::lock_guard lk(g_cache_mu);
  g_cache.count = 0;
}

void fm1188_cache_load(const FM1188_REG_T* entries, size_t count) {
  std::lock_guard lk(g_cache_mu);
  // Entries past 130 are dropped. Old entries past n stay in the array but are no longer counted.
  const size_t n = std::min<size_t>(count, kFm1188CacheMax);
  for (size_t i = 0; i < n; ++i) g_cache.entry[i] = entries[i];
  g_cache.count = static_cast<uint8_t>(n);
}

void fm1188_set_reload_pending(int on) { g_reload_pending.store(on ? 1 : 0); }
int fm1188_reload_pending() { return g_reload_pending.load(); }

// Set up by position, so the order follows the fields of FM1188_OPS_T.
const FM1188_OPS_T fm1188_ops{fm1188_init, fm1188_speaker_mute, fm1188_set_gain_preset,
                              fm1188_set_record_preset, fm1188_volume_ctrl};

// ---- tests ---------------------------------------------------------------------------------

void fm1188_set_sleep(void (*sleep_ms)(unsigned)) { g_sleep.store(sleep_ms ? sleep_ms : real_sleep); }
void fm1188_set_read_timeout_ms(unsigned ms) { g_read_timeout_ms.store(ms); }
unsigned long fm1188_rx_bytes() { return g_rx_bytes.load(); }

// Sets the stop flag and writes the eventfd to wake the receiver's poll, then joins it. Only after
// that are the eventfd and the devices closed, so the receiver never polls or reads a closed
// descriptor.
void fm1188_shutdown() {
  g_rx_stop.store(true);
  if (int w = g_rx_wake.load(); w >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(w, &one, sizeof one);
  }
  if (g_rx_thread != nullptr) {
    g_rx_thread->join();
    delete g_rx_thread;
    g_rx_thread = nullptr;
  }
  if (int w = g_rx_wake.exchange(-1); w >= 0) ::close(w);
  int fd = g_serial.exchange(-1);
  if (fd >= 0) board_close(fd);
  int ctrl = g_ctrl.exchange(-1);
  if (ctrl >= 0) board_close(ctrl);
  // Returns each state to its program-start value, so the next init starts from the defaults.
  rx_drain();
  g_state.store(-1);
  g_reload_pending.store(0);
  g_powerups.store(0);
  {
    std::lock_guard lk(g_cfg_mu);
    g_cfg = default_cfg();
    std::copy(std::begin(kBuiltinGain), std::end(kBuiltinGain), g_gain);
    g_volume_ctrl = 1;
  }
  fm1188_cache_clear();
}

void fm1188_sleep_ms(unsigned ms) { fm_sleep(ms); }
