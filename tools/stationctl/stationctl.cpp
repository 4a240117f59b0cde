// stationctl: drives a simulated board from outside a running station.
//
//   stationctl [--root DIR] screenshot FILE.png   save the LCD as a PNG
//   stationctl [--root DIR] watchdog              keep-alives seen, and whether one is overdue
//   stationctl [--root DIR] events                the board's event log (reboots, network, clock)
//   stationctl [--root DIR] readonly MOUNT on|off|stuck
//                                                 flash partition read-only (stuck: remounts fail)
//   stationctl [--root DIR] key KEYS              press keys on the keypad, in order ("123#")
//
// DIR defaults to $STATION_ROOT.
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_fb.h"
#include "board/sim_keypad.h"
#include "png_writer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: stationctl [--root DIR] COMMAND\n"
               "  screenshot FILE.png   save the simulated LCD as a PNG\n"
               "  watchdog              watchdog keep-alives and deadline state\n"
               "  events                the simulated board's event log\n"
               "  readonly MOUNT on|off|stuck\n"
               "                        mount a partition (/mnt/nand1-2) read-only, writable,\n"
               "                        or read-only with failing remounts\n"
               "  key KEYS              press keypad keys in order: 0-9 * # w s @ $\n");
  return 2;
}

uint16_t rgb565_of(int y, int u, int v) {
  auto clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
  int c = y - 16, d = u - 128, e = v - 128;
  int r = clamp((298 * c + 409 * e + 128) >> 8);
  int g = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
  int b = clamp((298 * c + 516 * d + 128) >> 8);
  return uint16_t(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

void yuv422_to_rgb565(std::vector<uint16_t>& px) {
  const auto* raw = reinterpret_cast<const uint8_t*>(px.data());
  std::vector<uint16_t> out(px.size());
  for (size_t i = 0; i + 1 < px.size(); i += 2) {
    const uint8_t* q = raw + i * 2;  // Y0 U Y1 V
    out[i] = rgb565_of(q[0], q[1], q[3]);
    out[i + 1] = rgb565_of(q[2], q[1], q[3]);
  }
  px.swap(out);
}

int cmd_screenshot(const char* out) {
  std::ifstream in(board_sim_path("fb0"), std::ios::binary);
  std::vector<uint16_t> px(kSimFbWidth * kSimFbHeight);
  if (!in.read(reinterpret_cast<char*>(px.data()), kSimFbBytes)) {
    std::fprintf(stderr, "stationctl: no screen at %s (is the station running?)\n",
                 board_sim_path("fb0").c_str());
    return 1;
  }
  // While the camera picture is shown the panel takes YUV 4:2:2 (Y0 U Y1 V per two pixels):
  // decode it so the PNG shows what the panel shows.
  std::ifstream fmt(board_sim_path(kSimFbFormatFile));
  std::string format;
  if (fmt >> format && format == "yuv422") yuv422_to_rgb565(px);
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

int cmd_readonly(const char* mount, const std::string& state) {
  if (state != "on" && state != "off" && state != "stuck") return usage();
  board_sim_fs_set_readonly(mount, state != "off", state == "stuck");
  std::printf("%s %s\n", mount, state.c_str());
  return 0;
}

// Each key is one press and release, written as the keypad driver reports them.
int cmd_key(const char* keys) {
  for (const char* k = keys; *k; ++k) {
    if (board_sim_keypad_code(*k) < 0) {
      std::fprintf(stderr, "stationctl: the keypad has no key '%c' (keys: 0-9 * # w s @ $)\n", *k);
      return 2;
    }
  }
  for (const char* k = keys; *k; ++k) {
    if (board_sim_keypad_press(*k) == 0) continue;
    int e = errno;
    if (e == ENOENT || e == ENXIO)
      std::fprintf(stderr, "stationctl: the station is not reading its keypad (is it running?)\n");
    else
      std::fprintf(stderr, "stationctl: key '%c': %s\n", *k, std::strerror(e));
    return 1;
  }
  std::printf("%s\n", keys);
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
  if (cmd == "key" && i + 1 < argc) return cmd_key(argv[i + 1]);
  if (cmd == "readonly" && i + 2 < argc) return cmd_readonly(argv[i + 1], argv[i + 2]);
  return usage();
}
