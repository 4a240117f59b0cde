// The launcher's log-file writer: the time-stamped line and the rotation at 512001 bytes.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board/board.h"
#include "launcher/launcher.h"
#include "support/scoped_zone.h"
#include "support/test_root.h"

namespace {

// Reads the whole file as bytes; a file that is absent reads as empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LauncherLog : public ::testing::Test {
 protected:
  // The frozen clock gives every line the same stamp, 24 bytes with its trailing space, and each
  // test writes into its own working folder; TearDown undoes both.
  void SetUp() override {
    struct timeval tv{1451606405, 120000};  // 2016-01-01 00:00:05.120
    board_sim_clock_freeze(&tv);
    dir_ = root_.working();
    launcher_log_set_dir(dir_.c_str());
  }
  void TearDown() override {
    launcher_log_set_dir(nullptr);
    board_sim_clock_thaw();
  }
  ScopedZone zone_{"UTC"};  // the stamps below are UTC
  TestRoot root_;
  std::string dir_;
};

TEST_F(LauncherLog, TimeStampedLineOnTheConsoleAndInTheFile) {
  testing::internal::CaptureStdout();
  launcher_log("Vorn has finished: PID = %d.\r\n", 42);
  launcher_log("%s", "");  // an empty message is still a stamped line
  const char* empty = "";
  launcher_log(empty);    // an empty format writes nothing
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string want =
      "2016-01-01 00:00:05.120 Vorn has finished: PID = 42.\r\n2016-01-01 00:00:05.120 ";
  EXPECT_EQ(out, want);
  EXPECT_EQ(read_file(dir_ + "/launcher_log_1.log"), want);
}

// A stale second file is planted to show that rotation replaces it: 501 lines of 1024 bytes make
// 513024, so nothing of "old" survives.
TEST_F(LauncherLog, RotatesAtTheThresholdAndReplacesTheOldSecondFile) {
  std::ofstream(dir_ + "/launcher_log_2.log") << "old";
  const std::string chunk(999, 'x');
  testing::internal::CaptureStdout();
  // 24 stamp bytes + 999 + "\n" = 1024 per line; the 501st line passes 512001 bytes.
  for (int i = 0; i < 500; ++i) launcher_log("%s\n", chunk.c_str());
  // 500 lines stop at exactly 512000 bytes, one byte short of the threshold, so no rotation has
  // happened yet.
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/launcher_log_1.log"), 512000u);
  launcher_log("%s\n", chunk.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/launcher_log_1.log"));
  // The line that crossed the threshold was written first and moved with the file, which then
  // became the second file.
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/launcher_log_2.log"), 513024u);
  // After rotation the first file starts again from empty.
  launcher_log("next\n");
  EXPECT_EQ(read_file(dir_ + "/launcher_log_1.log"), "2016-01-01 00:00:05.120 next\n");
}

TEST_F(LauncherLog, UnwritableFolderKeepsTheConsoleLine) {
  // With a folder that does not exist the file write fails, but the console line still appears.
  launcher_log_set_dir((dir_ + "/no/such").c_str());
  testing::internal::CaptureStdout();
  launcher_log("still shown\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2016-01-01 00:00:05.120 still shown\n");
}

}  // namespace
