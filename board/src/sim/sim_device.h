// A simulated device behind a device path. Each device hands out real descriptors (a file
// under <root>/sim, a pipe or a socket pair) so that poll() and mmap() work on them, and
// takes over what the driver would do with read, write and ioctl.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

class SimDevice {
 public:
  virtual ~SimDevice() = default;
  // Returns a real descriptor, or -1 with errno as the driver would set it.
  virtual int open(int flags) = 0;
  virtual ssize_t read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
  virtual ssize_t write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
  virtual int ioctl(int fd, unsigned long request, void* arg) {
    errno = ENOTTY;
    return -1;
  }
  virtual void close(int fd) { ::close(fd); }
  // board_read_interrupt: the read waiting on fd ends with EINTR, or, when none waits, the
  // next read on fd. A device whose reads never wait has nothing to end.
  virtual void interrupt_reads(int fd) {}
};

// The device for a board path ("/dev/fb0"), or nullptr when the board has none.
// Devices live for the whole process; the table is in sim_registry.cpp.
SimDevice* sim_device_for(const char* path);

// Tests: a device of the test's own behind a path, in front of the board's table (a fake
// peer, or a device the simulated board lacks, such as the JPEG engine). nullptr removes
// it again. The test keeps the device alive while it is in place.
void sim_device_override(const char* path, SimDevice* dev);
SimDevice* sim_device_overridden(const char* path);

// Factories, one per simulated device (dev_*.cpp).
std::unique_ptr<SimDevice> simdev_fb_new();
std::unique_ptr<SimDevice> simdev_watchdog_new();
std::unique_ptr<SimDevice> simdev_vpost_new();
// The keypad "/dev/input/event0" (dev_input.cpp), fed through <root>/sim/keypad; and an
// event device of any name fed through <root>/sim/<fifo> (tests: other input devices).
std::unique_ptr<SimDevice> simdev_keypad_new();
std::unique_ptr<SimDevice> simdev_input_new(const char* name, const char* fifo);
// The codec's sound devices (dev_oss.cpp): loudspeaker "/dev/dsp" with "/dev/mixer",
// microphone "/dev/dsp1" with "/dev/mixer1".
std::unique_ptr<SimDevice> simdev_dsp_new();
std::unique_ptr<SimDevice> simdev_mixer_new();
std::unique_ptr<SimDevice> simdev_dsp1_new();
std::unique_ptr<SimDevice> simdev_mixer1_new();
// The housekeeping MCU "/dev/card_reader" (dev_card_reader.cpp) and the GPIO lines
// "/dev/gpio_ctrl" (dev_gpio_ctrl.cpp).
std::unique_ptr<SimDevice> simdev_card_reader_new();
std::unique_ptr<SimDevice> simdev_gpio_ctrl_new();
// The voice processor (dev_fm1188.cpp): its serial line "/dev/ttyS1" and its control device
// "/dev/fm1188".
std::unique_ptr<SimDevice> simdev_fm1188_serial_new();
std::unique_ptr<SimDevice> simdev_fm1188_ctrl_new();
// The camera "/dev/video0" and the JPEG engine "/dev/video1" (dev_camera.cpp, dev_jpeg.cpp).
std::unique_ptr<SimDevice> simdev_camera_new();
std::unique_ptr<SimDevice> simdev_jpeg_new();
// The engine reads the camera's buffers by physical address: the mapped bytes behind
// [phys, phys + len), or nullptr when they are not the camera's.
uint8_t* sim_camera_resolve(uint32_t phys, size_t len);
