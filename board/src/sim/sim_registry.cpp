// The simulated board's devices, by path.
#include <cstring>
#include <memory>
#include <mutex>

#include "sim/sim_device.h"

namespace {

// Pairs a device path with the factory that makes its device.
struct Entry {
  const char* path;
  std::unique_ptr<SimDevice> (*make)();
};

// One line per simulated device.
const Entry kDevices[] = {
    {"/dev/fb0", simdev_fb_new},
    {"/dev/watchdog", simdev_watchdog_new},
    {"/dev/vpost_refresh", simdev_vpost_new},
    {"/dev/input/event0", simdev_keypad_new},
    {"/dev/dsp", simdev_dsp_new},
    {"/dev/mixer", simdev_mixer_new},
    {"/dev/dsp1", simdev_dsp1_new},
    {"/dev/mixer1", simdev_mixer1_new},
    {"/dev/card_reader", simdev_card_reader_new},
    {"/dev/gpio_ctrl", simdev_gpio_ctrl_new},
    {"/dev/ttyS1", simdev_fm1188_serial_new},
    {"/dev/fm1188", simdev_fm1188_ctrl_new},
    {"/dev/video0", simdev_camera_new},
    {"/dev/video1", simdev_jpeg_new},
};

// One once_flag and one slot per entry: each device is made at its first lookup, exactly once even
// when several threads look it up, and kept until the process ends.
constexpr size_t kCount = sizeof(kDevices) / sizeof(kDevices[0]);
std::once_flag g_once[kCount];
std::unique_ptr<SimDevice> g_dev[kCount];

}  // namespace

// Overrides are checked first, so a test device hides the registry's entry without that entry ever
// being made. Paths must match exactly; an unknown path returns nullptr.
SimDevice* sim_device_for(const char* path) {
  if (SimDevice* dev = sim_device_overridden(path)) return dev;
  for (size_t i = 0; i < kCount; ++i) {
    if (std::strcmp(path, kDevices[i].path) == 0) {
      std::call_once(g_once[i], [i] { g_dev[i] = kDevices[i].make(); });
      return g_dev[i].get();
    }
  }
  return nullptr;
}
