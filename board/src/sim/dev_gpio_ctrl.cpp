// Simulated GPIO driver "/dev/gpio_ctrl": three outputs (keypad light, camera light, lock
// relay), each switched by its own request with argument 0, and a 4-byte read of the input
// word (door contact, exit button) taken from <root>/sim/gpio_inputs. The outputs and the
// number of input reads are kept in <root>/sim/gpio, so tools see the relay switch and can
// wait until the station has looked at an input.
//
// The board's event log gets, with the number of the read (counted from the program's first),
// each read at which the station first saw a new input level ("gpio-in door closed exit
// released, read 812") and each switch of the relay ("relay off, read 821"). The station reads
// its inputs once a tick, so the reads between a new level and the relay's switch are the
// station's own count of its debounce, whatever the pace of the machine that runs it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "board/door_dev.h"
#include "board/sim_door.h"
#include "sim/sim_device.h"

namespace {

class GpioDevice : public SimDevice {
 public:
  int open(int flags) override {
    std::lock_guard lk(mu_);
    save_locked();
    board_sim_event("gpio-open");
    level_read_ = false;  // the first read after an open is a new level to the reader
    return ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }

  ssize_t read(int fd, void* buf, size_t len) override {
    if (len < sizeof(uint32_t)) {
      errno = EINVAL;
      return -1;
    }
    const uint32_t word = board_sim_gpio_inputs();
    std::memcpy(buf, &word, sizeof word);
    std::lock_guard lk(mu_);
    ++reads_;
    if (!level_read_ || word != level_) {
      board_sim_event("gpio-in door %s exit %s, read %llu",
                      (word & kGpioInDoorOpen) != 0 ? "open" : "closed",
                      (word & kGpioInExitReleased) != 0 ? "released" : "pressed",
                      static_cast<unsigned long long>(reads_));
      level_ = word;
      level_read_ = true;
    }
    save_locked();
    return sizeof word;
  }

  ssize_t write(int fd, const void* buf, size_t len) override {
    errno = EINVAL;  // outputs are switched by requests only
    return -1;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    int* out = nullptr;
    int on = 0;
    switch (request) {
      case kGpioKeypadLightOn: out = &keypad_light_, on = 1; break;
      case kGpioKeypadLightOff: out = &keypad_light_, on = 0; break;
      case kGpioCameraLightOn: out = &camera_light_, on = 1; break;
      case kGpioCameraLightOff: out = &camera_light_, on = 0; break;
      case kGpioRelayOn: out = &relay_, on = 1; break;
      case kGpioRelayOff: out = &relay_, on = 0; break;
      default: errno = ENOTTY; return -1;
    }
    if (arg != nullptr) {  // the driver takes argument 0 only
      errno = EINVAL;
      return -1;
    }
    std::lock_guard lk(mu_);
    if (out == &relay_ && relay_ != on)
      board_sim_event("relay %s, read %llu", on ? "on" : "off",
                      static_cast<unsigned long long>(reads_));
    *out = on;
    save_locked();
    return 0;
  }

 private:
  void save_locked() {
    const std::string path = board_sim_path(kSimGpioStateFile);
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "keypad_light %d\ncamera_light %d\nrelay %d\nreads %llu\n", keypad_light_,
                 camera_light_, relay_, static_cast<unsigned long long>(reads_));
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }

  std::mutex mu_;
  int keypad_light_ = 0;
  int camera_light_ = 0;
  int relay_ = 0;
  uint64_t reads_ = 0;
  uint32_t level_ = 0;       // the input word of the last read
  bool level_read_ = false;  // a read since the last open
};

}  // namespace

std::unique_ptr<SimDevice> simdev_gpio_ctrl_new() { return std::make_unique<GpioDevice>(); }
