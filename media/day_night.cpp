// Day and night from the camera's brightness, the camera's night mode and light, and the
// keypad light. All of it runs on the window-manager thread; the state is atomic because
// tests and the start-up thread look at it too.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "media/gpio_ctrl.h"
#include "runtime/log.h"

namespace {

constexpr int kDayReadings = 50;    // more than 50 bright readings in a row: day
constexpr int kNightReadings = 20;  // more than 20 dark readings in a row: night
constexpr int kNoReading = 0xFF;    // the video service has not measured yet
constexpr size_t kParamNameMax = 28;

// Camera sensor registers for night and day.
constexpr uint8_t kNightRegs[][2] = {{0x74, 0x32}, {0xFD, 0x0C}};
constexpr uint8_t kDayRegs[][2] = {{0x74, 0x3F}, {0xFD, 0x0C}};

std::atomic<int> g_day{1};
std::atomic<int> g_day_published{1};
std::atomic<int> g_counter{0};
std::atomic<int> g_night_applied{1};  // so the first set_night_mode(0) applies day
std::atomic<int> g_night_latch{0};
// A mode the video service refused to take (a request of its own still pending): tried again
// on the next ticks until the camera has it, so the sensor never keeps the wrong registers.
constexpr int kNonePending = -1;
std::atomic<int> g_night_pending{kNonePending};
std::atomic<bool> g_refusal_logged{false};
std::atomic<int> g_keypad_light{1};
std::atomic<int> g_hold{0};

struct SensorParam {
  char name[kParamNameMax + 1];
  int32_t value;
};
std::mutex g_param_mu;
std::array<SensorParam, 5> g_params{};

int light_level() {
  auto fn = gpio_hooks().video_get_light_level;
  return fn ? fn() : kNoReading;
}

int32_t param(const char* name, int32_t fallback) {
  int32_t v = fallback;
  sensor_param_get(name, &v);
  return v;
}

// Both pairs go to the video service in one request. false when the service refused it.
bool write_regs(const uint8_t (*regs)[2], size_t n) {
  debug_printf("write_byd_reg...\r\n");
  auto fn = gpio_hooks().video_set_sensor_regs;
  if (!fn) return true;
  if (fn(static_cast<int>(n), &regs[0][0]) == 0) return true;
  if (!g_refusal_logged.exchange(true))
    debug_printf("write_byd_reg: the video service has a request pending, not written\r\n");
  return false;
}

// The mode counts as applied, and the camera light follows, only once the registers went out.
void apply_night_mode(int on) {
  if (on == g_night_applied.load()) {
    g_night_pending.store(kNonePending);
    return;
  }
  const bool sent = on ? write_regs(kNightRegs, std::size(kNightRegs))
                       : write_regs(kDayRegs, std::size(kDayRegs));
  if (!sent) {
    g_night_pending.store(on);
    return;
  }
  g_refusal_logged.store(false);
  g_night_pending.store(kNonePending);
  gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, on);
  g_night_applied.store(on);
}

}  // namespace

void day_night_reset() {
  g_day.store(1);
  g_day_published.store(1);
  g_counter.store(0);
  g_night_applied.store(1);
  g_night_latch.store(0);
  g_night_pending.store(kNonePending);
  g_refusal_logged.store(false);
  g_keypad_light.store(1);
  g_hold.store(0);
}

void day_night_counter_clear() { g_counter.store(0); }

void sensor_params_init() {
  {
    std::lock_guard lk(g_param_mu);
    g_params = {};
  }
  sensor_param_set("sensor_thres_hi", 110);
  sensor_param_set("sensor_thres_lo", 90);
  sensor_param_set("motion_detect_enable", 1);
  sensor_param_set("motion_detect_thres", 20);
  sensor_param_set("motion_detect_timeout", 15);
}

int sensor_param_set(const char* name, int32_t value) {
  if (name == nullptr || std::strlen(name) > kParamNameMax) return -1;
  std::lock_guard lk(g_param_mu);
  for (auto& p : g_params) {
    if (p.name[0] == '\0' || std::strcmp(p.name, name) == 0) {
      std::strcpy(p.name, name);
      p.value = value;
      return 0;
    }
  }
  return -1;
}

int sensor_param_get(const char* name, int32_t* value) {
  if (name == nullptr) return -1;
  std::lock_guard lk(g_param_mu);
  for (const auto& p : g_params) {
    if (p.name[0] != '\0' && std::strcmp(p.name, name) == 0) {
      *value = p.value;
      return 0;
    }
  }
  return -1;
}

int ambient_light_detection() {
  if (const int pending = g_night_pending.load(); pending != kNonePending) apply_night_mode(pending);
  const int level = light_level();
  if (g_day.load() == 0) {
    if (level < param("sensor_thres_hi", 110)) {
      g_counter.store(0);
    } else if (g_counter.fetch_add(1) + 1 > kDayReadings) {
      g_counter.store(0);
      g_day.store(1);
      debug_printf(">ambient_light_detection:\tday...\r\n");
    }
  } else {
    if (level > param("sensor_thres_lo", 90)) {
      g_counter.store(0);
    } else if (g_counter.fetch_add(1) + 1 > kNightReadings) {
      g_counter.store(0);
      g_day.store(0);
      debug_printf(">ambient_light_detection:\tnight...\r\n");
    }
  }
  g_day_published.store(g_day.load());
  return g_day.load();
}

int get_day_night() { return g_day_published.load(); }

void write_byd_reg() { write_regs(kDayRegs, std::size(kDayRegs)); }

void set_night_mode(int on) {
  if (on == 0) g_night_latch.store(0);
  apply_night_mode(on ? 1 : 0);
}

void night_mode_update() {
  if (g_night_latch.load() != 0) return;
  const int on = get_day_night() == 1 ? 0 : 1;
  if (on) g_night_latch.store(1);
  apply_night_mode(on);
}

void keypad_light_set(int on) {
  on = on ? 1 : 0;
  if (g_keypad_light.exchange(on) == on) return;
  gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, on);
}

int motion_detected() {
  auto fn = gpio_hooks().video_get_motion_level;
  const int level = fn ? fn() : 0;
  return level > param("motion_detect_thres", 20) ? 1 : 0;
}

void keypad_light_update() {
  if (g_hold.load() > 0) g_hold.fetch_sub(1);
  if (get_day_night() != 1) {
    keypad_light_set(1);
    return;
  }
  if (param("motion_detect_enable", 1) != 0 && motion_detected()) {
    g_hold.store(param("motion_detect_timeout", 15) * 10);
    keypad_light_set(1);
    return;
  }
  if (g_hold.load() == 0) keypad_light_set(0);
}

void keypad_light_hold(int seconds) {
  g_hold.store(seconds * 10);
  keypad_light_set(1);
}
