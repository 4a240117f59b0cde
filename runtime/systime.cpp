// The station's clock, its default at start-up, the display date and the kernel version.
#include "runtime/systime.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "board/board.h"
#include "runtime/calendar.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/timer.h"

namespace {

constexpr int kClockSetAttempts = 3;
constexpr uint32_t kStartupWindowTicks = 300;  // 30 s after the start-up clock set
constexpr uint8_t kLanguagePersian = 8;

std::mutex g_time_mu;
SYSTIME_T g_systime{};          // last systime_read
SYSTIME_T g_systime_display{};  // last systime_read_for_display

SYSTIME_T local_now() {
  struct timeval tv;
  board_clock_get(&tv);
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  return SYSTIME_T{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

void print_local_time() {
  struct timeval tv;
  board_clock_get(&tv);
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
  debug_printf("Local   time   is   %s\r\n", text);
}

}  // namespace

SYSTIME_T systime_read() {
  SYSTIME_T now = local_now();
  std::lock_guard lk(g_time_mu);
  g_systime = now;
  return now;
}

SYSTIME_T systime_last() {
  std::lock_guard lk(g_time_mu);
  return g_systime;
}

int systime_set(int year, int month, int day, int hour, int minute, int second) {
  print_local_time();
  int rc = -1;
  for (int attempt = 1; attempt <= kClockSetAttempts; ++attempt) {
    struct tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    time_t t = std::mktime(&tm);
    // mktime normalises impossible dates (31 February); such a date is refused, not moved.
    bool exact = t != static_cast<time_t>(-1) && tm.tm_year == year - 1900 &&
                 tm.tm_mon == month - 1 && tm.tm_mday == day;
    struct timeval tv{t, 0};
    if (exact && board_clock_set(&tv) == 0) {
      debug_printf("local time succss...\r\n ");
      rc = 0;
      break;
    }
    if (attempt < kClockSetAttempts)
      syslog_printf("local time error...%d\r\n try again..\r\n", attempt);
  }
  print_local_time();
  return rc;
}

SYSTIME_T systime_read_for_display() {
  SYSTIME_T now = local_now();
  uint8_t language;
  {
    auto lk = localcfg_lock();
    language = LocalCfg.Language;
  }
  if (language == kLanguagePersian) {
    CALENDAR_T c{now.weekday, now.day, now.month, now.year};
    if (Gregorian_To_Persian(&c) == 1) {
      now.year = c.year;
      now.month = c.month;
      now.day = c.day;
    }
  }
  std::lock_guard lk(g_time_mu);
  g_systime_display = now;
  return now;
}

SYSTIME_T systime_display_last() {
  std::lock_guard lk(g_time_mu);
  return g_systime_display;
}

void clear_boot_window_flag() { Local.startup_window_flag = 0; }

void set_default_time() {
  systime_set(2016, 1, 1, 0, 0, 0);
  // The window lets the installer login and the reset screens wipe the card database: it
  // opens only when the timer that closes it exists, so it can never stay open for good.
  int id = Create_Timer(kStartupWindowTicks, clear_boot_window_flag, 1);
  if (id < 0) {
    Local.startup_window_flag = 0;
    syslog_printf("<note>no timer for the start-up window: it stays closed\r\n");
    return;
  }
  Local.startup_window_flag = 1;
  StartTimer(id);
}

void get_time_now(struct timeval* tv) {
  console_color(3, 1);
  board_clock_get(tv);
  console_color(0, 0);
}

int get_kernel_version(char* out, size_t size) {
  // The running kernel's own version line (the simulated board's in the sandbox).
  char text[1024];
  if (board_proc_read("/proc/version", text, sizeof text) < 0) {
    std::perror("fopen");
    return -1;
  }
  int rc = -1;
  for (char* line = text; *line != '\0';) {
    char* end = line + std::strcspn(line, "\n");
    const bool last = *end == '\0';
    *end = '\0';
    std::fprintf(stderr, "%s\n", line);
    const char* hash = rc == 0 ? nullptr : std::strchr(line, '#');
    if (hash != nullptr && std::strlen(hash) > 16 && size > 0) {
      const char* from = hash + 16;
      size_t n = std::strcspn(from, "\r");
      if (n > size - 1) n = size - 1;
      std::memcpy(out, from, n);
      out[n] = '\0';
      debug_printf("ver:%s", out);
      rc = 0;
    }
    if (last) break;
    line = end + 1;
  }
  return rc;
}
