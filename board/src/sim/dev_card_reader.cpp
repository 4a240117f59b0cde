// Simulated housekeeping MCU behind "/dev/card_reader".
//
// The station's descriptor is the FIFO <root>/sim/card_reader, opened read-write: the
// station reads the MCU's 6-byte event records from it, and tools write cards and tamper
// records into it (board_sim_card, board_sim_tamper). What the station writes is taken by
// the MCU frame by frame, each by its length byte (a frame may arrive in pieces or several
// in one write); the MCU keeps what it was told in <root>/sim/mcu, answers the MAC read with
// events 9 and 10 and the version query with event 12 by writing them into the same FIFO,
// and logs a reboot request in the board's event log. Its MAC is all FF until the station
// writes one; it is kept in <root>/sim/mcu_mac across restarts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/door_dev.h"
#include "board/sim_door.h"
#include "board/sim_voice.h"
#include "sim/sim_device.h"

namespace {

class McuDevice : public SimDevice {
 public:
  int open(int flags) override {
    const std::string path = board_sim_path(kSimCardReaderFifo);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (flags & O_NONBLOCK));
    if (fd < 0) return -1;
    std::lock_guard lk(mu_);
    s_ = McuState{};
    load_mac_locked();
    save_locked();
    board_sim_event("mcu-open");
    return fd;
  }

  ssize_t write(int fd, const void* buf, size_t len) override {
    const auto* p = static_cast<const uint8_t*>(buf);
    std::vector<std::array<uint8_t, kMcuEventSize>> replies;
    {
      std::lock_guard lk(mu_);
      s_.pending.insert(s_.pending.end(), p, p + len);
      // A length byte of 0 carries no command: skipped as noise.
      while (!s_.pending.empty()) {
        const size_t n = s_.pending[0];
        if (n == 0) {
          s_.pending.erase(s_.pending.begin());
          continue;
        }
        if (s_.pending.size() < n + 1) break;
        take_frame_locked(s_.pending.data() + 1, n, replies);
        s_.pending.erase(s_.pending.begin(), s_.pending.begin() + static_cast<long>(n + 1));
      }
      save_locked();
    }
    for (const auto& r : replies) {
      ssize_t w;
      do {
        w = ::write(fd, r.data(), r.size());
      } while (w < 0 && errno == EINTR);
    }
    return static_cast<ssize_t>(len);
  }

 private:
  struct McuState {
    std::vector<uint8_t> pending;
    std::array<uint8_t, 6> mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int backlight = -1;
    int spk_volume = -1;
    int watchdog_started = 0;
    unsigned long watchdog_feeds = 0;
    int edition = -1;
    unsigned long version_queries = 0;
    unsigned long mac_reads = 0;
    unsigned long mac_writes = 0;
    unsigned long handshake_first = 0;     // {2, 17, 5}
    unsigned long handshake_periodic = 0;  // {2, 17, 16}
    int dsp_power = -1;                    // 0 after 15, 1 after 16
    unsigned long reboots = 0;
    unsigned long frames = 0;
    unsigned long unknown = 0;
    int ic_mode = 0;  // the last IC-card mode asked for: 19 read, 20 write, 21 recovery
    int cmd22 = -1;   // the argument of the last {2, 22, x}
  };

  void take_frame_locked(const uint8_t* f, size_t n,
                         std::vector<std::array<uint8_t, kMcuEventSize>>& replies) {
    ++s_.frames;
    const uint8_t cmd = f[0];
    const bool one = n == 1, two = n == 2;
    if (cmd == 3 && two) {
      if (f[1] == 2) s_.watchdog_started = 1;
      if (f[1] == 0) ++s_.watchdog_feeds;
    } else if (cmd >= 4 && cmd <= 6 && one) {
      s_.spk_volume = cmd;
    } else if ((cmd == 7 || cmd == 8) && one) {
      s_.backlight = cmd;
    } else if (cmd == 9 && one) {
      ++s_.mac_reads;
      replies.push_back({9, s_.mac[3], s_.mac[4], s_.mac[5], 0, 0});
    } else if (cmd == 10 && one) {
      replies.push_back({10, s_.mac[0], s_.mac[1], s_.mac[2], 0, 0});
    } else if (cmd == 11 && n == 7) {
      ++s_.mac_writes;
      for (int i = 0; i < 6; ++i) s_.mac[i] = f[1 + i];
      save_mac_locked();
    } else if (cmd == 12 && one) {
      ++s_.version_queries;
      replies.push_back({12, kSimMcuVersion, kSimMcuReaderKind, kSimMcuDate[0], kSimMcuDate[1],
                         kSimMcuDate[2]});
    } else if (cmd == 13 && two) {
      s_.edition = f[1];
    } else if ((cmd == 15 || cmd == 16) && one) {
      s_.dsp_power = cmd == 16 ? 1 : 0;
      board_sim_voice_mcu_power(cmd == 16);
    } else if (cmd == 17 && two && (f[1] == 5 || f[1] == 16)) {
      if (f[1] == 5) ++s_.handshake_first;
      else ++s_.handshake_periodic;
    } else if (cmd >= 19 && cmd <= 21 && one) {
      s_.ic_mode = cmd;
    } else if (cmd == 22 && two) {
      s_.cmd22 = f[1];
    } else if (cmd == 18 && one) {
      ++s_.reboots;
      board_sim_event("mcu-reboot");
    } else {
      ++s_.unknown;
    }
  }

  void load_mac_locked() {
    std::ifstream in(board_sim_path(kSimMcuMacFile));
    unsigned v[6];
    for (auto& b : v) {
      if (!(in >> std::hex >> b)) return;
    }
    for (int i = 0; i < 6; ++i) s_.mac[i] = static_cast<uint8_t>(v[i]);
  }

  void save_mac_locked() {
    const std::string path = board_sim_path(kSimMcuMacFile);
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%02x %02x %02x %02x %02x %02x\n", s_.mac[0], s_.mac[1], s_.mac[2],
                 s_.mac[3], s_.mac[4], s_.mac[5]);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }

  void save_locked() {
    const std::string path = board_sim_path(kSimMcuStateFile);
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    std::fprintf(f,
                 "frames %lu\nversion_queries %lu\nedition %d\nmac_reads %lu\nmac_writes %lu\n"
                 "mac %02x:%02x:%02x:%02x:%02x:%02x\nbacklight %d\nspk_volume %d\n"
                 "watchdog_started %d\nwatchdog_feeds %lu\nhandshake_first %lu\n"
                 "handshake_periodic %lu\ndsp_power %d\nreboots %lu\nunknown %lu\nic_mode %d\n"
                 "cmd22 %d\n",
                 s_.frames, s_.version_queries, s_.edition, s_.mac_reads, s_.mac_writes, s_.mac[0],
                 s_.mac[1], s_.mac[2], s_.mac[3], s_.mac[4], s_.mac[5], s_.backlight,
                 s_.spk_volume, s_.watchdog_started, s_.watchdog_feeds, s_.handshake_first,
                 s_.handshake_periodic, s_.dsp_power, s_.reboots, s_.unknown, s_.ic_mode, s_.cmd22);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }

  std::mutex mu_;
  McuState s_;
};

}  // namespace

std::unique_ptr<SimDevice> simdev_card_reader_new() { return std::make_unique<McuDevice>(); }
