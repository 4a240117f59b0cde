// bootscreen: shows the station's boot picture on the simulated screen as start-up draws it
// at a given progress: "./Resources/img/wait.bin", the status marks of the steps done by
// then (column 393) and the red progress bar. For looking at the boot screen without
// starting the whole station:
//
//   bootscreen [--root DIR] [--progress P] [--audio-failed]
//
// DIR defaults to $STATION_ROOT; the pack must be in DIR/mnt/nand1-2/working/Resources.
// Then `stationctl --root DIR screenshot boot.png` saves what the panel shows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "gui/lcd.h"

namespace {

// An RGBA ".ppng" picture: u32 LE width, u32 LE height, then width*height R, G, B, A.
struct Ppng {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

bool load_ppng(const char* path, Ppng* out) {
  int fd = board_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t head[8];
  bool ok = board_read(fd, head, 8) == 8;
  if (ok) {
    out->width = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
    out->height = head[4] | head[5] << 8 | head[6] << 16 | uint32_t(head[7]) << 24;
    // The header must describe a picture that fits the screen and the file.
    ok = out->width > 0 && out->width <= LCD_WIDTH && out->height > 0 && out->height <= LCD_HEIGHT;
  }
  if (ok) {
    out->rgba.resize(size_t(out->width) * out->height * 4);
    ok = board_read(fd, out->rgba.data(), out->rgba.size()) == ssize_t(out->rgba.size());
  }
  board_close(fd);
  return ok;
}

// Start-up's status marks: the row, and the progress at which start-up has drawn it.
struct Mark {
  int row;
  int shown_at;
};
constexpr Mark kMarks[] = {{58, 15}, {86, 15}, {116, 20}, {202, 30}, {231, 40}, {174, 40}, {146, 50}};

constexpr const char* kUsage =
    "usage: bootscreen [--root DIR] [--progress P] [--audio-failed]\n"
    "Shows the station's boot picture on the simulated screen as start-up draws it at progress\n"
    "P (0..100, default 100): the boot picture, the marks of the steps done by then and the\n"
    "progress bar; --audio-failed shows the audio step with the red mark. For looking at the boot\n"
    "screen without starting the whole station; `stationctl --root DIR screenshot boot.png`\n"
    "then saves it. DIR defaults to $STATION_ROOT; the resource pack must be in\n"
    "DIR/mnt/nand1-2/working/Resources.\n";

}  // namespace

int main(int argc, char** argv) {
  int progress = 100;
  bool audio_failed = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      setenv("STATION_ROOT", argv[++i], 1);
    } else if (std::strcmp(argv[i], "--progress") == 0 && i + 1 < argc) {
      progress = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--audio-failed") == 0) {
      audio_failed = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (board_init() != 0) return 1;
  std::error_code ec;
  std::filesystem::current_path(board_path("/mnt/nand1-2/working"), ec);
  if (ec) {
    std::fprintf(stderr, "bootscreen: no working directory under %s\n", board_root().c_str());
    return 1;
  }
  hw_lcm_init();
  bsp_vpost_init();  // shows wait.bin
  std::vector<uint16_t> background(LCD_PIXELS);
  load_image_file("./Resources/img/wait.bin", background.data());
  Ppng yes, no;
  bool have_yes = load_ppng("./Resources/img/green_yes.ppng", &yes);
  bool have_no = load_ppng("./Resources/img/red_no.ppng", &no);
  // The boot form's paint: background, then each mark drawn so far; then the bar.
  lcd_draw_bitmap(0, 0, LCD_HEIGHT, LCD_WIDTH, background.data());
  for (const Mark& m : kMarks) {
    if (progress < m.shown_at) continue;
    const Ppng& p = (m.row == 146 && audio_failed) ? no : yes;
    if ((&p == &yes && have_yes) || (&p == &no && have_no))
      lcd_draw_rgba(m.row, 393, int(p.height), int(p.width), p.rgba.data());
  }
  lcd_draw_progress(0, progress);
  lcd_device_close();
  return 0;
}
