// Console and log-file output.
#include "runtime/log.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"

// Both switch words are read with relaxed loads on every call, so a store from log_set_dbg_switch
// or log_set_log_switch affects later calls but orders no other data.
std::atomic<uint32_t> g_dbg_switch{0};
std::atomic<uint32_t> g_log_switch{0};

namespace {

// The lock spans formatting, the console write and the file append, so lines in syslog_1.log come
// in the same order as on the console and never interleave.
std::mutex g_log_mutex;      // serialises syslog lines: format, console and file append
// syslog_write formats into this one static buffer, so it must only run with g_log_mutex held.
char g_log_buf[kLogBufSize];  // guarded by g_log_mutex
// log_file takes this lock while syslog_write already holds g_log_mutex, so the order is always
// log mutex, then directory mutex.
std::mutex g_dir_mutex;
std::string g_log_dir;       // "" = working directory

// stdio locks the stream for the length of one fwrite, so text handed over in one call
// never mixes with another thread's.
void console_write(const char* text, size_t len) {
  if (len == 0) return;
  fwrite(text, 1, len, stdout);
  fflush(stdout);
}

bool debug_on() { return g_dbg_switch.load(std::memory_order_relaxed) == kDbgSwitchOn; }

// Example: with the directory "/tmp/x" the result is "/tmp/x/syslog_1.log"; with "" it is the bare
// name, opened relative to the working directory.
std::string log_file(const char* name) {
  std::lock_guard lk(g_dir_mutex);
  std::string path;
  if (!g_log_dir.empty()) {
    path.assign(g_log_dir);
    path.push_back('/');
  }
  path.append(name);
  return path;
}

// Hex or decimal bytes after a label, built in one piece.
std::string dump_text(const void* data, int decimal, int n) {
  std::string out;
  if (data == nullptr || n <= 0) {
    out.push_back('\n');
    return out;
  }
  // Example: n = 70000 dumps 65535 bytes. Five bytes per entry covers both "0xff " and "255 ".
  if (n > 65535) n = 65535;  // the dump length is a 16-bit count
  const auto* p = static_cast<const uint8_t*>(data);
  out.reserve(static_cast<size_t>(n) * 5 + 1);
  char one[8];
  for (int i = 0; i < n; ++i) {
    // The longest entry, "0xff ", is 5 characters, so it always fits in one[8] and len is the
    // exact count to append.
    int len = snprintf(one, sizeof one, decimal ? "%d " : "0x%x ", p[i]);
    out.append(one, static_cast<size_t>(len));
  }
  out.push_back('\n');
  return out;
}

}  // namespace

void log_set_dbg_switch(uint32_t value) { g_dbg_switch.store(value, std::memory_order_relaxed); }
void log_set_log_switch(uint32_t value) { g_log_switch.store(value, std::memory_order_relaxed); }
uint32_t log_get_dbg_switch() { return g_dbg_switch.load(std::memory_order_relaxed); }
uint32_t log_get_log_switch() { return g_log_switch.load(std::memory_order_relaxed); }

void log_set_dir(const char* dir) {
  std::lock_guard lk(g_dir_mutex);
  g_log_dir = dir ? dir : "";
}

void debug_printf(const char* format, ...) {
  // The switch is tested before any formatting, so a silent debug channel costs one atomic load.
  if (g_dbg_switch.load(std::memory_order_relaxed) != kDbgSwitchOn) return;
  if (format == nullptr || format[0] == '\0') return;
  char buf[kLogBufSize];
  va_list ap;
  va_start(ap, format);
  int len = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (len <= 0) return;
  // vsnprintf returns the untruncated length, so the written length comes from strnlen: a
  // 3000-character message prints its first 2047 bytes.
  console_write(buf, strnlen(buf, sizeof buf - 1));
}

void syslog_printf(const char* format, ...) {
  // The switch is tested before the lock is taken, so disabled logging never waits on the mutex.
  if (g_log_switch.load(std::memory_order_relaxed) != kLogSwitchOn) return;
  va_list ap;
  va_start(ap, format);
  {
    std::lock_guard lk(g_log_mutex);
    syslog_write(format, ap);
  }
  va_end(ap);
}

void syslog_write(const char* format, va_list args) {
  if (format == nullptr || format[0] == '\0') return;
  int len = vsnprintf(g_log_buf, sizeof g_log_buf, format, args);
  if (len < 0) return;

  // The station's own clock, not the PC's: stamps agree with what the station shows.
  struct timeval tv {};
  board_clock_get(&tv);
  time_t secs = tv.tv_sec;
  struct tm lt {};
  // localtime_r fills the caller's lt rather than a shared static result.
  localtime_r(&secs, &lt);
  char date[40], clock[40], ms[16];
  snprintf(date, sizeof date, "%04d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  snprintf(clock, sizeof clock, "%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
  // Example: tv_usec 987654 gives 987, printed as "987".
  snprintf(ms, sizeof ms, "%03d", static_cast<int>(tv.tv_usec / 1000) % 1000);

  // The prefix "YYYY-MM-DD HH:MM:SS.mmm " is 24 characters, so a full 2047-byte message still
  // fits.
  char line[kLogBufSize + 64];
  int n = snprintf(line, sizeof line, "%s %s.%s %s", date, clock, ms, g_log_buf);
  if (n < 0) return;
  size_t line_len = strnlen(line, sizeof line - 1);
  console_write(line, line_len);

  std::string path1 = log_file("syslog_1.log");
  // The file is opened, appended and closed for each line, so a rename takes effect at the next
  // line's open.
  FILE* f = fopen(path1.c_str(), "ab");
  if (f == nullptr) return;  // the console already has the line
  fwrite(line, 1, line_len, f);
  // After an append the position equals the file size; a line that brings it to 512001 bytes or
  // more triggers rotation.
  long pos = ftell(f);
  fclose(f);
  if (pos >= kSyslogRotateSize) {
    std::string path2 = log_file("syslog_2.log");
    // If the rename fails, syslog_2.log is removed and the rename is tried once more; a second
    // failure is ignored and the next line tries again, because the size is still over the
    // threshold.
    if (rename(path1.c_str(), path2.c_str()) != 0) {
      remove(path2.c_str());
      rename(path1.c_str(), path2.c_str());
    }
  }
}

int log_init() {
  syslog_printf("\r\n\r\n\r\n");
  syslog_printf("----- system compiled:%s_%s  -----\r\n", __DATE__, __TIME__);
  syslog_printf(">logging system up and running...\r\n");
  return 0;
}

// Example: fg 2, bg 1 gives ESC "[1;40;31m". With the debug switch off, the codes are dropped like
// any other debug text.
void console_color(int fg, int bg) {
  if (fg == 0 || bg == 0)
    debug_printf("\033[0m");
  else
    debug_printf("\033[1;%d;%dm", bg + 39, fg + 29);
}

void dump_hex_color(const char* label, const void* data, int decimal, int n) {
  // The bytes go through console_write, which does not check the switch, so the check must come
  // first.
  if (!debug_on()) return;
  console_color(2, 1);
  // "%s" prints the label literally, so a '%' in it is never read as a conversion.
  if (label) debug_printf("%s", label);
  std::string text = dump_text(data, decimal, n);
  console_write(text.data(), text.size());
  console_color(0, 0);
}

void dump_hex(const char* label, const void* data, int decimal, int n) {
  if (!debug_on()) return;
  if (label) debug_printf("%s", label);
  std::string text = dump_text(data, decimal, n);
  console_write(text.data(), text.size());
}

void dump_hex_stdout(const char* label, const void* data, int decimal, int n) {
  // Without a debug_on test, the dump bytes always reach standard output.
  console_color(2, 1);
  if (label) debug_printf("%s", label);
  std::string text = dump_text(data, decimal, n);
  console_write(text.data(), text.size());
  console_color(0, 0);
}

void print_timestamp(const char* label) {
  if (!debug_on()) return;
  struct timeval tv {};
  board_clock_get(&tv);
  console_color(7, 1);
  // Example: tv_usec 123456 prints "t=<secs>.123(456)".
  debug_printf(">%s\t: t=%d.%03d(%03d)\r\n", label ? label : "", static_cast<int>(tv.tv_sec),
               static_cast<int>(tv.tv_usec / 1000), static_cast<int>(tv.tv_usec % 1000));
  console_color(0, 0);
}
