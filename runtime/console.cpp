// "Console-Lite" command interpreter: line editor, call parser, number parser, system
// commands and the command table.
#include "runtime/console.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/charset.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace {

constexpr const char* kConsoleVersion = "1.0.0";
constexpr size_t kNameMax = 64;  // longest function name in a call line

// ---- rows the runtime itself provides ----------------------------------------------------

void do_something(char* str) { debug_printf(">>>>do_something:%s\r\n", str); }

// The raw memory rows reach only the data of live tracked blocks: a typed address is a
// developer's guess, and a word read or written anywhere else could crash the station or
// corrupt what it stores. The copy happens under the allocator mutex, so the block cannot be
// freed meanwhile. Addresses are as wide as a pointer.
int read_addr_invoke(const console_arg* args, int count, unsigned long* result) {
  if (count != 1 || args[0].is_text) return -1;
  uint32_t word = 0;
  if (mem_copy_from_block(reinterpret_cast<const void*>(args[0].number), &word, sizeof word) !=
      0) {
    debug_printf("read_addr: 0x%lX is not inside a live block!\r\n", args[0].number);
    return -1;
  }
  *result = word;
  return 0;
}

int write_addr_invoke(const console_arg* args, int count, unsigned long* result) {
  if (count != 2 || args[0].is_text || args[1].is_text) return -1;
  auto word = static_cast<uint32_t>(args[1].number);
  if (mem_copy_to_block(reinterpret_cast<void*>(args[0].number), &word, sizeof word) != 0) {
    debug_printf("write_addr: 0x%lX is not inside a live block!\r\n", args[0].number);
    return -1;
  }
  *result = 0;
  return 0;
}

// Rows without a function yet are linked at start-up by the folders that own them.
CONSOLE_FUNC_T console_funs[kConsoleFuncCount] = {
    {reinterpret_cast<const void*>(&do_something), "void do_something(char *str)",
     &console_detail::thunk<&do_something>::invoke},
    {nullptr, "void talk_selection(char sel)", nullptr},
    {nullptr, "void vol_selection(char sel)", nullptr},
    {nullptr, "void list_user_card(int val)", nullptr},
    {nullptr, "void register_user_card(int val)", nullptr},
    {nullptr, "void delete_user_card(int val)", nullptr},
    {nullptr, "void on_radio_checked(void)", nullptr},
    {nullptr, "void list_patrol_card(int val)", nullptr},
    {nullptr, "void register_patrol_card(int val)", nullptr},
    {nullptr, "void delete_patrol_card(int val)", nullptr},
    {nullptr, "void copy_card_data(void)", nullptr},
    {nullptr, "void set_date(void)", nullptr},
    {nullptr, "void change_password(void)", nullptr},
    {nullptr, "void change_project_password(void)", nullptr},
    {nullptr, "void set_floor_number(void)", nullptr},
    // The settings belong to the runtime itself. The call takes the number whole: a value
    // beyond a byte (0X124) applies no setting rather than, cut to a byte, the factory reset.
    {reinterpret_cast<const void*>(&set_device_para),
     "void set_device_para(unsigned char setting_flag)",
     &console_detail::thunk<&set_device_para>::invoke},
    {nullptr, "void set_equipment_attribute(void)", nullptr},
    {nullptr, "void key_test(void)", nullptr},
    {nullptr, "void led_test(void)", nullptr},
    {nullptr, "void aging_test(void)", nullptr},
    {nullptr, "void ring_test(void)", nullptr},
    {nullptr, "void check_version(void)", nullptr},
    {nullptr, "void do_video_testing(void)", nullptr},
    {nullptr, "void do_keypad_testing(void)", nullptr},
    {nullptr, "void do_display_testing(void)", nullptr},
    {nullptr, "void do_ringtone_testing(void)", nullptr},
    {nullptr, "void do_talktone_testing(void)", nullptr},
    {nullptr, "void do_led_testing(void)", nullptr},
    {reinterpret_cast<const void*>(&read_addr_invoke), "u32 read_addr(u32 addr)",
     &read_addr_invoke},
    {reinterpret_cast<const void*>(&write_addr_invoke), "void write_addr(u32 addr,u32 val)",
     &write_addr_invoke},
};

// Line editor state. The editor, the parser and the table run on one thread in practice
// (the window manager's); the mutex keeps a stray second caller from mixing lines. It is
// recursive because a console function may itself run a console line.
std::recursive_mutex g_console_mutex;
char g_rx_buf[kConsoleLineSize];
uint16_t g_rx_sta = 0;
int g_esc_state = 0;  // 0 none, 1 after ESC, 2 after ESC "["

// ---- small support -----------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Texts of the console are GB2312, like every text of the station; they are kept here in
// UTF-8 and converted when printed.
void print_gb2312(const char* utf8) {
  std::string gb;
  if (code_convert_string("utf-8", "gb2312", utf8, gb) == 0) debug_printf("%s", gb.c_str());
}

// What a prototype of the table says: name, parameter count, which parameters are texts
// (pointers) and whether it returns a value.
struct Proto {
  std::string_view name;
  int params = 0;
  uint16_t text_mask = 0;
  bool returns_void = true;
};

bool proto_parse(const char* text, Proto* out) {
  std::string_view s(text);
  size_t open = s.find('(');
  size_t close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return false;
  size_t start = open;
  while (start > 0 && is_ident(s[start - 1])) --start;
  if (start == open) return false;
  out->name = s.substr(start, open - start);
  out->returns_void = trim(s.substr(0, start)) == "void";
  std::string_view list = trim(s.substr(open + 1, close - open - 1));
  out->params = 0;
  out->text_mask = 0;
  if (list.empty() || list == "void") return true;
  while (true) {
    size_t comma = list.find(',');
    std::string_view one = list.substr(0, comma);
    if (one.find('*') != std::string_view::npos) out->text_mask |= 1u << out->params;
    ++out->params;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

void print_parse_error(int code) {
  switch (code) {
    case USMART_FUNCERR: print_gb2312("函数错误!\r\n"); break;          // function error
    case USMART_PARMERR: print_gb2312("参数错误!\r\n"); break;          // parameter error
    case USMART_PARMOVER: print_gb2312("参数太多!\r\n"); break;         // too many parameters
    case USMART_NOFUNCFIND: print_gb2312("未找到匹配的函数!\r\n"); break;  // no matching function
    default: debug_printf("usmart_scan:default state!\r\n"); break;
  }
}

void print_help() {
  debug_printf("--------------------- Console-Lite V%s --------------------- \r\n",
               kConsoleVersion);
  print_gb2312(
      "    控制台调试组件: 输入函数名和参数即可调用表中的函数,\r\n"
      "    数字可用十进制或以 0X 开头的十六进制, 文字用双引号括起.\r\n"
      "系统命令:\r\n"
      "?      : 显示帮助\r\n"
      "help   : 显示帮助\r\n"
      "list   : 列出可调用的函数\r\n"
      "id     : 列出函数的地址\r\n"
      "hex    : 结果以十六进制显示; 后跟空格和数字则转换该数字\r\n"
      "dec    : 结果以十进制显示; 后跟空格和数字则转换该数字\r\n"
      "exit   : 退出控制台\r\n"
      "time   : 显示时间\r\n"
      "ls     : 列出文件\r\n"
      "pwd    : 显示当前目录\r\n"
      "v      : 显示版本\r\n");
  debug_printf("--------------------------------------------------------------\r\n");
}

int str2num(const char* str, unsigned long* res) {
  *res = 0;
  size_t digits = 0;
  unsigned base = 10;
  for (const char* p = str; *p != '\0'; ++p) {
    char c = *p;
    // "X" is a digit position only as the second character, the one of "0X".
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c == 'X' && digits == 1)) {
      if (c >= 'A') base = 16;
      ++digits;
    } else {
      return 1;
    }
  }
  const char* p = str;
  if (base == 16) {
    if (digits < 3) return 2;  // "0X" alone carries no digit
    if (p[0] != '0' || p[1] != 'X') return 3;
    p += 2;
  } else if (digits == 0) {
    return 4;
  }
  // Unsigned arithmetic: an over-long number wraps like the 32-bit words it stands for.
  unsigned long v = 0;
  for (; *p != '\0'; ++p) {
    if (*p == 'X') return 1;  // "0XX..."
    unsigned d = (*p <= '9') ? static_cast<unsigned>(*p - '0') : static_cast<unsigned>(*p - 'A' + 10);
    v = v * base + d;
  }
  *res = v;
  return 0;
}

}  // namespace

CONSOLE_DEV_T console_dev = {
    console_funs, console_init, console_parse, console_exec, usmart_scan,
    kConsoleFuncCount, 0, 0, 0, 0, {}, {}, {}, 0,
};

// ---- number parser -------------------------------------------------------------------------

unsigned long console_pow(unsigned long m, unsigned int n) {
  unsigned long r = 1;
  while (n-- > 0) r *= m;
  return r;
}

int console_str2num(const char* str, unsigned long* res) {
  if (str == nullptr || res == nullptr) return 4;
  return str2num(str, res);
}

int console_str2num_nocase(const char* str, unsigned long* res) {
  if (str == nullptr || res == nullptr) return 4;
  std::string up(str);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return str2num(up.c_str(), res);
}

// ---- line editor -----------------------------------------------------------------------------

void console_init() {
  std::lock_guard lk(g_console_mutex);
  console_dev.runeflag = 1;
  console_dev.sptype = 0;
}

int console_rx_char(char c) {
  std::lock_guard lk(g_console_mutex);
  if (g_rx_sta & kConsoleLineDone) {
    debug_printf("console: line pending, 0x%02X refused\r\n", static_cast<unsigned char>(c));
    return -1;
  }
  // Terminal arrow keys arrive as ESC "[" A..D; there is no history to move through.
  if (g_esc_state == 1) {
    g_esc_state = (c == '[') ? 2 : 0;
    if (g_esc_state == 2) return 0;
  } else if (g_esc_state == 2) {
    g_esc_state = 0;
    if (c >= 'A' && c <= 'D') {
      debug_printf("console: arrow key %c ignored\r\n", c);
      return 0;
    }
  }
  uint16_t len = g_rx_sta & 0x7FFF;
  if (c == '\r') {
    if (len > 0) {
      g_rx_buf[len] = '\0';
      g_rx_sta |= kConsoleLineDone;
    }
  } else if (c == '\b') {
    if (len > 0) g_rx_sta = static_cast<uint16_t>(len - 1);
  } else if (c == 0x1B) {
    g_esc_state = 1;
  } else {
    g_rx_buf[len++] = c;
    // A line that outgrows the buffer starts again: the station never runs a cut command.
    g_rx_sta = (len > kConsoleLineSize - 1) ? 0 : len;
  }
  return 0;
}

uint16_t console_rx_status() {
  std::lock_guard lk(g_console_mutex);
  return g_rx_sta;
}

const char* console_rx_line() { return g_rx_buf; }

int usmart_proc(const char* text) {
  std::lock_guard lk(g_console_mutex);
  size_t n = text ? strnlen(text, kConsoleLineSize) : 0;
  for (size_t i = 0; i < n; ++i) console_rx_char(text[i]);
  console_rx_char('\r');
  return usmart_scan();
}

int usmart_proc_nolimit(const char* text) {
  std::lock_guard lk(g_console_mutex);
  const size_t n = text ? std::strlen(text) : 0;
  if (n >= kConsoleLineSize) {
    debug_printf("line too long\r\n");
    return -1;
  }
  for (size_t i = 0; i < n; ++i) console_rx_char(text[i]);
  console_rx_char('\r');
  return usmart_scan();
}

int usmart_scan() {
  std::lock_guard lk(g_console_mutex);
  if (!(g_rx_sta & kConsoleLineDone)) {
    debug_printf("USART_RX_STA not set!\r\n");
    return -1;
  }
  int ret;
  int sta = console_parse(g_rx_buf);
  if (sta == USMART_OK) {
    ret = console_exec();
  } else {
    int sys = console_sys_cmd(g_rx_buf);
    if (sys == 1) {
      print_parse_error(sta);
      ret = -1;
    } else {
      ret = sys;
    }
  }
  debug_printf("\r\n>");
  g_rx_sta = 0;
  g_esc_state = 0;
  return ret;
}

// ---- call parser ---------------------------------------------------------------------------

int console_parse(const char* line) {
  if (line == nullptr) return USMART_FUNCERR;
  std::lock_guard lk(g_console_mutex);
  std::string_view s(line);
  size_t open = s.find('(');
  if (open == std::string_view::npos || s.substr(0, open).find('"') != std::string_view::npos)
    return USMART_FUNCERR;
  std::string_view name = trim(s.substr(0, open));
  if (name.empty() || name.size() >= kNameMax) return USMART_FUNCERR;

  // Arguments: numbers or texts in double quotes, separated by commas.
  console_arg args[kConsoleMaxParams] = {};
  char texts[kConsoleLineSize];
  size_t text_used = 0;
  int argc = 0;
  bool bad_arg = false;
  size_t p = open + 1;
  auto skip_blanks = [&] {
    while (p < s.size() && is_blank(s[p])) ++p;
  };
  skip_blanks();
  if (p < s.size() && s[p] == ')') {
    ++p;
  } else {
    while (true) {
      skip_blanks();
      if (argc == kConsoleMaxParams) return USMART_PARMOVER;
      console_arg& a = args[argc++];
      if (p < s.size() && s[p] == '"') {
        size_t end = s.find('"', p + 1);
        if (end == std::string_view::npos) return USMART_FUNCERR;
        std::string_view t = s.substr(p + 1, end - p - 1);
        if (text_used + t.size() + 1 > sizeof texts) return USMART_FUNCERR;
        std::memcpy(texts + text_used, t.data(), t.size());
        texts[text_used + t.size()] = '\0';
        a.is_text = 1;
        a.number = text_used;  // offset until the texts find their final home
        text_used += t.size() + 1;
        p = end + 1;
      } else {
        size_t end = p;
        while (end < s.size() && s[end] != ',' && s[end] != ')' && !is_blank(s[end])) ++end;
        std::string token(s.substr(p, end - p));
        if (console_str2num(token.c_str(), &a.number) != 0) bad_arg = true;
        p = end;
      }
      skip_blanks();
      if (p >= s.size()) return USMART_FUNCERR;  // no closing parenthesis
      if (s[p] == ',') {
        ++p;
        continue;
      }
      if (s[p] == ')') {
        ++p;
        break;
      }
      bad_arg = true;  // "f(1 2)", "f("a"b)"
      p = s.find(')', p);
      if (p == std::string_view::npos) return USMART_FUNCERR;
      ++p;
      break;
    }
  }
  // After the call only blanks and one ";".
  skip_blanks();
  if (p < s.size() && s[p] == ';') ++p;
  skip_blanks();
  if (p != s.size()) return USMART_FUNCERR;

  int row = -1;
  Proto proto;
  for (int i = 0; i < console_dev.fnum; ++i) {
    Proto pr;
    if (proto_parse(console_dev.funs[i].name, &pr) && pr.name == name) {
      row = i;
      proto = pr;
      break;
    }
  }
  if (row < 0) return USMART_NOFUNCFIND;
  if (bad_arg || argc != proto.params) return USMART_PARMERR;
  for (int i = 0; i < argc; ++i)
    if (args[i].is_text != ((proto.text_mask >> i) & 1)) return USMART_PARMERR;

  console_dev.id = static_cast<uint8_t>(row);
  console_dev.pnum = static_cast<uint8_t>(argc);
  console_dev.parmtype = 0;
  std::memcpy(console_dev.parm, texts, text_used);
  for (int i = 0; i < argc; ++i) {
    if (args[i].is_text) {
      console_dev.parmtype |= static_cast<uint16_t>(1u << i);
      console_dev.plentbl[i] =
          static_cast<uint8_t>(std::strlen(console_dev.parm + args[i].number) + 1);
    } else {
      console_dev.plentbl[i] = sizeof(unsigned long);
    }
    console_dev.parmnum[i] = args[i].number;  // texts: offset into parm
  }
  return USMART_OK;
}

// ---- execution -------------------------------------------------------------------------------

int console_exec() {
  std::lock_guard lk(g_console_mutex);
  if (console_dev.id >= console_dev.fnum) return -1;
  const CONSOLE_FUNC_T& row = console_dev.funs[console_dev.id];
  Proto proto;
  if (!proto_parse(row.name, &proto)) return -1;
  std::string name(proto.name);
  console_arg args[kConsoleMaxParams] = {};
  debug_printf("\r\n%s(", name.c_str());
  for (int i = 0; i < console_dev.pnum; ++i) {
    if (i > 0) debug_printf(",");
    if (console_dev.parmtype & (1u << i)) {
      args[i].is_text = 1;
      args[i].text = console_dev.parm + console_dev.parmnum[i];
      debug_printf("\"%s\"", args[i].text);
    } else {
      args[i].number = console_dev.parmnum[i];
      if (console_dev.sptype)
        debug_printf("0X%lX", args[i].number);
      else
        debug_printf("%ld", static_cast<long>(args[i].number));
    }
  }
  debug_printf(")\r\n");
  if (row.invoke == nullptr) {
    debug_printf("%s is not linked in this build!\r\n", name.c_str());
    return -1;
  }
  unsigned long result = 0;
  if (row.invoke(args, console_dev.pnum, &result) != 0) return -1;
  if (proto.returns_void)
    debug_printf(";\r\n");
  else if (console_dev.sptype)
    debug_printf("=0x%lX;\r\n", result);
  else
    debug_printf("=%lu;\r\n", result);
  return 0;
}

int console_bind(const char* name, const void* address, console_invoke_fn invoke, int params) {
  if (name == nullptr || invoke == nullptr) return -1;
  std::lock_guard lk(g_console_mutex);
  for (int i = 0; i < console_dev.fnum; ++i) {
    Proto pr;
    if (!proto_parse(console_dev.funs[i].name, &pr) || pr.name != name) continue;
    if (pr.params != params) {
      debug_printf("console_bind:%s takes %d parameters, not %d!\r\n", name, pr.params, params);
      return -1;
    }
    console_dev.funs[i].func = address;
    console_dev.funs[i].invoke = invoke;
    return 0;
  }
  debug_printf("console_bind:no row for %s!\r\n", name);
  return -1;
}

// ---- system commands --------------------------------------------------------------------------

int console_sys_cmd(const char* line) {
  if (line == nullptr) return 1;
  std::lock_guard lk(g_console_mutex);
  std::string_view s = trim(line);
  size_t blank = 0;
  while (blank < s.size() && !is_blank(s[blank])) ++blank;
  std::string_view word = s.substr(0, blank);
  std::string rest(trim(s.substr(blank)));

  if (word == "?" || word == "help") {
    print_help();
  } else if (word == "list") {
    for (int i = 0; i < console_dev.fnum; ++i) debug_printf("%s\r\n", console_dev.funs[i].name);
  } else if (word == "id") {
    for (int i = 0; i < console_dev.fnum; ++i) {
      Proto pr;
      if (!proto_parse(console_dev.funs[i].name, &pr)) continue;
      std::string n(pr.name);
      debug_printf("%s id is:\r\n0x%08lX\r\n", n.c_str(),
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(console_dev.funs[i].func)));
    }
  } else if (word == "hex" || word == "dec") {
    bool hex = word == "hex";
    if (rest.empty()) {
      console_dev.sptype = hex ? 1 : 0;
    } else {
      unsigned long v = 0;
      if (console_str2num(rest.c_str(), &v) != 0) {
        print_parse_error(USMART_PARMERR);
        return -1;
      }
      if (hex)
        debug_printf("HEX:0x%lX\r\n", v);
      else
        debug_printf("DEC:%ld\r\n", static_cast<long>(v));
    }
  } else if (word == "exit") {
    debug_printf("\r\nGood bye!\r\n");
    console_dev.runeflag = 0;
  } else if (word == "time") {
    debug_printf("rtc_time\r\n");
  } else if (word == "ls") {
    debug_printf("ls\r\n");
  } else if (word == "pwd") {
    debug_printf("pwd\r\n");
  } else if (word == "v") {
    debug_printf("version\r\n");
  } else {
    return 1;
  }
  return 0;
}
