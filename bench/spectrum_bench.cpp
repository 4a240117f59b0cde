// The audio test view: one frame as the loop test draws it for every 512-byte block (A-law
// decode of 128 samples, the 128-point FFT, the whole screen drawn into the back buffer),
// beside a bare full-screen fill of the back buffer in the same run. A frame must fit well
// inside the 64 ms one block lasts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "board/sim_audio.h"
#include "gui/lcd.h"
#include "media/spectrum_view.h"

namespace {

std::vector<uint8_t> tone_block() {
  std::vector<uint8_t> b(512);
  for (size_t n = 0; n < b.size(); ++n)
    b[n] = board_alaw_encode(static_cast<int16_t>(16000 * std::sin(2 * M_PI * 500 * n / 8000) +
                                                  6000 * std::sin(2 * M_PI * 1300 * n / 8000)));
  return b;
}

void BM_FullScreenFill(benchmark::State& state) {
  uint16_t c = 0;
  for (auto _ : state) {
    lcd_fill_screen(++c);
    benchmark::DoNotOptimize(lcd_back_buffer());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FullScreenFill)->Unit(benchmark::kMicrosecond);

void BM_SpectrumFrame(benchmark::State& state) {
  lcd_spectrum_install();
  vpost.refresh = nullptr;  // the frame, not the copy to the panel
  Fft_Init();
  Spectrum_Init();
  const std::vector<uint8_t> block = tone_block();
  for (auto _ : state) {
    Alaw_Decode_Block(block.data(), 128);
    Spectrum_Draw();
    benchmark::DoNotOptimize(lcd_back_buffer());
    benchmark::ClobberMemory();
  }
  state.counters["budget_ms"] = 64;
}
BENCHMARK(BM_SpectrumFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
