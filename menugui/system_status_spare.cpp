// The service screen's spare pieces. Every effect on the network goes through the board,
// whose simulated back end records it and touches only the station's own namespace.
#include "menugui/system_status_spare.h"

#include <ctime>
#include <string>

#include "board/board.h"
#include "runtime/cpu_load.h"
#include "runtime/file_helper.h"
#include "runtime/log.h"
#include "runtime/systime.h"

namespace {

// The interface the board brings up or down for keys 7 and 8.
constexpr const char* kInterface = "eth0";

// The reports of key "9", in the order they are appended.
constexpr const char* kReports[] = {
    "ifconfig -a",        "ethtool eth0",           "/proc/net/dev",
    "/proc/net/dev",      "/proc/net/netstat",      "/proc/net/sockstat",
    "/proc/net/softnet_stat", "/proc/net/tcp",      "/proc/net/udp",
    "/proc/mounts"};

// Local time as "YYYY-MM-DD HH:MM:SS", 19 characters, well inside the 32-byte buffer.
std::string now_text() {
  const time_t t = board_time();
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// 0 when the text was written to the service log, -1 otherwise.
int append(const std::string& text) {
  return Write_BinaryFile(kServiceLogFile, text.data(), static_cast<long>(text.size()), "ab") == 0
             ? 0
             : -1;
}

// One marked line: the date and what is done.
int mark(const char* what) {
  return append("\n>>>>>>>>>>>>>>>> " + now_text() + " " + what + " <<<<<<<<<<<<<<<<\n");
}

}  // namespace

int system_status_spare_key(char key) {
  int rc = 0;
  if (key == '7' || key == '8') {
    const bool up = key == '7';
    rc = mark(up ? "ifconfig eth0 up" : "ifconfig eth0 down");
    // A failed board call only adds "failed" to the log: append returns 0 then, so rc stays 0 and
    // the key still reports success.
    const int done = up ? board_net_up(kInterface) : board_net_down(kInterface);
    if (done != 0) rc |= append("failed\n");
  } else if (key == '9') {
    for (const char* report : kReports) {
      std::string text;
      // The report's return value is not checked; an empty text is still appended under its
      // header.
      board_net_report(report, &text);
      rc |= append("\n---------------- " + now_text() + " " + report + " ----------------\n" +
                   text);
    }
  } else {
    // An unknown key returns before anything is written or synced.
    return -1;
  }
  board_sync();
  // rc is an OR of 0 and -1 values, so any failed write gives -1.
  return rc == 0 ? 0 : -1;
}

double system_status_cpu_probe() {
  // A negative sample is a failed reading. The sample is in hundredths of a percent: 1234 gives
  // 12.34.
  const int load = cpu_load_sample();
  if (load < 0) return -1;
  const double use = load / 100.0;
  debug_printf("cpu use = %0.2f %%\r\n", use);
  return use;
}

void system_status_print_directory() {
  const std::string exe = board_program_path();
  const size_t slash = exe.rfind('/');
  // Split at the last slash: "/a/b/prog" gives "/a/b/" and "prog"; a path without a slash gives an
  // empty directory and the whole path as the name.
  const std::string dir = slash == std::string::npos ? "" : exe.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? exe : exe.substr(slash + 1);
  debug_printf("directory:%s\nprocessname:%s\n", dir.c_str(), file.c_str());
}

void system_status_print_kernel() {
  // Starts as an empty string, so the print still has a terminated string if nothing is written
  // into it.
  char kernel[128] = "";
  get_kernel_version(kernel, sizeof kernel);
  debug_printf("kernel:%s\r\n", kernel);
  // These are the date and time this file was compiled.
  debug_printf("build:%s %s\r\n", __DATE__, __TIME__);
}

size_t system_status_copy_nonzero(char* dst, const char* src, size_t n) {
  if (dst == nullptr || src == nullptr) return 0;
  size_t out = 0;
  // No terminator is written, and dst must hold up to n bytes: "a\0b" with n 3 gives "ab" and
  // returns 2.
  for (size_t i = 0; i < n; ++i)
    if (src[i] != '\0') dst[out++] = src[i];
  return out;
}
