// stationctl: drives a simulated board from outside a running station.
//
//   stationctl [--root DIR] screenshot FILE.png   save the LCD as a PNG
//   stationctl [--root DIR] watchdog              keep-alives seen, and whether one is overdue
//   stationctl [--root DIR] events                the board's event log (reboots, network, clock)
//
// DIR defaults to $STATION_ROOT.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_fb.h"
#include "png_writer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: stationctl [--root DIR] COMMAND\n"
               "  screenshot FILE.png   save the simulated LCD as a PNG\n"
               "  watchdog              watchdog keep-alives and deadline state\n"
               "  events                the simulated board's event log\n");
  return 2;
}

int cmd_screenshot(const char* out) {
  std::ifstream in(board_sim_path("fb0"), std::ios::binary);
  std::vector<uint16_t> px(kSimFbWidth * kSimFbHeight);
  if (!in.read(reinterpret_cast<char*>(px.data()), kSimFbBytes)) {
    std::fprintf(stderr, "stationctl: no screen at %s (is the station running?)\n",
                 board_sim_path("fb0").c_str());
    return 1;
  }
  if (png_write_rgb565(out, px.data(), kSimFbWidth, kSimFbHeight) != 0) {
    std::fprintf(stderr, "stationctl: cannot write %s\n", out);
    return 1;
  }
  std::printf("%s\n", out);
  return 0;
}

int cmd_watchdog() {
  std::ifstream in(board_sim_path("watchdog"));
  std::string key;
  long long kicks = 0, last_ms = 0, missed = 0, v = 0;
  while (in >> key >> v) {
    if (key == "kicks") kicks = v;
    if (key == "last_ms") last_ms = v;
    if (key == "missed") missed = v;
  }
  if (!in.eof() && kicks == 0) {
    std::fprintf(stderr, "stationctl: the watchdog was never opened\n");
    return 1;
  }
  timeval now;
  gettimeofday(&now, nullptr);
  long long since = (now.tv_sec * 1000LL + now.tv_usec / 1000) - last_ms;
  std::printf("kicks %lld\nmissed %lld\nms_since_last %lld\noverdue %s\n", kicks, missed, since,
              since > kSimWatchdogTimeoutMs ? "yes" : "no");
  return 0;
}

int cmd_events() {
  std::ifstream in(board_sim_path("events.log"));
  std::cout << in.rdbuf();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    setenv("STATION_ROOT", argv[i + 1], 1);
    i += 2;
  }
  if (i >= argc) return usage();
  if (board_init() != 0) return 1;
  std::string cmd = argv[i];
  if (cmd == "screenshot" && i + 1 < argc) return cmd_screenshot(argv[i + 1]);
  if (cmd == "watchdog") return cmd_watchdog();
  if (cmd == "events") return cmd_events();
  return usage();
}
