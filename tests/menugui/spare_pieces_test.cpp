// Pieces that no key of the station reaches: the service screen's network keys (done through
// the simulated board, which records them), its processor-load probe, copy and prints, the
// quiet ias registration, the phrase-row query, the JPEG screenshot, the settings menu's name
// conversions and call-event post, and the production test's "#".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "board/board.h"
#include "gui/lcd.h"
#include "gui/text_db.h"
#include "menugui/system_status_spare.h"
#include "menugui/test_xml_names.h"
#include "net/prodtest.h"
#include "runtime/console.h"
#include "runtime/cpu_load.h"
#include "runtime/ias.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/win_msg.h"
#include "support/test_root.h"

namespace {

// Reads the whole file as bytes; a missing file gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts every occurrence, overlapping ones included, because the next search starts one byte
// after the last find: "aa" occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SparePieces : public ::testing::Test {
 protected:
  // The program file the file-system check looks for before a database opens.
  void SetUp() override { std::ofstream(root_.working() + "/Vorn").put('\0'); }
  // Resets the debug switch so that prints enabled by one test do not reach the next.
  void TearDown() override {
    log_set_dbg_switch(0);
  }
  TestRoot root_;
};

TEST_F(SparePieces, NetworkKeysGoThroughTheBoardAndIntoTheServiceLog) {
  // '7' runs twice and '8' once, which accounts for the two "up" and the one "down" event below;
  // '9' succeeds and '5' is no network key.
  EXPECT_EQ(system_status_spare_key('7'), system_status_spare_key('7'));
  system_status_spare_key('8');
  ASSERT_EQ(system_status_spare_key('9'), 0);
  EXPECT_EQ(system_status_spare_key('5'), -1) << "not one of the network keys";

  const std::string events = slurp(root_.sim("events.log"));
  EXPECT_EQ(count_of(events, "net eth0 up"), 2u);
  EXPECT_EQ(count_of(events, "net eth0 down"), 1u);
  for (const char* r : {"ifconfig -a", "ethtool eth0", "/proc/net/netstat", "/proc/net/sockstat",
                        "/proc/net/softnet_stat", "/proc/net/tcp", "/proc/net/udp",
                        "/proc/mounts"})
    EXPECT_EQ(count_of(events, std::string("net-report ") + r + "\n"), 1u) << r;
  EXPECT_EQ(count_of(events, "net-report /proc/net/dev\n"), 2u) << "the device table twice";
  // The log is flushed after each key, so the keys run here give at least three syncs.
  EXPECT_GE(count_of(events, " sync"), 3u) << "the log is flushed after each key";

  const std::string log = slurp(root_.working() + "/log.txt");
  EXPECT_EQ(count_of(log, "ifconfig eth0 up <<<"), 2u);
  EXPECT_EQ(count_of(log, "ifconfig eth0 down <<<"), 1u);
  EXPECT_EQ(count_of(log, " /proc/net/dev ---"), 2u);
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ifconfig eth0 down)")))
      << "each key's line is dated";
  EXPECT_NE(log.find("lo\n"), std::string::npos) << "the interface list names the loopback";
}

TEST_F(SparePieces, BoardReportRefusesNamesItDoesNotKnow) {
  std::string out;
  // Only report names the board knows are read. A path outside that list and a relative path both
  // return -1, and nothing of the file reaches out.
  EXPECT_EQ(board_net_report("/etc/passwd", &out), -1);
  EXPECT_EQ(out.find("root:"), std::string::npos);
  EXPECT_EQ(board_net_report("../proc/net/dev", &out), -1);
  EXPECT_EQ(board_net_report("/proc/net/udp", &out), 0);
  EXPECT_NE(out.find("local_address"), std::string::npos);
}

TEST_F(SparePieces, CpuProbePrintsTheSamplersShare) {
  // The sleep hook must be a captureless lambda, turned into a plain function pointer by the unary
  // +, so the counter is static and reached without a capture.
  static int pauses;
  pauses = 0;
  // First sample: total 100+100+800 = 1000, idle 800. The sleep hook swaps in total 175+100+825 =
  // 1100, idle 825. The change is 100 in total and 25 idle, so 75 busy: 75 %.
  board_sim_proc_set("/proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\nintr 1\n");
  cpu_load_set_sleep(+[](unsigned) {
    ++pauses;
    board_sim_proc_set("/proc/stat", "cpu  175 0 100 825 0 0 0 0 0 0\nintr 1\n");
  });
  // Sets the debug switch so that the probe's print reaches stdout, where CaptureStdout takes it.
  log_set_dbg_switch(56153);
  testing::internal::CaptureStdout();
  const double use = system_status_cpu_probe();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pauses, 1);
  EXPECT_DOUBLE_EQ(use, 75.0);
  EXPECT_NE(out.find("cpu use = 75.00 %"), std::string::npos) << out;
  // A /proc/stat without a "cpu" line gives -1. Clearing the simulated file and the sleep hook
  // restores the defaults for later tests.
  board_sim_proc_set("/proc/stat", "intr 1 2 3 4\n");
  EXPECT_EQ(system_status_cpu_probe(), -1);
  board_sim_proc_set("/proc/stat", nullptr);
  cpu_load_set_sleep(nullptr);
}

TEST_F(SparePieces, CopyDropsZeroBytes) {
  struct {
    std::string src;
    size_t n;
    std::string out;
  } cases[] = {
      {std::string("a\0b\0\0c", 6), 6, "abc"},
      {std::string("\0\0\0", 3), 3, ""},
      {"abcdef", 3, "abc"},
      {std::string("x\0y", 3), 0, ""},
  };
  // The copy reads the first n source bytes, skips zeros and returns how many it wrote. dst is not
  // terminated by the call, so the result is built from the count; n == 0 writes nothing.
  for (const auto& c : cases) {
    char dst[16] = {};
    const size_t n = system_status_copy_nonzero(dst, c.src.data(), c.n);
    EXPECT_EQ(std::string(dst, n), c.out);
  }
}

TEST_F(SparePieces, PrintsOfDirectoryAndKernel) {
  // Both prints go to stdout once the debug switch is set.
  log_set_dbg_switch(56153);
  testing::internal::CaptureStdout();
  system_status_print_directory();
  system_status_print_kernel();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("directory:/"), std::string::npos) << out;
  EXPECT_NE(out.find("processname:menugui_variant_tests"), std::string::npos) << out;
  EXPECT_NE(out.find("kernel:"), std::string::npos);
  // The program's own build date and time, as the compiler gave them to the library (the
  // library may have been built on another day than this test).
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(build:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n)")))
      << out;
}

TEST_F(SparePieces, QuietIasEntryPrintsNothing) {
  mem_list_init();
  int value = 7;
  // Both entries point at the same int; the print calls below are given 5, not the stored 7.
  IAS_T* loud = register_ias("loud", &value, 4);
  IAS_T* quiet = register_ias_quiet("quiet", &value, 4);
  ASSERT_NE(loud, nullptr);
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(ias_count(), 2u);
  // Entries are indexed in registration order, so index 1 is the second one registered.
  EXPECT_STREQ(ias_get(1)->name, "quiet");
  log_set_dbg_switch(56153);
  testing::internal::CaptureStdout();
  quiet->print(quiet->address, 5);
  const std::string none = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  loud->print(loud->address, 5);
  const std::string some = testing::internal::GetCapturedStdout();
  EXPECT_EQ(none, "");
  EXPECT_NE(some.find("value = 5(0x5)"), std::string::npos);
  // Frees the list so that later tests start from an empty registry.
  delete_ias_list();
}

TEST_F(SparePieces, PhraseRowsWithBoundValues) {
  mem_list_init();
  DB_T* db = db_new();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db_open(db, "./text.db"), 0);
  ASSERT_EQ(db_exec(db, "CREATE TABLE text (id INTEGER, a TEXT, b TEXT)", nullptr), 0);
  ASSERT_EQ(db_exec_bound(db, "INSERT INTO text VALUES (?, ?, ?)", {12, "Notice", "x"}, nullptr),
            0);
  ASSERT_EQ(db_exec_bound(db, "INSERT INTO text VALUES (?, ?, ?)", {17, "Wrong", "y"}, nullptr),
            0);
  // text_db_exec must leave the object's own callback in place, so it is saved here for the check
  // below.
  const db_callback before = db->callback;
  log_set_dbg_switch(56153);
  testing::internal::CaptureStdout();
  // A value that would change the statement is bound, so it only finds nothing.
  EXPECT_EQ(text_db_exec(db, "SELECT id, a, b FROM text WHERE a = ?", nullptr,
                         {"x' OR '1'='1"}),
            0);
  // A matching row is printed one column per line as "textN : value", ending in "\r\n"; row 12 is
  // never printed.
  EXPECT_EQ(text_db_exec(db, "SELECT id, a, b FROM text WHERE id = ?", nullptr, {17}), 0);
  // A statement that fails to prepare returns non-zero.
  EXPECT_NE(text_db_exec(db, "SELECT nothing FROM nowhere", nullptr), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("text1 : 12"), std::string::npos) << out;
  EXPECT_NE(out.find("text1 : 17\r\ntext2 : Wrong\r\ntext3 : y\r\n"), std::string::npos) << out;
  EXPECT_EQ(db->callback, before) << "the object's own callback is left as it was";
  db_delete(db);
}

// The shot is the picture on the panel: four coloured quarters flushed to the framebuffer
// come back in the JPEG, each in its place; the back buffer, painted black afterwards and
// never flushed, is not what is taken.
TEST_F(SparePieces, JpegScreenshotOfTheFramebuffer) {
  ASSERT_EQ(hw_lcm_init(), 0);
  struct Quarter {
    int row, col;
    uint16_t rgb565;
    uint8_t r, g, b;
  } quarters[] = {{0, 0, 0xF800, 255, 0, 0},
                  {0, LCD_WIDTH / 2, 0x07E0, 0, 255, 0},
                  {LCD_HEIGHT / 2, 0, 0x001F, 0, 0, 255},
                  {LCD_HEIGHT / 2, LCD_WIDTH / 2, 0xFFE0, 255, 255, 0}};
  // The quarters go into the back buffer and are flushed to the framebuffer. The back buffer is
  // then painted black without a flush, so the shot must come from the framebuffer.
  uint16_t* back = lcd_back_buffer();
  for (const Quarter& q : quarters)
    for (int r = q.row; r < q.row + LCD_HEIGHT / 2; ++r)
      for (int c = q.col; c < q.col + LCD_WIDTH / 2; ++c) back[r * LCD_WIDTH + c] = q.rgb565;
  lcd_flush(back);
  lcd_fill_screen(0x0000);
  // A name that climbs out of the folder and a null name are both refused; "shot" is written as
  // ./screenshot/shot.jpg.
  EXPECT_EQ(api_screen_shot_jpg("../escape"), -1);
  EXPECT_EQ(api_screen_shot_jpg(nullptr), -1);
  ASSERT_EQ(api_screen_shot_jpg("shot"), 0);
  const std::string jpg = slurp("./screenshot/shot.jpg");
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpg.data()), jpg.size());
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  // The colour space must be set between reading the header and starting the decompression to take
  // effect.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  ASSERT_EQ(d.output_width, unsigned(LCD_WIDTH));
  ASSERT_EQ(d.output_height, unsigned(LCD_HEIGHT));
  std::vector<uint8_t> rgb(size_t(LCD_PIXELS) * 3);
  while (d.output_scanline < d.output_height) {
    // Each scanline is decoded straight into its row of the RGB buffer: offset scanline * width *
    // 3.
    JSAMPROW row = rgb.data() + size_t(d.output_scanline) * LCD_WIDTH * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  for (const Quarter& q : quarters) {
    // The middle of the quarter, away from the edges where JPEG blurs the colours.
    const uint8_t* px = rgb.data() +
                        (size_t(q.row + LCD_HEIGHT / 4) * LCD_WIDTH + q.col + LCD_WIDTH / 4) * 3;
    // A tolerance of 16 absorbs JPEG's colour loss in the middle of a quarter.
    EXPECT_NEAR(px[0], q.r, 16) << std::hex << q.rgb565;
    EXPECT_NEAR(px[1], q.g, 16) << std::hex << q.rgb565;
    EXPECT_NEAR(px[2], q.b, 16) << std::hex << q.rgb565;
  }
  lcd_device_close();
}

TEST_F(SparePieces, NameConversionsShareOneBuffer) {
  const char* a = xml_name_utf8_to_gb2312("\xE4\xB8\xAD");  // 中 in UTF-8
  EXPECT_STREQ(a, "\xD6\xD0");
  // The second conversion returns the same pointer and overwrites it, so a now holds UTF-8 again.
  EXPECT_EQ(xml_name_gb2312_to_utf8("\xD6\xD0"), a) << "one shared buffer";
  EXPECT_STREQ(a, "\xE4\xB8\xAD");
  EXPECT_EQ(std::memcmp(xml_name_gb2312_to_ucs2be("\xD6\xD0"), "\x4E\x2D", 2), 0);
  EXPECT_EQ(std::memcmp(xml_name_gbk_to_ucs2be("\xD6\xD0"), "\x4E\x2D", 2), 0);
  const char* u16 = xml_name_gb2312_to_utf16("A");
  // The UTF-16 result starts with a byte-order mark of either order.
  EXPECT_TRUE((u16[0] == '\xFF' && u16[1] == '\xFE') || (u16[0] == '\xFE' && u16[1] == '\xFF'));
  // 80 bytes do not fit the shared buffer, and the result is an empty string.
  EXPECT_STREQ(xml_name_utf8_to_gb2312(std::string(80, 'x').c_str()), "") << "does not fit";
}

TEST_F(SparePieces, CallEventPostAndHashKeyReachTheWindowQueue) {
  qv_msg_q* q = qv_msg_q_new(kWinMsgKey);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->create(q), 0);
  // Publishing the queue in win_msg_q makes both posts below land in it.
  win_msg_q.store(q);
  const uint8_t payload[4] = {2, 4, 0xAB, 0xCD};
  ASSERT_EQ(test_xml_post_bg2ui(payload), 0);
  // With the ui state at 0 the "#" post is refused; at 1 it is queued, and the state is put back
  // to 0.
  system_state.ui.store(0);
  EXPECT_EQ(prodtest_post_hash_key(), -1) << "not before the screens take keys";
  system_state.ui.store(1);
  EXPECT_EQ(prodtest_post_hash_key(), 0);
  system_state.ui.store(0);

  qv_msg* m = qv_msg_init(0, nullptr, 0);
  ASSERT_GT(qv_msg_q_recv_nowait(q, m), 0);
  EXPECT_EQ(m->type, MSG_BG2UI);
  // The four-byte payload arrives as a 12-byte message padded with zeros, ahead of the key
  // message.
  ASSERT_EQ(m->length, 12u);
  const uint8_t want[12] = {2, 4, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(m->buf, want, 12), 0);
  m->free_buf(m);
  ASSERT_GT(qv_msg_q_recv_nowait(q, m), 0);
  EXPECT_EQ(m->type, MSG_KEY);
  ASSERT_EQ(m->length, 1u);
  EXPECT_EQ(static_cast<const char*>(m->buf)[0], '#');
  m->free_buf(m);
  EXPECT_LT(qv_msg_q_recv_nowait(q, m), 0) << "nothing else";
  qv_msg_delete(m);
  // Unhooks the queue before destroying it, so nothing posts into a freed queue.
  win_msg_q.store(nullptr);
  q->destroy(q);
  qv_msg_q_delete(q);
}

}  // namespace

namespace {

// Counts the calls of seen once it is bound as a console function.
int g_seen = 0;
void seen(char*) { ++g_seen; }

// The console line without the 200-character cut: a whole line runs, a line the buffer cannot
// hold is refused instead of having its tail run.
TEST(ConsoleNoLimit, RunsWholeLinesAndRefusesOverlongOnes) {
  console_init();
  ASSERT_EQ(console_bind_function<&seen>("do_something"), 0);
  g_seen = 0;
  const std::string arg(150, 'a');
  // A 150-character argument, over the usual 200-character cut with the call around it, still runs
  // once.
  EXPECT_EQ(usmart_proc_nolimit(("do_something(\"" + arg + "\")").c_str()), 0);
  EXPECT_EQ(g_seen, 1);
  // 250 characters whose last 50 are a call of their own: nothing runs.
  const std::string tail = "do_something(\"tail\")";
  const std::string overlong = std::string(250 - tail.size(), 'x') + tail;
  // The 250-character line is refused whole. g_seen stays 1, so the call at its tail did not run
  // either.
  EXPECT_EQ(usmart_proc_nolimit(overlong.c_str()), -1);
  EXPECT_EQ(g_seen, 1);
  EXPECT_EQ(usmart_proc_nolimit("do_something(\"ok\")"), 0) << "the editor is ready again";
  EXPECT_EQ(g_seen, 2);
}

}  // namespace
