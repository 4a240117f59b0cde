// Console and log-file output: switches, line format, rotation, cuts and dumps.
#include "runtime/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_zone.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

// Binary read; an absent file reads as an empty string, which the switch test relies on when no
// log line was written.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The switches, the log directory and the clock are process-wide, so SetUp and TearDown both reset
// them and no test sees another's settings.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2016-01-01 00:00:05.120 UTC
    struct timeval tv {1451606405, 120456};
    board_sim_clock_freeze(&tv);
    // An empty directory sends syslog_1.log into root_.working(), where syslog1() reads it.
    log_set_dir("");
    log_set_dbg_switch(0);
    log_set_log_switch(0);
  }
  void TearDown() override {
    log_set_dbg_switch(0);
    log_set_log_switch(0);
    log_set_dir("");
    board_sim_clock_thaw();
  }
  std::string syslog1() { return read_file(root_.working() + "/syslog_1.log"); }
  // With the zone set to UTC0 for the test's life, the local-time stamps equal the UTC instant
  // frozen in SetUp.
  ScopedZone zone_{"UTC0"};  // the stamps below are UTC
  TestRoot root_;
};

// The prefix is 24 bytes, a length the rotation test uses to hit the threshold exactly.
constexpr char kPrefix[] = "2016-01-01 00:00:05.120 ";

}  // namespace

TEST_F(LogTest, SwitchWordsGateBothChannels) {
  struct Case {
    uint32_t dbg, log;
    bool debug_out, log_out;
  } cases[] = {{0, 0, false, false},
               {56152, 4184, false, false},
               {56153, 0, true, false},
               {0, 4185, false, true},
               {56153, 4185, true, true}};
  // Each row sets both switch words. The second row's nonzero words leave both channels silent, so
  // only the values in the later rows open a channel. Debug text goes only to the console; syslog
  // text goes to the console and the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dbg=" << c.dbg << " log=" << c.log);
    // The file is removed so each row's file check sees only that row's line.
    fs::remove(root_.working() + "/syslog_1.log");
    log_set_dbg_switch(c.dbg);
    log_set_log_switch(c.log);
    testing::internal::CaptureStdout();
    debug_printf("dbg %d\r\n", 1);
    syslog_printf("log %d\r\n", 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("dbg 1\r\n") != std::string::npos, c.debug_out);
    EXPECT_EQ(out.find("log 2\r\n") != std::string::npos, c.log_out);
    // With the log switch on, the file holds exactly one stamped line; otherwise it is absent and
    // reads as "".
    EXPECT_EQ(syslog1() == std::string(kPrefix) + "log 2\r\n", c.log_out) << syslog1();
  }
}

TEST_F(LogTest, LineFormatOnConsoleAndFile) {
  log_set_log_switch(kLogSwitchOn);
  testing::internal::CaptureStdout();
  syslog_printf(">local config init OK\r\n");
  syslog_printf("value=%d name=%s\r\n", 42, "eth0");
  std::string out = testing::internal::GetCapturedStdout();
  std::string want = std::string(kPrefix) + ">local config init OK\r\n" + kPrefix +
                     "value=42 name=eth0\r\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(syslog1(), want);
}

TEST_F(LogTest, EmptyAndNullFormatsPrintNothing) {
  log_set_log_switch(kLogSwitchOn);
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  // A format string that is itself empty prints nothing, not even the stamp, while a real format
  // yielding nothing gets the stamp alone. One prefix is therefore the whole output.
  syslog_printf("%s", "");  // formats to nothing but is a real format: stamped
  const char* empty = "";
  syslog_printf(empty, 0);
  debug_printf(empty, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(kPrefix));
  EXPECT_EQ(syslog1(), std::string(kPrefix));
}

TEST_F(LogTest, LongMessagesAreCutTo2047Characters) {
  log_set_log_switch(kLogSwitchOn);
  log_set_dbg_switch(kDbgSwitchOn);
  std::string big(3000, 'x');
  testing::internal::CaptureStdout();
  debug_printf("%s", big.c_str());
  std::string dbg = testing::internal::GetCapturedStdout();
  // Debug output carries no stamp; both channels cut the text at 2047 characters.
  EXPECT_EQ(dbg, std::string(2047, 'x'));
  testing::internal::CaptureStdout();
  syslog_printf("%s", big.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(syslog1(), std::string(kPrefix) + std::string(2047, 'x'));
}

TEST_F(LogTest, RotatesAtTheThreshold) {
  log_set_log_switch(kLogSwitchOn);
  const std::string path1 = root_.working() + "/syslog_1.log";
  const std::string path2 = root_.working() + "/syslog_2.log";
  const size_t prefix = strlen(kPrefix);
  // Fill to exactly 512000 bytes: no rotation.
  {
    std::ofstream f(path1, std::ios::binary);
    // 512000 - 24 - 3 bytes of padding plus the 24-byte stamp and "b\r\n" make exactly 512000,
    // which is not yet over the threshold.
    f << std::string(512000 - prefix - 3, 'a');
  }
  testing::internal::CaptureStdout();
  syslog_printf("b\r\n");
  ASSERT_EQ(fs::file_size(path1), 512000u);
  EXPECT_FALSE(fs::exists(path2));
  // One more byte brings it to 512001: rotated.
  syslog_printf("c");
  EXPECT_FALSE(fs::exists(path1));
  ASSERT_TRUE(fs::exists(path2));
  // Adding the stamp and "c" gives 512000 + 24 + 1 = 512001 + prefix bytes. Rotation happens after
  // the write, so the line that crossed the threshold goes into syslog_2.log.
  EXPECT_EQ(fs::file_size(path2), 512001u + prefix);
  // The next line starts a fresh file; the next rotation replaces the old syslog_2.log.
  syslog_printf("d\r\n");
  EXPECT_EQ(syslog1(), std::string(kPrefix) + "d\r\n");
  {
    std::ofstream f(path1, std::ios::binary | std::ios::app);
    // 600000 extra bytes put the file far over the threshold, so the next line rotates again and
    // replaces the earlier syslog_2.log.
    f << std::string(600000, 'z');
  }
  syslog_printf("e\r\n");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(path1));
  // The new syslog_2.log must begin with the "d" line, showing the old contents were replaced
  // rather than appended to.
  EXPECT_EQ(read_file(path2).substr(0, prefix + 3), std::string(kPrefix) + "d\r\n");
}

TEST_F(LogTest, RotationReplacesASyslog2ThatRenameCannotOverwrite) {
  log_set_log_switch(kLogSwitchOn);
  const std::string path1 = root_.working() + "/syslog_1.log";
  const std::string path2 = root_.working() + "/syslog_2.log";
  // A directory in the way makes the first rename fail; it is removed and renamed again.
  fs::create_directory(path2);
  {
    // 512100 bytes is already over the threshold, so the next line forces a rotation into the
    // directory's path.
    std::ofstream f(path1, std::ios::binary);
    f << std::string(512100, 'a');
  }
  testing::internal::CaptureStdout();
  syslog_printf("x\r\n");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(path1));
  EXPECT_TRUE(fs::is_regular_file(path2));
}

TEST_F(LogTest, ConsoleStillGetsTheLineWhenTheFileCannotBeWritten) {
  log_set_log_switch(kLogSwitchOn);
  // A directory that does not exist makes the file write fail. The console line must still come
  // out unchanged.
  log_set_dir((root_.root() + "/no/such/dir").c_str());
  testing::internal::CaptureStdout();
  syslog_printf("still here\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kPrefix) + "still here\r\n");
}

TEST_F(LogTest, BannerIsDroppedWhileSwitchIsOffAndWrittenWhenOn) {
  testing::internal::CaptureStdout();
  // With the log switch off, log_init still returns 0 but writes nothing anywhere.
  EXPECT_EQ(log_init(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(root_.working() + "/syslog_1.log"));
  log_set_log_switch(kLogSwitchOn);
  testing::internal::CaptureStdout();
  log_init();
  testing::internal::GetCapturedStdout();
  std::string file = syslog1();
  // rfind at position 0 acts as a starts-with test: the banner opens with one stamp followed by
  // three CR-LF pairs.
  EXPECT_EQ(file.rfind(std::string(kPrefix) + "\r\n\r\n\r\n", 0), 0u);
  EXPECT_NE(file.find("----- system compiled:"), std::string::npos);
  EXPECT_NE(file.find(std::string(kPrefix) + ">logging system up and running...\r\n"),
            std::string::npos);
}

TEST_F(LogTest, ColoursAndDumps) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  testing::internal::CaptureStdout();
  // Dumps are gated by the debug switch, which is still off here.
  dump_hex_color("off:", bytes, 0, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  console_color(3, 1);
  console_color(0, 1);
  console_color(5, 0);
  // The first call emits a colour sequence, while both other calls emit only the reset sequence.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[1;40;32m\033[0m\033[0m");

  testing::internal::CaptureStdout();
  dump_hex_color("rx:", bytes, 0, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\033[1;40;31mrx:0x0 0xf 0xa5 0xff \n\033[0m");
  testing::internal::CaptureStdout();
  dump_hex("dec:", bytes, 1, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "dec:0 15 165 255 \n");
}

TEST_F(LogTest, DumpLabelIsDataNotAFormat) {
  log_set_dbg_switch(kDbgSwitchOn);
  const uint8_t b = 7;
  testing::internal::CaptureStdout();
  // A label full of conversion specifiers must come out literally, showing that the label is
  // printed as data rather than used as the format.
  dump_hex("%s%s%n%x:", &b, 0, 1);
  dump_hex_color("%d%%:", &b, 1, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("%s%s%n%x:0x7 \n"), std::string::npos);
  EXPECT_NE(out.find("%d%%:7 \n"), std::string::npos);
}

TEST_F(LogTest, StdoutDumpPrintsBytesWithTheSwitchOff) {
  const uint8_t bytes[] = {1, 2};
  testing::internal::CaptureStdout();
  // This dump prints even with the debug switch off, and it leaves out the label.
  dump_hex_stdout("lbl", bytes, 0, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0x1 0x2 \n");
}

TEST_F(LogTest, TimestampUsesTheStationClock) {
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  print_timestamp("decode");
  // The frozen clock's seconds, milliseconds and, in parentheses, microseconds appear in one
  // coloured line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\033[1;40;36m>decode\t: t=1451606405.120(456)\r\n\033[0m");
}
