// Debug console: call lines of every kind, malformed lines, the number parser, the system
// commands, the line editor and the raw memory rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace {

// Stand-ins for the functions other folders link into the table.
int g_setting = -1;
// Counts calls to both fake_set_device_para and fake_key_test, so one expected count in LineCase
// covers either function; SetUp puts it back to 0 before every test because the globals outlive
// each test.
int g_calls = 0;
void fake_set_device_para(unsigned char n) {
  g_setting = n;
  ++g_calls;
}
// Stays -1 until fake_talk_selection runs, so a call that never arrived shows as -1.
int g_selection = -1;
void fake_talk_selection(char sel) { g_selection = sel; }
void fake_key_test() { ++g_calls; }
// Bound only in BindChecksTheRow, where its two parameters must be refused by a row that takes
// one.
int two_params(int a, int b) { return a + b; }

// Console texts are GB2312 (meanings: parameter error, no matching function, function
// error, too many parameters).
const std::string kParmErr = "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3!\r\n";
// Each error text ends in "!\r\n", so contains() matches the whole error line, not just its first
// bytes.
const std::string kNoFunc = "\xCE\xB4\xD5\xD2\xB5\xBD\xC6\xA5\xC5\xE4\xB5\xC4\xBA\xAF\xCA\xFD!\r\n";
const std::string kFuncErr = "\xBA\xAF\xCA\xFD\xB4\xED\xCE\xF3!\r\n";
const std::string kParmOver = "\xB2\xCE\xCA\xFD\xCC\xAB\xB6\xE0!\r\n";

// SetUp turns debug output on, calls console_init and then binds the three fakes by row name, so
// every test starts with those rows linked; a failed bind stops the test there, through ASSERT_EQ.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_dbg_switch(kDbgSwitchOn);
    console_init();
    ASSERT_EQ(console_bind_function<&fake_set_device_para>("set_device_para"), 0);
    ASSERT_EQ(console_bind_function<&fake_talk_selection>("talk_selection"), 0);
    ASSERT_EQ(console_bind_function<&fake_key_test>("key_test"), 0);
    g_setting = -1;
    g_calls = 0;
    g_selection = -1;
  }
  // Switching debug output off keeps the setting from carrying into later tests in the same
  // process.
  void TearDown() override { log_set_dbg_switch(0); }

  // Runs a line and returns what the console printed.
  std::string run(const std::string& line, int* ret) {
    // Flushing before the capture keeps output that was still buffered from earlier steps out of
    // this line's text; the flush after usmart_proc makes sure all it printed reaches the capture.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    *ret = usmart_proc(line.c_str());
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST_F(Console, RunsATypedCall) {
  int ret = -2;
  std::string out = run("set_device_para(36)", &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(g_setting, 36);
  // The whole printout: a blank line, the call echoed with its parameter in the current display
  // base, ";" for the result, then a blank line and the prompt.
  EXPECT_EQ(out, "\r\nset_device_para(36)\r\n;\r\n\r\n>");
  // Hex "0X24" is echoed as 36 here, because the display base is still decimal.
  out = run("set_device_para(0X24)", &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(g_setting, 36);
  EXPECT_EQ(console_rx_status(), 0) << "the line is cleared after it ran";
}

struct LineCase {
  const char* name;
  std::string line;
  int ret;
  std::string printed;  // part of the output
  int calls;            // fake_set_device_para / fake_key_test calls
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture with parameters, so each line runs against freshly bound rows and reset
// counters.
class ConsoleLine : public Console, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConsoleLine, GivesItsResult) {
  const LineCase& c = GetParam();
  int ret = -2;
  std::string out = run(c.line, &ret);
  EXPECT_EQ(ret, c.ret) << out;
  EXPECT_TRUE(contains(out, c.printed)) << out;
  EXPECT_EQ(g_calls, c.calls);
  // Checked for every line, failing or not: output always ends in the prompt.
  EXPECT_TRUE(out.size() >= 3 && out.substr(out.size() - 3) == "\r\n>") << "prompt after every line";
}

// do_something is not bound in SetUp, yet it runs and prints its text, while copy_card_data
// reports that it is not linked. Every failing line keeps calls at 0, so a refused line never
// reaches the function. Lower-case "0x24" is refused in a call, although console_str2num_nocase
// accepts it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLine,
    ::testing::Values(
        LineCase{"decimal", "set_device_para(7)", 0, "set_device_para(7)\r\n;", 1},
        LineCase{"hex", "set_device_para(0X1F)", 0, "set_device_para(31)", 1},
        LineCase{"blanks_and_semicolon", "set_device_para( 36 ) ;", 0, ";\r\n", 1},
        LineCase{"no_params", "key_test()", 0, "key_test()\r\n;", 1},
        LineCase{"text_param", "do_something(\"a, b\")", 0, ">>>>do_something:a, b\r\n", 0},
        LineCase{"text_shown_quoted", "do_something(\"hi\")", 0, "do_something(\"hi\")\r\n", 0},
        LineCase{"missing_param", "set_device_para()", -1, kParmErr, 0},
        LineCase{"extra_param", "set_device_para(1,2)", -1, kParmErr, 0},
        LineCase{"empty_param", "set_device_para(1,)", -1, kParmErr, 0},
        LineCase{"text_for_number", "set_device_para(\"36\")", -1, kParmErr, 0},
        LineCase{"number_for_text", "do_something(5)", -1, kParmErr, 0},
        LineCase{"lower_case_hex", "set_device_para(0x24)", -1, kParmErr, 0},
        LineCase{"sign", "set_device_para(-1)", -1, kParmErr, 0},
        LineCase{"void_written_out", "key_test(void)", -1, kParmErr, 0},
        LineCase{"two_numbers_no_comma", "set_device_para(1 2)", -1, kParmErr, 0},
        LineCase{"unknown_function", "set_device_parb(36)", -1, kNoFunc, 0},
        LineCase{"name_is_exact", "set_device(36)", -1, kNoFunc, 0},
        LineCase{"no_parenthesis", "set_device_para", -1, kFuncErr, 0},
        LineCase{"unclosed", "set_device_para(36", -1, kFuncErr, 0},
        LineCase{"unclosed_text", "do_something(\"abc)", -1, kFuncErr, 0},
        LineCase{"junk_after_call", "set_device_para(36) x", -1, kFuncErr, 0},
        LineCase{"quote_in_name", "\"x\"(1)", -1, kFuncErr, 0},
        LineCase{"eleven_params", "set_device_para(1,2,3,4,5,6,7,8,9,10,11)", -1, kParmOver, 0},
        LineCase{"row_not_linked", "copy_card_data()", -1, "copy_card_data is not linked", 0},
        LineCase{"nothing_linked_to_read", "read_addr(0)", -1, "not inside a live block", 0}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A number wider than the parameter is cut to its low byte: 0X124 arrives as 0x24, which is 36.
TEST_F(Console, CharParameterTakesTheLowByte) {
  int ret = -2;
  run("talk_selection(3)", &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(g_selection, 3);
  run("set_device_para(0X124)", &ret);  // an unsigned char parameter keeps 0x24
  EXPECT_EQ(g_setting, 0x24);
}

// A bind fails when the function's parameter count differs from the row's, when the name has no
// row, or when the arguments are null.
TEST_F(Console, BindChecksTheRow) {
  EXPECT_EQ(console_bind_function<&two_params>("set_device_para"), -1);  // one parameter
  EXPECT_EQ(console_bind_function<&fake_key_test>("not_in_table"), -1);
  EXPECT_EQ(console_bind(nullptr, nullptr, nullptr, 0), -1);
}

// ret is the parser's code; value is checked only when ret is 0.
struct NumCase {
  const char* text;
  int ret;
  unsigned long value;
};

TEST(ConsoleNumber, ParsesDecimalAndHex) {
  // As the table shows: 0 for a parsed number, 4 for empty text, 2 for "0X", "A" and "1F", 3 for
  // "12A" and "1X2", and 1 for lower case, signs, blanks and other stray characters. "4294967295"
  // still parses.
  const NumCase cases[] = {
      {"0", 0, 0},          {"123", 0, 123},      {"0X1F", 0, 31},    {"0XFF", 0, 255},
      {"0X0", 0, 0},        {"", 4, 0},           {"0X", 2, 0},       {"A", 2, 0},
      {"1F", 2, 0},         {"12A", 3, 0},        {"1X2", 3, 0},      {"12a", 1, 0},
      {"0x1F", 1, 0},       {"0XG", 1, 0},        {"X1", 1, 0},       {"0XX1", 1, 0},
      {"1 2", 1, 0},        {"-5", 1, 0},         {"4294967295", 0, 4294967295UL},
  };
  for (const NumCase& c : cases) {
    // v starts at 99, so a parse that reports success without storing 0 is caught.
    unsigned long v = 99;
    EXPECT_EQ(console_str2num(c.text, &v), c.ret) << c.text;
    if (c.ret == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  unsigned long v = 0;
  // Only the nocase variant takes lower-case hex digits and "0x"; for "g" it gives 1, like the
  // strict parser does for a bad letter.
  EXPECT_EQ(console_str2num_nocase("0x1f", &v), 0);
  EXPECT_EQ(v, 31u);
  EXPECT_EQ(console_str2num_nocase("0Xab", &v), 0);
  EXPECT_EQ(v, 0xABu);
  EXPECT_EQ(console_str2num_nocase("g", &v), 1);
  EXPECT_EQ(console_pow(10, 0), 1u);
  EXPECT_EQ(console_pow(16, 3), 4096u);
}

// "hex 255" and "dec 0XFF" print the number in the other base, with no echoed call before it. A
// word that is not a number gives -1 and the parameter error.
TEST_F(Console, HexAndDecCommands) {
  int ret = -2;
  std::string out = run("hex 255", &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(out, "HEX:0xFF\r\n\r\n>");
  out = run("dec 0XFF", &ret);
  EXPECT_EQ(out, "DEC:255\r\n\r\n>");
  out = run("hex zz", &ret);
  EXPECT_EQ(ret, -1);
  EXPECT_TRUE(contains(out, kParmErr));

  // Without a number they switch how calls and results are shown.
  run("hex", &ret);
  // sptype 1 is the hex display, so the call below echoes 36 as 0X24; "dec" sets it back to 0.
  EXPECT_EQ(console_dev.sptype, 1);
  out = run("set_device_para(36)", &ret);
  EXPECT_TRUE(contains(out, "set_device_para(0X24)")) << out;
  run("dec", &ret);
  EXPECT_EQ(console_dev.sptype, 0);
}

TEST_F(Console, OtherSystemCommands) {
  int ret = -2;
  std::string out = run("help", &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_TRUE(contains(out, "--------------------- Console-Lite V1.0.0 --------------------- \r\n"));
  // "?" prints exactly what "help" prints.
  EXPECT_EQ(run("?", &ret), out);

  out = run("list", &ret);
  EXPECT_TRUE(contains(out, "void do_something(char *str)\r\n"));
  EXPECT_TRUE(contains(out, "void set_device_para(unsigned char setting_flag)\r\n"));
  EXPECT_TRUE(contains(out, "void write_addr(u32 addr,u32 val)\r\n"));
  int rows = 0;
  // Each "void " starts one row; searching again from p + 1 counts every match once.
  for (size_t p = out.find("void "); p != std::string::npos; p = out.find("void ", p + 1)) ++rows;
  EXPECT_EQ(rows, 29);  // and one u32 row

  out = run("id", &ret);
  char expect[64];
  // The id row prints the bound function's address in the 0x%08lX form, so the expected text is
  // built from the same address in the same format.
  std::snprintf(expect, sizeof expect, "set_device_para id is:\r\n0x%08lX\r\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&fake_set_device_para)));
  EXPECT_TRUE(contains(out, expect)) << out;

  EXPECT_EQ(run("time", &ret), "rtc_time\r\n\r\n>");
  EXPECT_EQ(run("ls", &ret), "ls\r\n\r\n>");
  EXPECT_EQ(run("pwd", &ret), "pwd\r\n\r\n>");
  EXPECT_EQ(run("v", &ret), "version\r\n\r\n>");
  out = run("exit", &ret);
  // "exit" clears runeflag, and only console_init sets it back to 1. A later line is still parsed:
  // "hexx" is no system command, because names must match whole, so it falls through to the
  // function error.
  EXPECT_EQ(out, "\r\nGood bye!\r\n\r\n>");
  EXPECT_EQ(console_dev.runeflag, 0);
  console_init();
  EXPECT_EQ(console_dev.runeflag, 1);
  out = run("hexx", &ret);
  EXPECT_EQ(ret, -1);
  EXPECT_TRUE(contains(out, kFuncErr));
}

// usmart_proc takes the text through the 200-character line buffer. The 250 characters never
// complete a line, so the result is -1 and "late" is never printed.
TEST_F(Console, LongTextIsCutTo200Characters) {
  // 200 characters fill the buffer, which starts again; the call after them is never fed.
  std::string text(200, 'x');
  text += "do_something(\"late\")";
  text.resize(250, ' ');
  int ret = 0;
  std::string out = run(text, &ret);
  EXPECT_EQ(ret, -1);
  EXPECT_TRUE(contains(out, "USART_RX_STA not set!\r\n"));
  EXPECT_FALSE(contains(out, "late"));
  // The longest line that fits, 199 characters, runs.
  std::string arg(199 - std::strlen("do_something(\"\")"), 'y');
  std::string line = "do_something(\"" + arg + "\")";
  ASSERT_EQ(line.size(), 199u);
  out = run(line, &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_TRUE(contains(out, ">>>>do_something:" + arg + "\r\n"));
}

TEST_F(Console, LineEditor) {
  int ret = 0;
  // An empty line completes nothing, so there is no line to run.
  EXPECT_TRUE(contains(run("", &ret), "USART_RX_STA not set!"));
  EXPECT_EQ(ret, -1);

  fflush(stdout);
  ::testing::internal::CaptureStdout();
  // Backspace, an arrow key and a stray escape.
  for (char c : std::string("\x1b[Aset_device_para(37\b6)"))
    EXPECT_EQ(console_rx_char(c), 0);
  // "\x1b[A" is taken as an arrow key and stores nothing. "set_device_para(37" stores 18, the
  // backspace drops the 7 to leave 17, and "6)" brings it to 19.
  EXPECT_EQ(console_rx_status(), 19);
  EXPECT_EQ(console_rx_char('\r'), 0);
  // The carriage return sets the done flag and keeps the length 19 in the low bits.
  EXPECT_EQ(console_rx_status(), kConsoleLineDone | 19);
  EXPECT_STREQ(console_rx_line(), "set_device_para(36)");
  // A completed line refuses further characters until it has run.
  EXPECT_EQ(console_rx_char('9'), -1);
  // usmart_scan runs the completed line, and after that the editor takes characters again.
  EXPECT_EQ(usmart_scan(), 0);
  EXPECT_EQ(g_setting, 36);
  // ESC not followed by "[": the next character is ordinary text.
  for (char c : std::string("\x1bx\b"
                            "key_test()\r"))
    console_rx_char(c);
  EXPECT_EQ(usmart_scan(), 0);
  // One call from set_device_para(36) and one from key_test(): the "x" after the escape was stored
  // and then erased by the backspace.
  EXPECT_EQ(g_calls, 2);
  // Carriage return on an empty line completes nothing; backspace on it does nothing.
  console_rx_char('\b');
  console_rx_char('\r');
  // Status stays 0, so usmart_scan finds no line and gives -1.
  EXPECT_EQ(console_rx_status(), 0);
  EXPECT_EQ(usmart_scan(), -1);
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, "arrow key A"));
}

TEST_F(Console, MemoryRowsReachOnlyLiveBlocks) {
  // mem_new hands out a tracked 16-byte block, four words, which read_addr and write_addr may
  // reach.
  auto* block = static_cast<uint32_t*>(mem_new("console test", 16));
  ASSERT_NE(block, nullptr);
  block[0] = 0x11223344;
  // Addresses are written with an upper-case "0X", the only hex prefix the call parser takes.
  auto addr = [](const void* p, size_t off) {
    char text[32];
    std::snprintf(text, sizeof text, "0X%lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p) + off));
    return std::string(text);
  };
  int ret = -2;
  std::string out = run("read_addr(" + addr(block, 0) + ")", &ret);
  EXPECT_EQ(ret, 0);
  // 0x11223344 is 287454020, printed in decimal because the display base is decimal.
  EXPECT_TRUE(contains(out, "=287454020;\r\n")) << out;
  out = run("write_addr(" + addr(block, 12) + ",0X55667788)", &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(block[3], 0x55667788u);
  EXPECT_TRUE(contains(out, ";\r\n"));
  run("hex", &ret);
  out = run("read_addr(" + addr(block, 12) + ")", &ret);
  EXPECT_TRUE(contains(out, "=0x55667788;\r\n")) << out;
  run("dec", &ret);

  // A word that reaches past the end, memory that is not a tracked block, a freed block.
  uint32_t on_stack = 5;
  // Offset 13 runs a word past the 16 bytes. Adding static_cast<size_t>(-4) wraps to 4 bytes
  // before the block. Offset 16 starts just past the end.
  std::vector<std::string> refused = {
      "read_addr(" + addr(block, 13) + ")",
      "read_addr(" + addr(block, static_cast<size_t>(-4)) + ")",
      "read_addr(" + addr(&on_stack, 0) + ")",
      "write_addr(" + addr(&on_stack, 0) + ",1)",
      "write_addr(" + addr(block, 16) + ",1)",
      "read_addr(0)",
  };
  for (const std::string& line : refused) {
    out = run(line, &ret);
    EXPECT_EQ(ret, -1) << line;
    EXPECT_TRUE(contains(out, "is not inside a live block!")) << line;
  }
  // on_stack keeps its 5, so the refused write stored nothing.
  EXPECT_EQ(on_stack, 5u);
  mem_free(block);
  // Once freed, the same address is refused like any untracked memory.
  out = run("read_addr(" + addr(block, 0) + ")", &ret);
  EXPECT_EQ(ret, -1);
}

}  // namespace
