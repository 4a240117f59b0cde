// CPU load sampler: two readings of the kernel's counters, five seconds apart.
#include "runtime/cpu_load.h"

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"

namespace {

std::string g_second;       // what "/proc/stat" says after the pause
unsigned g_paused = 0;      // the seconds the sampler paused

void switch_reading(unsigned seconds) {
  g_paused = seconds;
  board_sim_proc_set("/proc/stat", g_second.empty() ? nullptr : g_second.c_str());
}

class CpuLoad : public ::testing::Test {
 protected:
  void SetUp() override { cpu_load_set_sleep(switch_reading); }
  void TearDown() override {
    cpu_load_set_sleep(nullptr);
    board_sim_proc_set("/proc/stat", nullptr);
  }
};

TEST_F(CpuLoad, BusyShareInHundredthsOfAPercent) {
  struct Case {
    const char* first;
    const char* second;
    int load;
  } cases[] = {
      {"cpu  100 0 100 800 5 0 0\ncpu0 1 2 3 4\n", "cpu  200 50 150 1000 9 0 0\n", 5000},
      {"cpu 0 0 0 0\n", "cpu 1 0 0 2\n", 3333},
      {"cpu 10 0 0 10\n", "cpu 10 0 0 10\n", 0},                        // no time passed
      {"cpu 4294967290 0 0 0\n", "cpu 4 0 0 10\n", 5000},               // a counter wrapped
      {"cpu 1 2 3\n", "cpu 1 2 3 4\n", -1},                             // too few counters
      {"cpu 1 2 3 4\n", "cpu\n", -1},                                   // cut at the second read
  };
  for (const Case& c : cases) {
    board_sim_proc_set("/proc/stat", c.first);
    g_second = c.second;
    g_paused = 0;
    EXPECT_EQ(cpu_load_sample(), c.load) << c.first << " -> " << c.second;
    if (c.load >= 0) {
      EXPECT_EQ(g_paused, kCpuLoadSampleSeconds);
    }
  }
}

TEST_F(CpuLoad, ReadsTheKernelsOwnCounters) {
  CPU_STAT_T s{};
  ASSERT_EQ(cpu_stat_read(&s), 0);
  EXPECT_GT(static_cast<unsigned long long>(s.user) + s.system + s.idle, 0u);
  EXPECT_EQ(cpu_stat_read(nullptr), -1);
}

}  // namespace
