// Simulated hardware watchdog "/dev/watchdog". Every keep-alive (WDIOC_KEEPALIVE or a
// write) is counted in <root>/sim/watchdog ("kicks N\nlast_ms T\nmissed M\n"); a keep-alive
// that comes later than the driver's time-out after the previous one is recorded as a missed
// deadline, in the state file and in the event log. The PC's watchdog is never opened.
#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "board/board.h"
#include "sim/sim_device.h"

namespace {

int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class WatchdogDevice : public SimDevice {
 public:
  int open(int flags) override {
    std::lock_guard lk(mu_);
    // The driver starts counting when the device is opened.
    last_ms_ = mono_ms();
    save_locked();
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }

  ssize_t write(int fd, const void* buf, size_t len) override {
    kick();
    return static_cast<ssize_t>(len);
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    switch (request) {
      case WDIOC_KEEPALIVE:
        kick();
        return 0;
      case WDIOC_GETTIMEOUT:
        *static_cast<int*>(arg) = kSimWatchdogTimeoutMs / 1000;
        return 0;
      default:
        errno = ENOTTY;
        return -1;
    }
  }

 private:
  void kick() {
    std::lock_guard lk(mu_);
    int64_t now = mono_ms();
    if (last_ms_ != 0 && now - last_ms_ > kSimWatchdogTimeoutMs) {
      ++missed_;
      board_sim_event("watchdog-missed %lld", static_cast<long long>(now - last_ms_));
    }
    last_ms_ = now;
    ++kicks_;
    save_locked();
  }

  void save_locked() {
    std::string path = board_sim_path("watchdog");
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    timeval tv;
    gettimeofday(&tv, nullptr);
    std::fprintf(f, "kicks %llu\nlast_ms %lld\nmissed %llu\n",
                 static_cast<unsigned long long>(kicks_),
                 static_cast<long long>(int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000),
                 static_cast<unsigned long long>(missed_));
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }

  std::mutex mu_;
  int64_t last_ms_ = 0;
  uint64_t kicks_ = 0;
  uint64_t missed_ = 0;
};

}  // namespace

std::unique_ptr<SimDevice> simdev_watchdog_new() { return std::make_unique<WatchdogDevice>(); }
