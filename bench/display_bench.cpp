// Display: a full-screen redraw (back buffer to the framebuffer, bracketed by the driver's
// update requests) and a full screen of text, beside a plain copy of one screen (261120
// bytes) in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "gui/font.h"
#include "gui/lcd.h"

namespace {

// A throw-away board root for the simulated framebuffer.
struct Root {
  std::string dir;
  Root() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "station-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    board_set_root(dir);
    hw_lcm_init();
  }
  ~Root() {
    lcd_device_close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_Memcpy261120(benchmark::State& state) {
  std::vector<uint8_t> src(LCD_FRAME_BYTES, 0x5A), dst(LCD_FRAME_BYTES);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), LCD_FRAME_BYTES);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * LCD_FRAME_BYTES);
}
BENCHMARK(BM_Memcpy261120);

void BM_FullScreenRedraw(benchmark::State& state) {
  Root root;
  lcd_fill_screen(0x1234);
  for (auto _ : state) {
    vpost_refresh();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * LCD_FRAME_BYTES);
}
BENCHMARK(BM_FullScreenRedraw);

// 17 lines of 60 characters of the 8x16 font cover the whole 480x272 screen.
void BM_FullScreenText16(benchmark::State& state) {
  std::string line(60, ' ');
  for (int i = 0; i < 60; ++i) line[i] = char('!' + i);
  FONT_ATTR_T attr{FONT_16, 0xFFFF, uint16_t(state.range(0) ? LCD_COLOR_KEY : 0x001F), 0};
  for (auto _ : state) {
    for (int r = 0; r < 17; ++r) lcd_draw_text(r * 16, 0, line.c_str(), &attr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 17 * 60);
  state.SetLabel(state.range(0) ? "transparent background" : "opaque background");
}
BENCHMARK(BM_FullScreenText16)->Arg(0)->Arg(1);

// 11 lines of 40 characters of the 12x24 font.
void BM_FullScreenText24(benchmark::State& state) {
  std::string line(40, ' ');
  for (int i = 0; i < 40; ++i) line[i] = char('A' + i % 26);
  FONT_ATTR_T attr{FONT_24, 0xFFFF, 0x001F, 0};
  for (auto _ : state) {
    for (int r = 0; r < 11; ++r) lcd_draw_text(r * 24, 0, line.c_str(), &attr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 11 * 40);
}
BENCHMARK(BM_FullScreenText24);

// A screen of text shown: drawn into the back buffer and refreshed once.
void BM_FullScreenTextShown(benchmark::State& state) {
  Root root;
  std::string line(60, 'W');
  FONT_ATTR_T attr{FONT_16, 0xFFFF, 0x001F, 0};
  for (auto _ : state) {
    for (int r = 0; r < 17; ++r) lcd_draw_text(r * 16, 0, line.c_str(), &attr);
    vpost_refresh();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FullScreenTextShown);

}  // namespace

BENCHMARK_MAIN();
