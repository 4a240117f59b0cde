// Day and night from the camera's brightness, the camera's night registers and light, and
// the keypad light, step by step as the window manager calls them.
#include <atomic>

#include "door_fixture.h"
#include "media/gpio_ctrl.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "support/test_root.h"

namespace {

std::atomic<int> g_light{0xFF};
std::atomic<int> g_motion{0};
std::mutex g_mu;
std::vector<std::pair<int, int>> g_regs;
int g_refuse = 0;  // requests the video service refuses (one of its own pending)

int light() { return g_light.load(); }
int motion() { return g_motion.load(); }
int regs(int n, const uint8_t* pairs) {
  std::lock_guard lk(g_mu);
  if (g_refuse > 0) {
    --g_refuse;
    return -1;
  }
  for (int i = 0; i < n; ++i) g_regs.emplace_back(pairs[2 * i], pairs[2 * i + 1]);
  return 0;
}

class DayNightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_list_init();
    gpio_ctrl_reset();
    g_light = 0xFF;
    g_motion = 0;
    g_refuse = 0;
    GPIO_HOOKS_T h{};
    h.video_get_light_level = light;
    h.video_get_motion_level = motion;
    h.video_set_sensor_regs = regs;
    gpio_set_hooks(h);
    sim_device_override("/dev/gpio_ctrl", &gpio_);
    ASSERT_EQ(gpio_ctrl_init(), 0);
    take_regs();
  }
  void TearDown() override {
    gpio_ctrl_reset();
    gpio_set_hooks({});
    sim_device_override("/dev/gpio_ctrl", nullptr);
  }
  std::vector<std::pair<int, int>> take_regs() {
    std::lock_guard lk(g_mu);
    std::vector<std::pair<int, int>> r;
    r.swap(g_regs);
    return r;
  }
  void steps(int n, int level) {
    g_light = level;
    for (int i = 0; i < n; ++i) ambient_light_detection();
  }

  TestRoot root_;
  FakeGpio gpio_;
};

const std::vector<std::pair<int, int>> kNight = {{0x74, 0x32}, {0xFD, 0x0C}};
const std::vector<std::pair<int, int>> kDay = {{0x74, 0x3F}, {0xFD, 0x0C}};

}  // namespace

TEST_F(DayNightTest, StartUpAppliesDayWithTheLightsOffAndTheSensorParameters) {
  gpio_ctrl_reset();
  gpio_.take_requests();
  ASSERT_EQ(gpio_ctrl_init(), 0);
  // Relay off (the locker's lock), keypad light off, day registers, camera light off.
  EXPECT_EQ(gpio_.take_requests(),
            (std::vector<unsigned long>{0x40046706, 0x40046701, 0x40046703}));
  EXPECT_EQ(take_regs(), kDay);
  const std::pair<const char*, int> params[] = {
      {"sensor_thres_hi", 110},    {"sensor_thres_lo", 90},      {"motion_detect_enable", 1},
      {"motion_detect_thres", 20}, {"motion_detect_timeout", 15}};
  for (auto [name, value] : params) {
    int32_t v = -1;
    EXPECT_EQ(sensor_param_get(name, &v), 0) << name;
    EXPECT_EQ(v, value) << name;
  }
  EXPECT_EQ(sensor_param_set("a_name_of_twenty_nine_letters", 1), -1);
  EXPECT_EQ(sensor_param_set("motion_detect_thres", 30), 0);
  int32_t v = 0;
  EXPECT_EQ(sensor_param_get("motion_detect_thres", &v), 0);
  EXPECT_EQ(v, 30);
}

TEST_F(DayNightTest, NoReadingKeepsDayAndNightNeedsTwentyOneDarkReadingsInARow) {
  steps(500, 0xFF);  // the video service has not measured yet
  EXPECT_EQ(get_day_night(), 1);
  steps(20, 90);
  steps(1, 91);  // one bright reading starts the count again
  steps(20, 90);
  EXPECT_EQ(get_day_night(), 1);
  steps(1, 90);
  EXPECT_EQ(get_day_night(), 0);
  // Back to day: 51 readings at or above 110.
  steps(50, 110);
  steps(1, 109);
  steps(50, 200);
  EXPECT_EQ(get_day_night(), 0);
  steps(1, 200);
  EXPECT_EQ(get_day_night(), 1);
}

TEST_F(DayNightTest, NightModeSwitchesRegistersAndCameraLightOnlyOnChange) {
  set_night_mode(1);
  EXPECT_EQ(take_regs(), kNight);
  EXPECT_EQ(gpio_.camera(), 1);
  set_night_mode(1);
  EXPECT_TRUE(take_regs().empty());
  set_night_mode(0);
  EXPECT_EQ(take_regs(), kDay);
  EXPECT_EQ(gpio_.camera(), 0);
  // The screens' update latches night until set_night_mode(0).
  steps(21, 0);
  night_mode_update();
  EXPECT_EQ(take_regs(), kNight);
  steps(51, 255);
  night_mode_update();
  EXPECT_TRUE(take_regs().empty()) << "latched";
  set_night_mode(0);
  EXPECT_EQ(take_regs(), kDay);
  night_mode_update();
  EXPECT_TRUE(take_regs().empty()) << "day stays day";
}

// A request the video service refuses does not count as applied: the next ticks try again
// until the sensor has the registers, and the camera light follows only then.
TEST_F(DayNightTest, ARefusedSensorRequestIsTriedAgainOnTheNextTicks) {
  g_refuse = 2;
  set_night_mode(1);
  EXPECT_TRUE(take_regs().empty());
  EXPECT_EQ(gpio_.camera(), 0);
  steps(1, 0xFF);  // refused again
  EXPECT_TRUE(take_regs().empty());
  steps(1, 0xFF);
  EXPECT_EQ(take_regs(), kNight);
  EXPECT_EQ(gpio_.camera(), 1);
  steps(5, 0xFF);
  EXPECT_TRUE(take_regs().empty()) << "applied once";
  // The screens' update: a refused night is not latched as done either.
  set_night_mode(0);
  take_regs();
  steps(21, 0);
  g_refuse = 1;
  night_mode_update();
  EXPECT_TRUE(take_regs().empty());
  steps(1, 0);
  EXPECT_EQ(take_regs(), kNight);
  EXPECT_EQ(gpio_.camera(), 1);
}

TEST_F(DayNightTest, KeypadLightOnAtNightAndByDayFor150TicksAfterMotion) {
  keypad_light_update();
  EXPECT_EQ(gpio_.keypad(), 0);
  g_motion = 21;
  keypad_light_update();
  EXPECT_EQ(gpio_.keypad(), 1);
  g_motion = 20;  // at the threshold: no motion
  for (int i = 0; i < 149; ++i) keypad_light_update();
  EXPECT_EQ(gpio_.keypad(), 1);
  keypad_light_update();
  EXPECT_EQ(gpio_.keypad(), 0);
  // The idle screen's hold.
  keypad_light_hold(2);
  EXPECT_EQ(gpio_.keypad(), 1);
  for (int i = 0; i < 20; ++i) keypad_light_update();
  EXPECT_EQ(gpio_.keypad(), 0);
  // Night: on whatever the motion.
  steps(21, 0);
  keypad_light_update();
  EXPECT_EQ(gpio_.keypad(), 1);
  for (int i = 0; i < 300; ++i) keypad_light_update();
  EXPECT_EQ(gpio_.keypad(), 1);
  // Switched only on change.
  gpio_.take_requests();
  keypad_light_set(1);
  EXPECT_TRUE(gpio_.take_requests().empty());
}

TEST_F(DayNightTest, SensorConsoleWritesEachWellFormedPair) {
  struct Case {
    const char* line;
    int result;
    std::vector<std::pair<int, int>> regs;
  } cases[] = {
      {"116 50\n", 1, {{116, 50}}},
      {"0X74 0X3F\n", 1, {{0x74, 0x3F}}},
      {"0x74 5\n", 0, {}},   // lower-case prefix
      {"0X7g 5\n", 0, {}},   // not a digit
      {"256 1\n", 0, {}},    // not a byte
      {"12\n", -1, {}},      // the input ends inside the pair
  };
  for (const Case& c : cases) {
    FILE* in = fmemopen(const_cast<char*>(c.line), std::strlen(c.line), "r");
    log_set_dbg_switch(kDbgSwitchOn);
    testing::internal::CaptureStdout();
    EXPECT_EQ(thread_stdin_step(in), c.result) << c.line;
    const std::string out = testing::internal::GetCapturedStdout();
    log_set_dbg_switch(0);
    std::fclose(in);
    EXPECT_EQ(take_regs(), c.regs) << c.line;
    EXPECT_EQ(out, c.result == 0 ? "input error...\r\n" : "") << c.line;
  }
  // Several pairs in one input, read to its end.
  FILE* in = fmemopen(const_cast<char*>("1 2 0X10 0XFF"), 13, "r");
  EXPECT_EQ(thread_stdin_step(in), 1);
  EXPECT_EQ(thread_stdin_step(in), 1);
  EXPECT_EQ(thread_stdin_step(in), -1);
  std::fclose(in);
  EXPECT_EQ(take_regs(), (std::vector<std::pair<int, int>>{{1, 2}, {0x10, 0xFF}}));
}
