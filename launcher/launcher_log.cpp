// The launcher's time-stamped log file: "launcher_log_1.log" in the working directory,
// rotated to "launcher_log_2.log" once it reaches 512001 bytes. Nothing of the launcher
// writes to it; a developer can, to keep what the console shows.
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "board/board.h"
#include "launcher/launcher.h"

namespace {

std::mutex g_log_mu;
std::string g_log_dir;  // "" = the working directory

std::string log_path(const char* name) {
  return g_log_dir.empty() ? std::string(name) : g_log_dir + "/" + name;
}

}  // namespace

void launcher_log_set_dir(const char* dir) {
  std::lock_guard lk(g_log_mu);
  g_log_dir = dir ? dir : "";
}

void launcher_log(const char* fmt, ...) {
  if (fmt == nullptr || fmt[0] == '\0') return;
  char message[2048];
  va_list ap;
  va_start(ap, fmt);
  const int len = std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  if (len < 0) return;

  struct timeval tv {};
  board_clock_get(&tv);
  const time_t secs = tv.tv_sec;
  struct tm lt {};
  localtime_r(&secs, &lt);
  char line[sizeof message + 64];
  const int n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s",
                              lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                              lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000) % 1000,
                              message);
  if (n < 0) return;
  const size_t line_len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                               : sizeof line - 1;
  std::lock_guard lk(g_log_mu);
  launcher_printf("%s", line);
  const std::string first = log_path("launcher_log_1.log");
  FILE* f = std::fopen(first.c_str(), "ab");
  if (f == nullptr) return;  // the console has the line
  std::fwrite(line, 1, line_len, f);
  const long pos = std::ftell(f);
  std::fclose(f);
  if (pos >= kLauncherLogRotateSize) {
    const std::string second = log_path("launcher_log_2.log");
    if (std::rename(first.c_str(), second.c_str()) != 0) {
      std::remove(second.c_str());
      std::rename(first.c_str(), second.c_str());
    }
  }
}
