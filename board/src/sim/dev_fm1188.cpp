// Simulated voice processor behind "/dev/ttyS1" (its serial line) and "/dev/fm1188" (its
// control device).
//
// The line is a pseudo-terminal: the station gets the terminal side, and a thread of the
// chip serves the other side. Like the real part, the chip understands frames only once the
// line is set to 9600 baud, 8 data bits, no parity, 1 stop bit, raw (the settings of a
// pseudo-terminal pair are shared, so the chip sees what the station set); bytes that came
// before are lost. Every byte takes its 9600-baud time on the line. It keeps the registers
// 0x1E00-0x1FFF (others read 0 and ignore writes), answers a read-low or read-high frame with
// one byte, and answers nothing while powered off (MCU command 15 until 16, or control
// request 7 until 8) or while the silence marker exists. Powering on clears the registers;
// the reset sequence 0, 1, 2, 3 makes 0x1E3A read the ready value (0x8000).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/sim_voice.h"
#include "board/voice_dev.h"
#include "sim/sim_device.h"

namespace {

constexpr uint16_t kRegFirst = 0x1E00;
constexpr uint16_t kRegLast = 0x1FFF;
constexpr uint16_t kRegReady = 0x1E3A;
constexpr unsigned kByteUs = 1042;  // 10 bits at 9600 baud

class Chip {
 public:
  // ---- line ----
  int open_line(int flags) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    char name[64];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
      ::close(master);
      return -1;
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | (flags & O_NONBLOCK));
    if (slave < 0) {
      ::close(master);
      return -1;
    }
    stop_line();
    {
      std::lock_guard lk(mu_);
      master_ = master;
      slave_ = slave;
      frames_ = 0;
      parse_len_ = 0;
    }
    sent_.store(0);
    taken_.store(0);
    stop_.store(false);
    held_.store(false);
    server_ = std::thread([this, master] { serve(master); });
    {
      std::lock_guard lk(mu_);
      server_tid_ = server_.get_id();
    }
    record("line open");
    return slave;
  }

  void close_line(int fd) {
    bool ours;
    {
      std::lock_guard lk(mu_);
      ours = fd == slave_;
    }
    if (ours) stop_line();
    ::close(fd);
  }

  ssize_t write_line(int fd, const void* buf, size_t len) {
    ssize_t n = ::write(fd, buf, len);
    if (n > 0) sent_.fetch_add(static_cast<unsigned long>(n));
    return n;
  }

  int inject(uint8_t byte) {
    std::lock_guard lk(mu_);
    if (master_ < 0) return -1;
    return ::write(master_, &byte, 1) == 1 ? 0 : -1;
  }

  // ---- control device ----
  int control(unsigned long request, void* arg) {
    if (request < kFm1188IoctlBase || request > fm1188_request(kFm1188SocPower1) ||
        request == fm1188_request(4)) {
      errno = ENOTTY;
      return -1;
    }
    if (arg != nullptr) {
      errno = EINVAL;
      return -1;
    }
    const unsigned n = static_cast<unsigned>(request - kFm1188IoctlBase);
    if (n == kFm1188AmpOff || n == kFm1188AmpOn) {
      // The amplifier is switched beside the chip, not through its line: the request acts
      // at once, as on the board, however many frames are still on their way. The record
      // keeps the station's order: the switch is noted once the chip has taken the frames
      // written before it.
      const unsigned long mark = sent_.load();
      std::lock_guard lk(mu_);
      amp_ = n == kFm1188AmpOn;
      note_after_locked(mark, amp_ ? "amp on" : "amp off");
      return 0;
    }
    line_drained();
    std::lock_guard lk(mu_);
    flush_notes_locked(taken_.load());
    char line[32];
    if (n <= kFm1188ResetUp) {
      // The sequence counts only in order from step 0.
      reset_step_ = (n == 0) ? 1 : (reset_step_ == static_cast<int>(n) ? reset_step_ + 1 : 0);
      if (reset_step_ == 4 && powered_) {
        regs_.fill(0);
        regs_[kRegReady - kRegFirst] = ready_value_;
        reset_step_ = 0;
      }
      std::snprintf(line, sizeof line, "reset %u", n);
    } else {
      set_power_locked(n == kFm1188SocPower1);
      std::snprintf(line, sizeof line, "power %s soc", n == kFm1188SocPower1 ? "on" : "off");
    }
    record_locked(line);
    return 0;
  }

  void mcu_power(bool on) {
    line_drained();
    std::lock_guard lk(mu_);
    flush_notes_locked(taken_.load());
    set_power_locked(on);
    record_locked(on ? "power on mcu" : "power off mcu");
  }

  // ---- tests ----
  void set_ready_value(uint16_t v) {
    std::lock_guard lk(mu_);
    ready_value_ = v;
  }
  void set_pacing(bool on) { pacing_.store(on); }
  // Holding returns once the chip's thread has stopped taking bytes (at once when no line is
  // open).
  void hold_line(bool hold) {
    hold_.store(hold);
    if (!hold) return;
    for (int i = 0; i < 2000 && !held_.load(); ++i) {
      {
        std::lock_guard lk(mu_);
        if (master_ < 0) return;
      }
      ::usleep(1000);
    }
  }
  uint16_t reg(uint16_t r) {
    std::lock_guard lk(mu_);
    return in_range(r) ? regs_[r - kRegFirst] : 0;
  }
  int powered() {
    std::lock_guard lk(mu_);
    return powered_ ? 1 : 0;
  }
  unsigned long frames() {
    std::lock_guard lk(mu_);
    return frames_;
  }

 private:
  static bool in_range(uint16_t r) { return r >= kRegFirst && r <= kRegLast; }

  void set_power_locked(bool on) {
    if (on && !powered_) regs_.fill(0);
    powered_ = on;
    reset_step_ = 0;
  }

  void stop_line() {
    stop_.store(true);
    if (server_.joinable()) server_.join();
    std::lock_guard lk(mu_);
    flush_notes_locked(~0ul);  // the line is gone: nothing more comes before them
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    slave_ = -1;
  }

  // Frames the station wrote before a reset or power request or an MCU command reached the
  // chip first, as on the board, where the line has sent them long before: waits (bounded)
  // until the chip has taken every byte on the line.
  void line_drained() {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lk(mu_);
        if (master_ < 0 || server_tid_ == std::this_thread::get_id()) return;
      }
      if (taken_.load() >= sent_.load()) return;
      ::usleep(1000);
    }
  }

  void pace(size_t bytes) {
    if (pacing_.load()) ::usleep(static_cast<useconds_t>(bytes * kByteUs));
  }

  static bool line_ready(int master) {
    termios t{};
    if (::tcgetattr(master, &t) != 0) return false;
    return cfgetispeed(&t) == B9600 && cfgetospeed(&t) == B9600 &&
           (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) &&
           !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST) &&
           !(t.c_iflag & (ICRNL | IXON | INLCR | ISTRIP));
  }

  void serve(int master) {
    uint8_t buf[64];
    while (!stop_.load()) {
      if (hold_.load()) {
        held_.store(true);
        ::usleep(1000);
        continue;
      }
      held_.store(false);
      pollfd p{master, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r <= 0) continue;
      if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) {
        // No terminal side open at the moment (closed by the station): wait for it.
        ::usleep(5000);
        continue;
      }
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) continue;
      pace(static_cast<size_t>(n));
      const bool ready = line_ready(master);
      const unsigned long base = taken_.load();
      for (ssize_t i = 0; i < n; ++i) {
        if (ready) take_byte(master, buf[i]);
        // Notes waiting for this byte go in before the frames after it (a read's answer
        // must not overtake them).
        std::lock_guard lk(mu_);
        flush_notes_locked(base + static_cast<unsigned long>(i) + 1);
      }
      taken_.fetch_add(static_cast<unsigned long>(n));
      std::lock_guard lk(mu_);
      flush_notes_locked(taken_.load());  // a note made while the count lagged the bytes
    }
  }

  // Byte-wise frame recogniser: FC F3, then an operation with its fixed length.
  void take_byte(int master, uint8_t b) {
    int answer = -1;
    {
      std::lock_guard lk(mu_);
      uint8_t* f = parse_;
      if (parse_len_ == 0 && b != kFm1188Sync0) return;
      if (parse_len_ == 1 && b != kFm1188Sync1) {
        parse_len_ = (b == kFm1188Sync0) ? 1 : 0;
        return;
      }
      f[parse_len_++] = b;
      if (parse_len_ < 3) return;
      size_t need;
      switch (f[2]) {
        case kFm1188OpWrite: need = kFm1188WriteFrame; break;
        case kFm1188OpSelect: need = kFm1188SelectFrame; break;
        case kFm1188OpRead: need = kFm1188ReadFrame; break;
        default: parse_len_ = 0; return;
      }
      if (parse_len_ < need) return;
      parse_len_ = 0;
      if (!powered_) return;
      const uint16_t r = static_cast<uint16_t>(f[3] << 8 | f[4]);
      if (f[2] == kFm1188OpWrite) {
        const uint16_t v = static_cast<uint16_t>(f[5] << 8 | f[6]);
        if (in_range(r)) regs_[r - kRegFirst] = v;
        char line[32];
        std::snprintf(line, sizeof line, "write %04X %04X", r, v);
        record_locked(line);
        ++frames_;
      } else if (f[2] == kFm1188OpSelect) {
        selected_ = r;
        ++frames_;
      } else if (f[3] == kFm1188ReadLow || f[3] == kFm1188ReadHigh) {
        const uint16_t v = in_range(selected_) ? regs_[selected_ - kRegFirst] : 0;
        if (!board_sim_voice_silent()) answer = f[3] == kFm1188ReadLow ? (v & 0xFF) : (v >> 8);
        ++frames_;
      }
    }
    if (answer < 0) return;
    pace(1);
    const uint8_t out = static_cast<uint8_t>(answer);
    ssize_t w;
    do {
      w = ::write(master, &out, 1);
    } while (w < 0 && errno == EINTR);
  }

  // A record line for a step that came after the first `mark` bytes the station wrote.
  void note_after_locked(unsigned long mark, const char* line) {
    if (notes_.empty() && taken_.load() >= mark) {
      record_locked(line);
      return;
    }
    notes_.push_back({mark, line});
  }

  void flush_notes_locked(unsigned long taken) {
    while (!notes_.empty() && notes_.front().mark <= taken) {
      record_locked(notes_.front().line.c_str());
      notes_.pop_front();
    }
  }

  void record(const char* line) {
    std::lock_guard lk(mu_);
    record_locked(line);
  }

  void record_locked(const char* line) {
    FILE* f = std::fopen(board_sim_path(kSimVoiceRecordFile).c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }

  std::mutex mu_;
  int master_ = -1;
  int slave_ = -1;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pacing_{true};
  std::atomic<bool> hold_{false};
  std::atomic<bool> held_{false};  // the chip's thread has seen the hold
  std::atomic<unsigned long> sent_{0};   // bytes the station wrote to the line
  std::atomic<unsigned long> taken_{0};  // bytes the chip has taken from it
  std::thread::id server_tid_;
  std::array<uint16_t, kRegLast - kRegFirst + 1> regs_{};
  uint16_t selected_ = 0;
  uint16_t ready_value_ = 0x8000;
  bool powered_ = true;
  bool amp_ = false;
  int reset_step_ = 0;
  uint8_t parse_[8]{};
  size_t parse_len_ = 0;
  unsigned long frames_ = 0;
  struct Note {
    unsigned long mark;
    std::string line;
  };
  std::deque<Note> notes_;  // record lines waiting for the frames written before them
};

Chip& chip() {
  static Chip* c = new Chip;  // lives for the process: the line thread may outlive main's statics
  return *c;
}

class SerialDevice : public SimDevice {
 public:
  int open(int flags) override { return chip().open_line(flags); }
  ssize_t write(int fd, const void* buf, size_t len) override {
    return chip().write_line(fd, buf, len);
  }
  void close(int fd) override { chip().close_line(fd); }
};

class ControlDevice : public SimDevice {
 public:
  int open(int flags) override { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    return chip().control(request, arg);
  }
};

}  // namespace

std::unique_ptr<SimDevice> simdev_fm1188_serial_new() { return std::make_unique<SerialDevice>(); }
std::unique_ptr<SimDevice> simdev_fm1188_ctrl_new() { return std::make_unique<ControlDevice>(); }

void board_sim_voice_set_ready_value(uint16_t value) { chip().set_ready_value(value); }
void board_sim_voice_set_pacing(bool on) { chip().set_pacing(on); }
void board_sim_voice_hold_line(bool hold) { chip().hold_line(hold); }
uint16_t board_sim_voice_reg(uint16_t reg) { return chip().reg(reg); }
int board_sim_voice_powered() { return chip().powered(); }
int board_sim_voice_inject(uint8_t byte) { return chip().inject(byte); }
unsigned long board_sim_voice_frames() { return chip().frames(); }
void board_sim_voice_mcu_power(bool on) { chip().mcu_power(on); }
