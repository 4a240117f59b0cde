// Simulated keypad "/dev/input/event0": a Linux event device named "Matrix Keypad".
//
// Its descriptor is the read end of the FIFO <root>/sim/keypad (opened read-write, so the
// open never waits for a writer and the stream never ends when a writer leaves). Tools and
// tests write native struct input_event records into the FIFO; the station reads them as it
// reads the real device: only whole events, in order, blocking until the next one.
// EVIOCGNAME answers the device name, EVIOCGBIT(0) the event types a matrix keypad reports
// (sync, keys and auto-repeat), EVIOCGVERSION and EVIOCGID what an evdev driver answers.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/sim_keypad.h"
#include "sim/sim_device.h"

namespace {

class InputDevice : public SimDevice {
 public:
  InputDevice(const char* name, const char* fifo) : name_(name), fifo_(fifo) {}

  int open(int flags) override {
    std::string path = board_sim_path(fifo_);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (flags & O_NONBLOCK));
    if (fd >= 0) board_sim_event("keypad-open %s", fifo_.c_str());
    return fd;
  }

  // evdev hands out whole events only: a buffer smaller than one event is refused, and a
  // writer's record is never split between two reads.
  ssize_t read(int fd, void* buf, size_t len) override {
    constexpr size_t kEv = sizeof(struct input_event);
    if (len < kEv) {
      errno = EINVAL;
      return -1;
    }
    size_t want = len / kEv * kEv;
    auto* out = static_cast<char*>(buf);
    ssize_t got;
    do {
      got = ::read(fd, out, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got;
    size_t have = static_cast<size_t>(got);
    while (have % kEv != 0) {  // a writer's record arrived in pieces: wait for its rest
      ssize_t more = ::read(fd, out + have, kEv - have % kEv);
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) break;
      have += static_cast<size_t>(more);
    }
    return static_cast<ssize_t>(have / kEv * kEv);
  }

  ssize_t write(int fd, const void* buf, size_t len) override {
    errno = EINVAL;  // the station never writes to its keypad
    return -1;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    if (_IOC_TYPE(request) != 'E' || arg == nullptr) {
      errno = ENOTTY;
      return -1;
    }
    const size_t size = _IOC_SIZE(request);
    const unsigned nr = _IOC_NR(request);
    if (_IOC_DIR(request) == _IOC_READ && nr == _IOC_NR(EVIOCGNAME(0))) {
      size_t n = std::min(size, name_.size() + 1);
      std::memcpy(arg, name_.c_str(), n);
      return static_cast<int>(n);
    }
    if (_IOC_DIR(request) == _IOC_READ && nr == 0x20) {  // EVIOCGBIT(0, size): event types
      unsigned char bits[(EV_MAX + 8) / 8] = {};
      for (int type : {EV_SYN, EV_KEY, EV_REP}) bits[type / 8] |= uint8_t(1u << (type % 8));
      size_t n = std::min(size, sizeof bits);
      std::memcpy(arg, bits, n);
      return static_cast<int>(n);
    }
    if (request == EVIOCGVERSION) {
      *static_cast<int*>(arg) = EV_VERSION;
      return 0;
    }
    if (request == EVIOCGID) {
      auto* id = static_cast<struct input_id*>(arg);
      *id = input_id{BUS_HOST, 0x0001, 0x0001, 0x0100};
      return 0;
    }
    errno = EINVAL;
    return -1;
  }

 private:
  std::string name_;
  std::string fifo_;
};

}  // namespace

std::unique_ptr<SimDevice> simdev_keypad_new() {
  return std::make_unique<InputDevice>(kSimKeypadName, kSimKeypadFifo);
}

std::unique_ptr<SimDevice> simdev_input_new(const char* name, const char* fifo) {
  return std::make_unique<InputDevice>(name, fifo);
}
