// Hardware and MCU watchdog kicks, on the simulated watchdog and the frozen clock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "config_support.h"
#include "runtime/watchdog.h"

namespace {

std::atomic<int> g_mcu_feeds{0};
void mcu_feed() { ++g_mcu_feeds; }

class Watchdog : public ConfigSandbox {
 protected:
  void SetUp() override {
    ConfigSandbox::SetUp();
    g_mcu_feeds = 0;
    timeval t0{1451606400, 0};  // 2016-01-01 00:00:00
    board_sim_clock_freeze(&t0);
  }
  void TearDown() override {
    watchdog_close();
    watchdog_set_mcu_feed(nullptr);
    board_sim_clock_thaw();
    ConfigSandbox::TearDown();
  }
  // Keep-alives the simulated driver has counted since arm_watchdog_init of this test (the
  // simulated driver lives as long as the process).
  long kicks() const { return total_kicks() - base_; }
  void arm() {
    arm_watchdog_init();
    base_ = total_kicks();
  }
  long total_kicks() const {
    std::ifstream in(root_.sim("watchdog"));
    std::string word;
    long n = -1;
    in >> word >> n;
    return word == "kicks" ? n : -1;
  }
  long base_ = 0;
};

TEST_F(Watchdog, FeedKicksTheDriverAndTheMcuOnceStarted) {
  arm();
  EXPECT_EQ(kicks(), 0);
  watchdog_feed();
  EXPECT_EQ(kicks(), 1);
  EXPECT_EQ(g_mcu_feeds, 0) << "the MCU watchdog is not started yet";
  watchdog_set_mcu_feed(mcu_feed);
  watchdog_feed();
  EXPECT_EQ(kicks(), 2);
  EXPECT_EQ(g_mcu_feeds, 1);
}

TEST_F(Watchdog, FeedBeforeOpeningFeedsOnlyTheMcu) {
  watchdog_set_mcu_feed(mcu_feed);
  watchdog_feed();
  EXPECT_EQ(g_mcu_feeds, 1);
  EXPECT_FALSE(file_exists(root_.sim("watchdog"))) << "the driver was never opened";
}

TEST_F(Watchdog, TickKicksEveryFifthCallAndReportsLateKicks) {
  arm();
  watchdog_set_mcu_feed(mcu_feed);
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  // Normal spacing: five ticks of 100 ms.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      watchdog_tick();
      board_sim_clock_advance_ms(100);
    }
    EXPECT_EQ(kicks(), round) << "no kick before the fifth call";
    watchdog_tick();
    board_sim_clock_advance_ms(100);
    EXPECT_EQ(kicks(), round + 1);
  }
  EXPECT_EQ(g_mcu_feeds, 3);
  std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet.find(">wtd timeout"), std::string::npos) << quiet;

  // A stall: this round's kick comes 900 ms after the previous one.
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) watchdog_tick();
  board_sim_clock_advance_ms(800);  // 100 ms already passed since the last kick
  watchdog_tick();
  std::string late = testing::internal::GetCapturedStdout();
  EXPECT_NE(late.find(">wtd timeout: 900\r\n"), std::string::npos) << late;

  // 799 ms is not late; 800 is.
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) watchdog_tick();
  board_sim_clock_advance_ms(799);
  watchdog_tick();
  for (int i = 0; i < 4; ++i) watchdog_tick();
  board_sim_clock_advance_ms(800);
  watchdog_tick();
  std::string edge = testing::internal::GetCapturedStdout();
  EXPECT_EQ(edge.find(">wtd timeout: 799"), std::string::npos) << edge;
  EXPECT_NE(edge.find(">wtd timeout: 800\r\n"), std::string::npos) << edge;
}

TEST_F(Watchdog, SettingTheClockIsNoLateKick) {
  arm();
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) watchdog_tick();
  // Time synchronisation sets the clock an hour on, then the start-up default sets it back
  // years; the kicks themselves stay 500 ms apart.
  for (int64_t jump : {int64_t{3600}, int64_t{-9 * 365 * 86400}}) {
    for (int i = 0; i < 5; ++i) {
      board_sim_clock_advance_ms(100);
      if (i == 2) {
        timeval now;
        board_clock_get(&now);
        now.tv_sec += jump;
        board_clock_set(&now);
      }
      watchdog_tick();
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(">wtd timeout"), std::string::npos) << out;
  EXPECT_EQ(kicks(), 3);
}

TEST(TimeDiff, Milliseconds) {
  timeval a{10, 900000}, b{11, 100000};
  EXPECT_EQ(time_diff_ms(&a, &b), 200);
  EXPECT_EQ(time_diff_ms(&b, &a), -200);
  timeval c{10, 0}, d{10, 999};
  EXPECT_EQ(time_diff_ms(&c, &d), 0);
}

}  // namespace
