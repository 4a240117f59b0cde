// Vorn, the station's main program.
//
// Until the start-up sequence is in place this only brings the board up, shows a test
// pattern on the LCD and keeps the hardware watchdog fed, so that a sandboxed station can be
// started, watched and captured.
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/watchdog.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>

#include "board/board.h"
#include "board/sim_fb.h"
#include "board/tick.h"

int main(int argc, char** argv) {
  if (board_init() != 0) return 1;
  int fb = board_open("/dev/fb0", O_RDWR);
  if (fb < 0) {
    std::perror("open /dev/fb0");
    return 1;
  }
  fb_var_screeninfo var{};
  if (board_ioctl(fb, FBIOGET_VSCREENINFO, &var) != 0) return 1;
  size_t bytes = size_t(var.xres) * var.yres * var.bits_per_pixel / 8;
  auto* px = static_cast<uint16_t*>(board_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0));
  if (px == MAP_FAILED) return 1;
  // Colour bars: white, yellow, cyan, green, magenta, red, blue, black.
  static const uint16_t bars[8] = {0xFFFF, 0xFFE0, 0x07FF, 0x07E0, 0xF81F, 0xF800, 0x001F, 0x0000};
  for (uint32_t y = 0; y < var.yres; ++y)
    for (uint32_t x = 0; x < var.xres; ++x) px[y * var.xres + x] = bars[x * 8 / var.xres];

  int wd = board_open("/dev/watchdog", O_WRONLY);
  if (wd < 0) {
    std::perror("open /dev/watchdog");
    return 1;
  }
  std::printf("Vorn: board %s, root %s\n", board_backend_name(), board_root().c_str());
  std::fflush(stdout);
  for (int64_t t; (t = tick_wait()) >= 0;)
    if (t % 5 == 0) board_ioctl(wd, WDIOC_KEEPALIVE, nullptr);
  return 0;
}
