// The station's clock on the simulated board, the start-up window, the kernel version and the
// uptime block.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "board/board.h"
#include "board/tick.h"
#include "config_support.h"
#include "runtime/mem.h"
#include "runtime/systime.h"
#include "runtime/timer.h"
#include "runtime/uptime.h"
#include "support/scoped_zone.h"

namespace {

time_t utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

class Clock : public ConfigSandbox {
 protected:
  void SetUp() override {
    ConfigSandbox::SetUp();
    timeval t0{utc(2020, 1, 1, 0, 0, 0), 0};
    board_sim_clock_freeze(&t0);
  }
  void TearDown() override {
    board_sim_clock_thaw();
    ConfigSandbox::TearDown();
  }
  ScopedZone zone_{"UTC"};  // the clock's fields are read in UTC
};

TEST_F(Clock, SetAndReadGoThroughTheBoardClock) {
  ASSERT_EQ(systime_set(2024, 3, 20, 10, 30, 15), 0);
  EXPECT_EQ(board_time(), utc(2024, 3, 20, 10, 30, 15));
  EXPECT_NE(events().find("clock-set"), std::string::npos);
  SYSTIME_T t = systime_read();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 20);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.second, 15);
  EXPECT_EQ(t.weekday, 3);
  EXPECT_EQ(systime_last().minute, 30);
  timeval tv{};
  get_time_now(&tv);
  EXPECT_EQ(tv.tv_sec, utc(2024, 3, 20, 10, 30, 15));
}

TEST_F(Clock, ImpossibleDateIsRefusedAfterThreeAttempts) {
  log_set_log_switch(kLogSwitchOn);
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  EXPECT_EQ(systime_set(2023, 2, 30, 0, 0, 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(board_time(), utc(2020, 1, 1, 0, 0, 0)) << "clock unchanged";
  EXPECT_NE(out.find("local time error...1\r\n try again..\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("local time error...2\r\n try again..\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("local time succss"), std::string::npos);
  EXPECT_EQ(count_of(out, "Local   time   is   "), 2);
}

TEST_F(Clock, DisplayDateIsPersianForPersianLanguage) {
  ASSERT_EQ(systime_set(2024, 3, 20, 8, 0, 0), 0);
  LocalCfg.Language = 8;
  SYSTIME_T p = systime_read_for_display();
  EXPECT_EQ(p.year, 1403);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 8);
  EXPECT_EQ(systime_display_last().year, 1403);
  LocalCfg.Language = 0;
  SYSTIME_T g = systime_read_for_display();
  EXPECT_EQ(g.year, 2024);
  EXPECT_EQ(g.month, 3);
  EXPECT_EQ(g.day, 20);
}

TEST_F(Clock, DefaultTimeOpensTheStartUpWindowFor300Ticks) {
  ASSERT_EQ(mem_list_init(), 0);
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  set_default_time();
  EXPECT_EQ(board_time(), utc(2016, 1, 1, 0, 0, 0));
  EXPECT_EQ(Local.startup_window_flag.load(), 1);
  for (int i = 0; i < 299; ++i) {
    tick_step(1);
    timer_run_pending();
  }
  EXPECT_EQ(Local.startup_window_flag.load(), 1) << "still open after 299 ticks";
  tick_step(1);
  timer_run_pending();
  EXPECT_EQ(Local.startup_window_flag.load(), 0) << "closed at tick 300";
  Timer_Shutdown();
}

TEST_F(Clock, WithoutAFreeTimerTheStartUpWindowStaysClosed) {
  ASSERT_EQ(mem_list_init(), 0);
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  while (Create_Timer(10, clear_boot_window_flag, 0) >= 0) {
  }
  Local.startup_window_flag = 0;
  set_default_time();
  EXPECT_EQ(board_time(), utc(2016, 1, 1, 0, 0, 0)) << "the clock is still set";
  EXPECT_EQ(Local.startup_window_flag.load(), 0) << "no timer could close it again";
  Timer_Shutdown();
}

// The version screens show what follows 16 characters after the line's first "#": on the
// board's kernel ("#312 PREEMPT Wed ...") its build date; a PC's line would give a stub of
// its flags. A line without that much after the "#" leaves the text as it was.
TEST(KernelVersion, TextSixteenCharactersAfterTheHash) {
  const struct {
    const char* line;
    int rc;
    const char* text;
  } cases[] = {
      {"Linux version 2.6.35.4 (root@host) (gcc version 4.2.1) #312 PREEMPT Wed Jun 10 17:05:09 CST 2020\n",
       0, " Jun 10 17:05:09 CST 2020"},
      {"Linux version 6.1.0 (b@h) (gcc 12) #1 SMP PREEMPT_DYNAMIC @0\n", 0, "YNAMIC @0"},
      {"first line without a mark\nLinux version 3 #1 PREEMPT Mon Jan 1 00:00:00 UTC 2001\r\n", 0,
       "an 1 00:00:00 UTC 2001"},
      {"Linux version 2.6.35.4 (root@host) #312 PREEMPT Wed\n", -1, "unchanged"},
      {"Linux version 2.6.35.4 (root@host)\n", -1, "unchanged"},
      {"", -1, "unchanged"},
  };
  for (const auto& c : cases) {
    board_sim_proc_set("/proc/version", c.line);
    char out[128] = "unchanged";
    EXPECT_EQ(get_kernel_version(out, sizeof out), c.rc) << c.line;
    EXPECT_STREQ(out, c.text) << c.line;
  }
  board_sim_proc_set("/proc/version", cases[0].line);
  char small[5] = "";
  ASSERT_EQ(get_kernel_version(small, sizeof small), 0);
  EXPECT_STREQ(small, " Jun");
  board_sim_proc_set("/proc/version", nullptr);
}

// Without a test text the simulated board answers with its own kernel's line: the screens
// show its build date, never a PC's.
TEST(KernelVersion, SimulatedBoardShowsItsBuildDate) {
  char out[128] = "";
  ASSERT_EQ(get_kernel_version(out, sizeof out), 0);
  EXPECT_STREQ(out, " Jun 10 17:05:09 CST 2020");
}

TEST(Uptime, SplitsSecondsIntoTheBlock) {
  UPTIME_SHM_T b{7, 0, 0, 0, 0};
  Uptime_Fill(&b, 86400 + 3600 + 60 + 1);
  EXPECT_EQ(b.days, 1u);
  EXPECT_EQ(b.hours, 1u);
  EXPECT_EQ(b.minutes, 1u);
  EXPECT_EQ(b.seconds, 1u);
  EXPECT_EQ(b.flag, 7u) << "the flag is the server's to set";
  Uptime_Fill(&b, 86399);
  EXPECT_EQ(b.days, 0u);
  EXPECT_EQ(b.hours, 23u);
  EXPECT_EQ(b.minutes, 59u);
  EXPECT_EQ(b.seconds, 59u);
}

void exit_handler_ran() { std::_Exit(99); }

TEST(Uptime, ABlockThatCannotBeHadEndsTheProgramAtOnce) {
  // Another program holds key 1234 with a block too small for ours: shmget refuses it.
  int other = shmget(kUptimeShmKey, 4, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(other, 0);
  // exit() would run the handler (and the destructors under the threads that still run).
  EXPECT_EXIT(
      {
        std::atexit(exit_handler_ran);
        Uptime_Shm_Attach();
      },
      ::testing::ExitedWithCode(1), "shmget failed");
  shmctl(other, IPC_RMID, nullptr);
}

TEST(Uptime, RefreshesWhenTheReaderAsks) {
  UPTIME_SHM_T* block = Uptime_Shm_Attach();
  ASSERT_NE(block, nullptr);
  // The web server's side: its own attachment of key 1234, 20 bytes.
  int id = shmget(kUptimeShmKey, 20, 0);
  ASSERT_GE(id, 0);
  auto* reader = static_cast<volatile uint32_t*>(shmat(id, nullptr, 0));
  ASSERT_NE(reader, reinterpret_cast<volatile uint32_t*>(-1));

  reader[0] = 0;  // ask
  EXPECT_EQ(Uptime_Shm_Step(block), 1);
  EXPECT_EQ(reader[0], 1u);
  BOARD_SYSINFO_T info{};
  ASSERT_EQ(board_sysinfo(&info), 0);
  long shown = reader[1] * 86400L + reader[2] * 3600L + reader[3] * 60L + reader[4];
  EXPECT_LE(shown, info.uptime);
  EXPECT_GE(shown, info.uptime - 5);
  EXPECT_LT(reader[2], 24u);
  EXPECT_LT(reader[3], 60u);
  EXPECT_LT(reader[4], 60u);
  EXPECT_EQ(Uptime_Shm_Step(block), 0) << "up to date: nothing to do";
  reader[0] = 2;  // any value other than 1 asks again
  EXPECT_EQ(Uptime_Shm_Step(block), 1);
  EXPECT_EQ(reader[0], 1u);

  shmdt(const_cast<uint32_t*>(reader));
  shmdt(block);
  shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
