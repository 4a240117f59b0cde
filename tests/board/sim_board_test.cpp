#include <fcntl.h>
#include <linux/fb.h>
#include <linux/watchdog.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_fb.h"
#include "board/sim_reboot.h"
#include "support/test_root.h"

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(SimBoard, PathsMapUnderTheSandboxRoot) {
  TestRoot r;
  EXPECT_EQ(board_path("/mnt/nand1-2/update/update_ok"), r.root() + "/mnt/nand1-2/update/update_ok");
  EXPECT_EQ(board_path("./config.ini"), "./config.ini");
  EXPECT_EQ(board_sim_path("fb0"), r.root() + "/sim/fb0");
}

// The root may be set while other threads map paths (tests set one per test while threads of
// the station run): every mapping sees one root or the other, whole.
TEST(SimBoard, RootSetWhileAnotherThreadMapsPaths) {
  TestRoot r;
  // Longer than a short string's inline room, so that each set gives the text new storage.
  const std::string a = r.root() + "/first-sandbox-root-of-this-test";
  const std::string b = r.root() + "/second-sandbox-root-of-this-test";
  board_set_root(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread mapper([&] {
    while (!stop.load()) {
      std::string p = board_path("/mnt/nand1-2/working/Vorn");
      if (p != a + "/mnt/nand1-2/working/Vorn" && p != b + "/mnt/nand1-2/working/Vorn") ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) board_set_root(i % 2 ? a : b);
  stop = true;
  mapper.join();
  board_set_root(r.root());
  EXPECT_EQ(torn.load(), 0);
}

TEST(SimBoard, FramebufferIsA480x272Rgb565PanelVisibleFromOutside) {
  TestRoot r;
  int fd = board_open("/dev/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  fb_var_screeninfo var{};
  ASSERT_EQ(board_ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
  EXPECT_EQ(var.xres, 480u);
  EXPECT_EQ(var.yres, 272u);
  EXPECT_EQ(var.bits_per_pixel, 16u);
  EXPECT_EQ(var.red.offset, 11u);
  EXPECT_EQ(var.green.length, 6u);
  auto* px = static_cast<uint16_t*>(
      board_mmap(nullptr, kSimFbBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(px, MAP_FAILED);
  px[0] = 0xF800;
  px[480 * 272 - 1] = 0x001F;
  msync(px, kSimFbBytes, MS_SYNC);
  std::string bytes = slurp(r.sim("fb0"));
  ASSERT_EQ(bytes.size(), size_t(kSimFbBytes));
  EXPECT_EQ(uint8_t(bytes[0]), 0x00);
  EXPECT_EQ(uint8_t(bytes[1]), 0xF8);
  EXPECT_EQ(uint8_t(bytes[kSimFbBytes - 2]), 0x1F);
  // An unknown request is refused as the LCD driver would.
  EXPECT_EQ(board_ioctl(fd, 0x12345678, nullptr), -1);
  board_munmap(px, kSimFbBytes);
  EXPECT_EQ(board_close(fd), 0);
}

TEST(SimBoard, WatchdogCountsKeepAlives) {
  TestRoot r;
  int fd = board_open("/dev/watchdog", O_WRONLY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(board_ioctl(fd, WDIOC_KEEPALIVE, nullptr), 0);
  ASSERT_EQ(board_write(fd, "k", 1), 1);
  std::string state = slurp(r.sim("watchdog"));
  EXPECT_NE(state.find("kicks 4\n"), std::string::npos) << state;
  EXPECT_NE(state.find("missed 0\n"), std::string::npos) << state;
  board_close(fd);
}

TEST(SimBoard, MissingDeviceIsENOENT) {
  TestRoot r;
  errno = 0;
  EXPECT_EQ(board_open("/dev/no_such_device", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SimBoard, ClockIsAnOffsetThatSurvivesARestart) {
  TestRoot r;
  timeval before;
  gettimeofday(&before, nullptr);
  timeval set{1451606400, 0};  // 2016-01-01 00:00:00 UTC
  ASSERT_EQ(board_clock_set(&set), 0);
  EXPECT_NEAR(double(board_time()), 1451606400.0, 2.0);
  // The PC's own clock is untouched.
  timeval after;
  gettimeofday(&after, nullptr);
  EXPECT_GE(after.tv_sec, before.tv_sec);
  std::string offset = slurp(r.sim("clock"));
  EXPECT_FALSE(offset.empty());
  EXPECT_NE(slurp(r.sim("events.log")).find("clock-set 1451606400"), std::string::npos);
  // Put the offset back for the other tests of this process.
  ASSERT_EQ(board_clock_set(&after), 0);
}

TEST(SimBoard, FrozenClockMovesOnlyWhenAdvanced) {
  TestRoot r;
  timeval t{1700000000, 500000};
  board_sim_clock_freeze(&t);
  EXPECT_EQ(board_time(), 1700000000);
  board_sim_clock_advance_ms(600);
  timeval now;
  board_clock_get(&now);
  EXPECT_EQ(now.tv_sec, 1700000001);
  EXPECT_EQ(now.tv_usec, 100000);
  board_sim_clock_thaw();
}

TEST(SimBoard, BoardOperationsAreRecordedNotRun) {
  TestRoot r;
  EXPECT_EQ(board_remount_rw("/mnt/nand1-2/"), 0);
  EXPECT_EQ(board_drop_caches(), 0);
  std::string ev = slurp(r.sim("events.log"));
  EXPECT_NE(ev.find("remount-rw /mnt/nand1-2/"), std::string::npos);
  EXPECT_NE(ev.find("drop-caches"), std::string::npos);
}

TEST(SimBoardDeathTest, RebootIsRecordedAndEndsOnlyTheProgram) {
  TestRoot r;
  EXPECT_EXIT(
      {
        board_sim_reboot_fails_program(false);
        board_reboot("fs error");
      },
      testing::ExitedWithCode(0), "");
  EXPECT_NE(slurp(r.sim("events.log")).find("reboot fs error"), std::string::npos);
}

// An interruptible read of a plain descriptor (as the real board's devices are): the
// interrupt ends the read that waits, and one that finds no read waiting ends the next read
// at once; data that is there is read as usual.
TEST(SimBoard, AnInterruptEndsTheWaitingOrTheNextRead) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  char c = 0;
  std::atomic<int> result{1}, error{0};
  std::thread reader([&] {
    const ssize_t n = board_read_interruptible(p[0], &c, 1);
    error = errno;
    result = static_cast<int>(n);
  });
  // The read waits (nothing was written); interrupted until it has ended.
  while (result.load() == 1) {
    board_read_interrupt(p[0]);
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(error.load(), EINTR);
  // Closing forgets an interrupt the loop may have left; the next pipe starts clean.
  board_close(p[0]);
  board_close(p[1]);
  ASSERT_EQ(pipe(p), 0);
  board_read_interrupt(p[0]);
  errno = 0;
  EXPECT_EQ(board_read_interruptible(p[0], &c, 1), -1);
  EXPECT_EQ(errno, EINTR);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(board_read_interruptible(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  board_close(p[0]);
  board_close(p[1]);
}

// In a test program a reboot the test did not ask for ends it as a failure, never with the
// station's status 0 that would pass a test whose checks never ran.
TEST(SimBoardDeathTest, RebootTheTestDidNotExpectAbortsTheProgram) {
  TestRoot r;
  EXPECT_DEATH(board_reboot("early"), "simulated reboot \\(early\\) in a test");
  EXPECT_NE(slurp(r.sim("events.log")).find("reboot early"), std::string::npos);
}

// The kernel figures of the simulated board are its own, whatever PC runs the test: the
// board's memory, this program's tasks as its processes, its time since start, its kernel's
// version line, the sandbox's path taken off the program's.
TEST(SimBoard, KernelFiguresAreTheBoardsOwn) {
  TestRoot r;
  BOARD_SYSINFO_T before{};
  ASSERT_EQ(board_sysinfo(&before), 0);
  EXPECT_LT(before.totalram, 64ul << 20) << "the board's 64 MB, less the kernel's own";
  EXPECT_LE(before.freeram, before.totalram);
  EXPECT_LE(before.bufferram, before.totalram);
  EXPECT_GE(before.uptime, 0);
  EXPECT_EQ(before.procs, board_sim_tasks());
  // Three more tasks of this program are three more processes of the board.
  std::atomic<bool> go{false};
  std::atomic<int> up{0};
  std::vector<std::thread> extra;
  for (int i = 0; i < 3; ++i)
    extra.emplace_back([&] {
      ++up;
      while (!go.load()) std::this_thread::yield();
    });
  while (up.load() < 3) std::this_thread::yield();
  BOARD_SYSINFO_T during{};
  ASSERT_EQ(board_sysinfo(&during), 0);
  go = true;
  for (auto& t : extra) t.join();
  EXPECT_EQ(during.procs, before.procs + 3);

  char text[512];
  ASSERT_GT(board_proc_read("/proc/version", text, sizeof text), 0);
  const std::string version = text;
  EXPECT_EQ(version.rfind("Linux version ", 0), 0u) << version;
  const size_t hash = version.find('#');
  ASSERT_NE(hash, std::string::npos) << version;
  EXPECT_NE(version.find(" PREEMPT ", hash), std::string::npos) << version;
  ASSERT_GT(board_proc_read("/proc/stat", text, sizeof text), 0);
  unsigned long long user = 0, nice = 1, system = 0, idle = 0;
  EXPECT_EQ(std::sscanf(text, "cpu %llu %llu %llu %llu", &user, &nice, &system, &idle), 4) << text;
  EXPECT_EQ(nice, 0u);
  errno = 0;
  EXPECT_EQ(board_proc_read("/proc/meminfo", text, sizeof text), -1);
  EXPECT_EQ(errno, ENOENT);

  // The program's path as the board names it: the sandbox's root taken off.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(board_program_path(), exe.string()) << "outside the sandbox: as it is";
  board_set_root(exe.parent_path().parent_path().string());
  EXPECT_EQ(board_program_path(), "/" + exe.parent_path().filename().string() + "/" + exe.filename().string());
  board_set_root(r.root());
}
