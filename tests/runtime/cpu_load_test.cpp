// CPU load sampler: two readings of the kernel's counters, five seconds apart.
#include "runtime/cpu_load.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// Without a test text the counters are the board's own (the simulated board's in the sim):
// what the sampler reads is what the board's figure file says, between two readings of it
// (the counters only grow).
TEST_F(CpuLoad, ReadsTheBoardsOwnCounters) {
  CPU_STAT_T before{}, after{};
  ASSERT_EQ(cpu_stat_read(&before), 0);
  char text[256];
  ASSERT_GT(board_proc_read("/proc/stat", text, sizeof text), 0);
  ASSERT_EQ(cpu_stat_read(&after), 0);
  unsigned user = 0, nice = 0, system = 0, idle = 0;
  ASSERT_EQ(std::sscanf(text, "cpu %u %u %u %u", &user, &nice, &system, &idle), 4) << text;
  const struct {
    unsigned first, board, second;
  } counters[] = {{before.user, user, after.user},
                  {before.nice, nice, after.nice},
                  {before.system, system, after.system},
                  {before.idle, idle, after.idle}};
  for (const auto& c : counters) {
    EXPECT_LE(c.first, c.board) << text;
    EXPECT_LE(c.board, c.second) << text;
  }
  EXPECT_EQ(cpu_stat_read(nullptr), -1);
}

}  // namespace
